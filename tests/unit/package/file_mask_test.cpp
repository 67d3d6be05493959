#include "package/file_mask.h"

#include <gtest/gtest.h>

#include "platform/errors.h"

namespace korvex {
namespace {

struct MaskCase {
  std::string mask;
  std::string text;
  bool matches;
};

TEST(TMask, MatchesLikeTheWindowsMasks) {
  const std::vector<MaskCase> cases = {
      // The version mask of the runner: one digit per part.
      {"[0-99].[0-99].[0-99].[0-99]", "1.0.0.4", true},
      {"[0-99].[0-99].[0-99].[0-99]", "9.9.9.9", true},
      {"[0-99].[0-99].[0-99].[0-99]", "1.0.0.10", false},
      {"[0-99].[0-99].[0-99].[0-99]", "1.0.4", false},
      {"[0-99].[0-99].[0-99].[0-99]", "1.0.0.a", false},
      {"[0-99].[0-99].[0-99].[0-99]", "", false},
      // Folder masks of the description.
      {"UPD*", "UPD1.0.0.7", true},
      {"UPD*", "upd1.0.0.7", true},
      {"upd*", "UPD1.0.0.7", true},
      {"UPD*", "UPD", true},
      {"UPD*", "SCRIPTS", false},
      {"UPD*", "XUPD1", false},
      {"*.SQL", "010_a.sql", true},
      {"*.SQL", "a.sqlx", false},
      {"*", "", true},
      {"a*", "", false},
      {"?", "", false},
      {"?", "ab", false},
      // A "*" that must give characters back to let the rest match.
      {"a*b*c", "axxbyybzc", true},
      {"a*b*c", "axxbyy", false},
      {"*a*a", "aaa", true},
      {"*.*", "abc", false},
      // Sets: ranges, negation, a "-" of its own.
      {"[!0-9]*", "A1", true},
      {"[!0-9]*", "1A", false},
      {"[a-c]x", "Bx", true},
      {"[a-c]x", "dx", false},
      {"[a-]", "-", true},
      {"[ab]", "c", false},
      // Cyrillic: one "?" is one letter, and letter case is ignored.
      {"?", "я", true},
      {"??", "я", false},
      {"ОНОВЛЕННЯ*", "оновлення_1.0", true},
      {"[а-я]*", "Ж.sql", true},
      {"[!а-я]*", "ж.sql", false},
      {"ЇЖАК", "їжак", true},
  };
  for (const MaskCase& c : cases) {
    EXPECT_EQ(TMask(c.mask).Matches(c.text), c.matches) << c.mask << " / " << c.text;
  }
}

TEST(TMask, AnOverlongFormIsNoCharacter) {
  // "\xC0\xAF" would spell "/" if overlong forms were read: two bytes, not one character.
  EXPECT_FALSE(TMask("?").Matches("\xC0\xAF"));
  EXPECT_TRUE(TMask("??").Matches("\xC0\xAF"));
  EXPECT_TRUE(TMask("?").Matches("ї"));
}

TEST(TMask, UnclosedOrEmptySetsAreInvalid) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"[abc", "'[abc' — неправильна маска, позиція 1"},
      {"UPD[0-9", "'UPD[0-9' — неправильна маска, позиція 4"},
      {"a[]", "'a[]' — неправильна маска, позиція 2"},
      {"[!]", "'[!]' — неправильна маска, позиція 1"},
  };
  for (const auto& [mask, message] : cases) {
    try {
      TMask invalid(mask);
      ADD_FAILURE() << mask << " accepted";
    } catch (const Error& error) {
      EXPECT_EQ(std::string(error.what()), message);
    }
  }
}

}  // namespace
}  // namespace korvex
