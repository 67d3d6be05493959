// Errors of the whole program. Every failure is an exception whose message is the text a user sees;
// expected refusals are not exceptions (the operation answers false and leaves its message).
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace korvex {

inline constexpr std::string_view kAssertionFailure = "Assertion failure";

// Root of the program's own exceptions.
class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& message) : std::runtime_error(message) {}
};

// A failed internal consistency check; the message is the check's text, "Assertion failure" by
// default.
class AssertionError : public Error {
 public:
  explicit AssertionError(std::string_view message = kAssertionFailure)
      : Error(std::string(message)) {}
};

// A text that should hold a number and does not ("'x' не є правильним цілим числом").
class ConversionError : public Error {
 public:
  using Error::Error;
};

// Raises AssertionError with `message` unless `condition` holds.
inline void Check(bool condition, std::string_view message = kAssertionFailure) {
  if (!condition)
    throw AssertionError(message);
}

}  // namespace korvex
