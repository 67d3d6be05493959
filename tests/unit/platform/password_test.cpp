#include "platform/password.h"

#include <gtest/gtest.h>

namespace korvex {
namespace {

// Expected values worked out by hand: each character at an odd position c makes
// (c + 3) + result + (c - 3), codes modulo 256.
TEST(ScramblePassword, WrapsOddPositionCharactersAroundTheResult) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"", ""},
      {"A", "D>"},
      {"AB", "D>"},  // even positions take no part
      {"ABC", "FD>@"},
      {"ABCD", "FD>@"},
      {"12345", "864.02"},
      {"K7Q2", "TNHN"},
      {"\xFE", "\x01\xFB"},  // raised past 255 wraps to small codes
      {"\x01", "\x04\xFE"},  // lowered past 0 wraps to large codes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ScramblePassword(c.text), c.expected);
  }
}

TEST(ArchivePassword, IsTheScrambledWindows1251BytesFollowedByThem) {
  struct Case {
    std::string package_password;
    std::string expected;
  };
  const Case cases[] = {
      {"K7Q2", "TNHNK7Q2"},
      {"ABC", "FD>@ABC"},
      {"Аб", "\xC3\xBD\xC0\xE1"},  // А = 0xC0, б = 0xE1 in Windows-1251
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.package_password);
    EXPECT_EQ(ArchivePassword(c.package_password), c.expected);
  }
}

}  // namespace
}  // namespace korvex
