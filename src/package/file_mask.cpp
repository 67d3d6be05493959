/*
 * Compiles a file-name mask into a list of elements once, then tests names against that list. The
 * constructor does all the parsing and rejects malformed sets, so Matches can rely on a
 * well-formed list. Both work on upper-cased code points, and Accepts judges one of them against
 * one element.
 */
#include "package/file_mask.h"

#include <algorithm>

#include "platform/errors.h"
#include "platform/text.h"

namespace korvex {
namespace {}  // namespace

bool TMask::Element::Accepts(char32_t c) const {
  switch (kind) {
    case Kind::Literal:
      return c == literal;
    case Kind::AnyChar:
      return true;
    case Kind::Set:
      // A negated set accepts when no range holds the character. A reversed range such as "[z-a]"
      // parses but holds nothing.
      return negated != std::any_of(ranges.begin(), ranges.end(), [c](const auto& range) {
               return range.first <= c && c <= range.second;
             });
    case Kind::AnyRun:
      break;
  }
  return false;
}

TMask::TMask(std::string mask) : mask_(std::move(mask)) {
  // Both sides are upper-cased, so letters match without regard to case.
  std::u32string points = CodePoints(UpperCase(mask_));
  auto invalid = [this](size_t at) {
    return Error("'" + mask_ + "' — неправильна маска, позиція " + std::to_string(at + 1));
  };
  for (size_t i = 0; i < points.size(); ++i) {
    Element element;
    if (points[i] == U'*') {
      element.kind = Element::Kind::AnyRun;
    } else if (points[i] == U'?') {
      element.kind = Element::Kind::AnyChar;
    } else if (points[i] == U'[') {
      size_t start = i++;
      element.kind = Element::Kind::Set;
      if (i < points.size() && points[i] == U'!') {
        element.negated = true;
        ++i;
      }
      // "[0-99]" yields the ranges 0-9 and 9-9, so it still takes one character. The loop stops on
      // the "]", which the outer loop then steps over.
      for (; i < points.size() && points[i] != U']'; ++i) {
        char32_t first = points[i];
        char32_t last = first;
        // "a-z" is a range; a "-" before the closing bracket is itself.
        if (i + 2 < points.size() && points[i + 1] == U'-' && points[i + 2] != U']') {
          last = points[i + 2];
          i += 2;
        }
        element.ranges.emplace_back(first, last);
      }
      if (i == points.size() || element.ranges.empty())
        throw invalid(start);
    } else {
      element.literal = points[i];
    }
    elements_.push_back(std::move(element));
  }
}

bool TMask::Matches(std::string_view text) const {
  std::u32string points = CodePoints(UpperCase(text));
  // Greedy walk; on a mismatch the last "*" takes one more character.
  size_t i = 0, p = 0, star = elements_.size(), resume = 0;
  while (i < points.size()) {
    if (p < elements_.size() && elements_[p].kind == Element::Kind::AnyRun) {
      star = p++;
      resume = i;
    } else if (p < elements_.size() && elements_[p].Accepts(points[i])) {
      ++p;
      ++i;
    } else if (star < elements_.size()) {
      // Mask "*AB" on "AAB": the second A fails against B, so p goes back to the element A and i
      // to 1, and the rest matches. Since resume only grows, the walk ends.
      p = star + 1;
      i = ++resume;
    } else {
      return false;
    }
  }
  // The text is used up: leftover stars match an empty run, while any other leftover element means
  // no match.
  while (p < elements_.size() && elements_[p].kind == Element::Kind::AnyRun)
    ++p;
  return p == elements_.size();
}

}  // namespace korvex
