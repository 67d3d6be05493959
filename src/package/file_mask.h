// File-name masks as the Windows program knew them: "*" any run, "?" one character, "[...]" one
// character of a set with ranges ("[0-9]", "[!a-c]" negated); letters compared without regard to
// case. So "[0-99].[0-99].[0-99].[0-99]" accepts one digit per part.
#pragma once

#include <string>
#include <string_view>

namespace korvex {

class TMask {
 public:
  explicit TMask(std::string mask);
  bool Matches(std::string_view text) const;
  const std::string& Text() const { return mask_; }

 private:
  std::string mask_;
};

}  // namespace korvex
