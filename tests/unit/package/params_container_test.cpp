/*
 * Checks how settings objects fill their fields from one section of an ini text. A small settings
 * class with a field of each kind exercises the conversions and defaults, first through a parsed
 * text and then through the file and null-pointer errors. The later tests load the real patch
 * parameters from a Windows-1251 file written to a temporary folder, so that quoting, decoding,
 * fallbacks and the length limit are tested along the path a file takes.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../support/temp_folder.h"
#include "package/ini_section_container.h"
#include "package/patch_params.h"
#include "package/update_utils.h"
#include "platform/errors.h"
#include "platform/ini_file.h"
#include "platform/text.h"

namespace korvex {
namespace {

// One setting of every kind, with and without a declared default.
class Settings : public TIniSectionContainer {
 public:
  // The start values differ from what loading a missing key gives: Limit goes from 7 to 100,
  // Enabled from true to false. A field that loading forgot to write therefore fails the
  // comparison.
  int32_t Count = 7;
  int32_t Limit = 7;
  double Ratio = 7;
  double Scale = 7;
  bool Enabled = true;
  bool Strict = false;
  std::string Name = "unset";

  // Exact comparison of the doubles works because the values used, such as 0.25 and 2.5, have
  // exact binary forms.
  bool operator==(const Settings& other) const {
    return Count == other.Count && Limit == other.Limit && Ratio == other.Ratio &&
           Scale == other.Scale && Enabled == other.Enabled && Strict == other.Strict &&
           Name == other.Name;
  }

 protected:
  // The list is built on each call from this object's own addresses, so a copied Settings binds
  // its own fields and not those of the original.
  std::vector<IniProperty> Properties() override {
    return {
        IniProperty::Integer("Count", &Count),     IniProperty::Integer("Limit", &Limit, 100),
        IniProperty::Float("Ratio", &Ratio),       IniProperty::Float("Scale", &Scale, 2.5),
        IniProperty::Boolean("Enabled", &Enabled), IniProperty::Boolean("Strict", &Strict, true),
        IniProperty::String("Name", &Name)};
  }
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// Settings. Without it a failed comparison would print raw bytes.
void PrintTo(const Settings& s, std::ostream* os) {
  *os << "{" << s.Count << ", " << s.Limit << ", " << s.Ratio << ", " << s.Scale << ", "
      << s.Enabled << ", " << s.Strict << ", \"" << s.Name << "\"}";
}

Settings Expect(int32_t count, int32_t limit, double ratio, double scale, bool enabled, bool strict,
                std::string name) {
  Settings s;
  s.Count = count;
  s.Limit = limit;
  s.Ratio = ratio;
  s.Scale = scale;
  s.Enabled = enabled;
  s.Strict = strict;
  s.Name = std::move(name);
  return s;
}

TEST(IniSectionContainerTest, EachKindWithItsDefaults) {
  // Keys without a declared default get kNoDefault, false or an empty text, depending on their
  // kind.
  const Settings defaults = Expect(kNoDefault, 100, kNoDefault, 2.5, false, true, "");
  struct Case {
    std::string label;
    std::string ini;
    Settings expected;
  };
  // A value converts as a whole or not at all: "12x" gives the default 100, not 12, and
  // 2147483648, one above the 32-bit maximum, gives the default instead of wrapping round.
  // Hexadecimal is accepted, so 0x10 is 16, and blanks around a name's value are dropped.
  const std::vector<Case> cases = {
      {"empty section", "[S]\n", defaults},
      {"section missing", "[Other]\nCount=5\n", defaults},
      {"every key given",
       "[S]\nCount=-5\nLimit=0x10\nRatio=0.25\nScale=1\nEnabled=1\nStrict=0\nName = abc \n",
       Expect(-5, 16, 0.25, 1, true, false, "abc")},
      {"any non-zero number is true", "[S]\nEnabled=2\nStrict=-1\n",
       Expect(kNoDefault, 100, kNoDefault, 2.5, true, true, "")},
      {"texts that do not convert", "[S]\nCount=abc\nLimit=12x\nRatio=x\nScale=\nEnabled=yes\n",
       defaults},
      {"integers beyond 32 bits do not convert", "[S]\nCount=2147483648\nLimit=-2147483649\n",
       defaults},
      {"the 32-bit limits themselves", "[S]\nCount=2147483647\nLimit=-2147483648\n",
       Expect(INT32_MAX, INT32_MIN, kNoDefault, 2.5, false, true, "")},
  };
  for (const Case& c : cases) {
    Settings settings;
    IniFile ini = IniFile::Parse(c.ini);
    settings.LoadFromSection(&ini, "S");
    EXPECT_EQ(settings, c.expected) << c.label;
  }
}

TEST(IniSectionContainerTest, MissingInputIsAnAssertionBeforeAnythingIsRead) {
  test::TempFolder folder;
  Settings settings;
  EXPECT_THROW(
      {
        try {
          settings.LoadFromFile(folder.File("absent.ini"), "S");
        } catch (const AssertionError& error) {
          // The inner handler checks the message and rethrows, because EXPECT_THROW looks at the
          // type alone.
          EXPECT_EQ(std::string(error.what()), "Assertion failure");
          throw;
        }
      },
      AssertionError);
  EXPECT_THROW(settings.LoadFromSection(nullptr, "S"), AssertionError);
  // A new Settings still has its start values, so equality shows that not even the defaults were
  // written.
  EXPECT_EQ(settings, Settings()) << "nothing may be read";
}

// The parameters arrive as a Windows-1251 file, as the installer carries them.
TPatchExecutorParams LoadParams(const std::string& form_section_utf8) {
  test::TempFolder folder;
  // The literals in this source are UTF-8, so they are converted to the file's encoding first. The
  // tests then expect UTF-8 back from the load.
  std::string path = folder.Write("PatchParams.ini", Utf8ToCp1251(form_section_utf8));
  TPatchExecutorParams params;
  params.LoadFromFile(path, kFormSection);
  return params;
}

// Enclosing quotes of either kind are removed and a semicolon inside a value starts no comment.
// Line breaks stay encoded as #13#10 until DecodeLineBreaks is called. The scheme password is
// text, so its leading zeros survive.
TEST(PatchParamsTest, FormSectionOfAWindows1251File) {
  TPatchExecutorParams params = LoadParams(
      "[Form]\n"
      "FormCaption=\"Оновлення Брантел 1.0.0.2\"\n"
      "VersionCaption='Title;#13#10second line'\n"
      "VersionDetail=Виправлення звітів; нові довідники\n"
      "SchemeLogin = brantel\n"
      "SchemePassword=004217\n"
      "PartrphLeapmlyf=F7B9O1C7F1I4U9G8C9C3K9V0K5W8L8\n"
      "ProgName=Брантел\n"
      "IsNeedVerify=1\n"
      "DatabaseEngine=postgresql\n");
  EXPECT_EQ(params.FormCaption, "Оновлення Брантел 1.0.0.2");
  EXPECT_EQ(params.VersionCaption, "Title;#13#10second line");
  EXPECT_EQ(TUpdateUtils::DecodeLineBreaks(params.VersionCaption), "Title;\r\nsecond line");
  EXPECT_EQ(params.VersionDetail, "Виправлення звітів; нові довідники");
  EXPECT_EQ(params.SchemeLogin, "brantel");
  EXPECT_EQ(params.SchemePassword, "004217");
  EXPECT_EQ(params.PackagePassword, "Q7X0N8C5O6D1L6K1A1J5J4J5K4T0B3");
  EXPECT_EQ(params.ProgName, "Брантел");
  EXPECT_TRUE(params.IsNeedVerify);
  EXPECT_EQ(params.DatabaseEngine, "postgresql");
}

// An empty engine falls back to oracle just like a missing one, and keys of another section must
// not leak in.
TEST(PatchParamsTest, MissingAndEmptyKeys) {
  struct Case {
    std::string label;
    std::string ini;
    bool verify;
    std::string engine;
  };
  const std::vector<Case> cases = {
      {"nothing given", "[Form]\n", false, "oracle"},
      {"no Form section", "[Other]\nIsNeedVerify=1\nDatabaseEngine=postgresql\n", false, "oracle"},
      {"empty engine", "[Form]\nDatabaseEngine=\nIsNeedVerify=0\n", false, "oracle"},
      {"verification on", "[Form]\nIsNeedVerify=1\nDatabaseEngine=oracle\n", true, "oracle"},
  };
  for (const Case& c : cases) {
    TPatchExecutorParams params = LoadParams(c.ini);
    EXPECT_EQ(params.IsNeedVerify, c.verify) << c.label;
    EXPECT_EQ(params.DatabaseEngine, c.engine) << c.label;
    for (const std::string* text :
         {&params.FormCaption, &params.VersionCaption, &params.VersionDetail, &params.SchemeLogin,
          &params.SchemePassword, &params.PackagePassword, &params.ProgName}) {
      EXPECT_EQ(*text, "") << c.label;
    }
  }
}

// The limit counts characters, not UTF-8 bytes: 2047 Cyrillic letters come back as 4094 bytes.
// ProgName follows the long line to show that the 953 characters cut off do not spill into the
// next key.
TEST(PatchParamsTest, LongValuesArriveCutTo2047Characters) {
  struct Case {
    std::string label;
    std::string character;
  };
  for (const Case& c : std::vector<Case>{{"Latin", "x"}, {"Cyrillic", "ж"}}) {
    std::string value, expected;
    for (int i = 0; i < 3000; ++i)
      value += c.character;
    for (int i = 0; i < 2047; ++i)
      expected += c.character;
    TPatchExecutorParams params = LoadParams("[Form]\nVersionDetail=" + value + "\nProgName=p\n");
    EXPECT_EQ(params.VersionDetail, expected) << c.label;
    EXPECT_EQ(params.ProgName, "p") << c.label;
  }
}

}  // namespace
}  // namespace korvex
