// File-name masks as the Windows program knew them: "*" any run, "?" one character, "[...]" one
// character of a set with ranges ("[0-9]", "[!a-c]" negated); letters compared without regard to
// case (Cyrillic too). So "[0-99].[0-99].[0-99].[0-99]" accepts one digit per part. Characters are
// UTF-8 code points, so "?" stands for one Cyrillic letter as well.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace korvex {

class TMask {
 public:
  // Throws Error "'mask' — неправильна маска, позиція n" for an unclosed or empty "[...]" set.
  explicit TMask(std::string mask);
  bool Matches(std::string_view text) const;
  const std::string& Text() const { return mask_; }

 private:
  struct Element {
    enum class Kind { Literal, AnyChar, AnyRun, Set } kind = Kind::Literal;
    char32_t literal = 0;
    bool negated = false;
    std::vector<std::pair<char32_t, char32_t>> ranges;  // inclusive, for Set
    bool Accepts(char32_t c) const;
  };
  std::string mask_;
  std::vector<Element> elements_;
};

}  // namespace korvex
