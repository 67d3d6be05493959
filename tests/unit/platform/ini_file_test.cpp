/*
 * Feeds INI text to `IniFile` and compares what the readers answer with expected values kept in
 * tables. Most cases parse text held in memory; the last two go through a temporary folder, to
 * cover decoding and a file that cannot be opened. Table rows run under a trace label and use
 * non-fatal checks, so a failure names its row and the later rows still run.
 */
#include "platform/ini_file.h"

#include <gtest/gtest.h>

#include "../../support/temp_folder.h"
#include "platform/errors.h"
#include "platform/text.h"

namespace korvex {
namespace {

TEST(IniFile, ReadsValuesByTheWindowsRules) {
  struct Case {
    const char* label;
    std::string text;
    std::optional<std::string> expected;  // of [Form] Key
  };
  const Case cases[] = {
      {"blanks around = dropped", "[Form]\nKey  =  some value  \n", "some value"},
      {"double quotes removed", "[Form]\nKey=\"quoted value\"", "quoted value"},
      {"single quotes removed", "[Form]\nKey='quoted'", "quoted"},
      {"blanks inside quotes kept", "[Form]\nKey=\"  x  \"", "  x  "},
      {"only one pair removed", "[Form]\nKey=\"\"x\"\"", "\"x\""},
      {"mismatched quotes kept", "[Form]\nKey=\"x'", "\"x'"},
      {"an opening quote alone kept", "[Form]\nKey=\"x", "\"x"},
      {"a lone quote kept", "[Form]\nKey=\"", "\""},
      {"semicolon and line-break code inside quotes", "[Form]\nKey='Title;#13#10second line'",
       "Title;#13#10second line"},
      {"an = inside the value", "[Form]\nKey=a=b", "a=b"},
      {"an empty value is present", "[Form]\nKey=", ""},
      {"section and key without regard to case", "[FORM]\nkey=1", "1"},
      {"CR LF lines", "[Form]\r\nKey=value\r\nOther=x\r\n", "value"},
      {"comment line", "[Form]\n;Key=1\n", std::nullopt},
      {"indented comment line", "[Form]\n   ; Key=1\n", std::nullopt},
      {"line without = ignored", "[Form]\nKey\nKey=after", "after"},
      {"first key wins", "[Form]\nKey=1\nKEY=2", "1"},
      {"first section wins", "[Form]\nOther=1\n[form]\nKey=2", std::nullopt},
      {"keys before any section belong to none", "Key=1\n[Form]\n", std::nullopt},
      {"key in another section", "[Other]\nKey=1\n[Form]\n", std::nullopt},
      {"missing section", "[Other]\nKey=1", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    IniFile ini = IniFile::Parse(c.text);
    EXPECT_EQ(ini.Value("Form", "Key"), c.expected);
    // `HasKey` has to agree with `Value` on what counts as present: the row `Key=` expects an
    // empty string, which still has a value, while `nullopt` stands for a key that was not found.
    EXPECT_EQ(ini.HasKey("Form", "Key"), c.expected.has_value());
  }
}

// Folding only ASCII letters would fail here. Ґ and ґ also lie outside the main alphabet block:
// they are neighbours in Unicode, one code apart, while pairs such as К and к are 32 apart, so a
// single fixed offset would miss them.
TEST(IniFile, ComparesCyrillicNamesWithoutRegardToCase) {
  IniFile ini = IniFile::Parse("[Розділ Ґ]\nКлюч=так\n");
  EXPECT_EQ(ini.ReadString("РОЗДІЛ ґ", "ключ"), "так");
  EXPECT_TRUE(ini.HasSection("розділ ґ"));
}

// The limit applies to characters and comes after the quotes are gone. 3000 two-byte letters
// shrink to 2047 letters, which are 4094 bytes. The quoted row is 2049 characters long as written;
// cutting it first would lose the closing quote and leave the opening one in the value.
TEST(IniFile, CutsValuesAt2047Characters) {
  const std::string cyrillic = "ж";  // two bytes of UTF-8, one character
  struct Case {
    const char* label;
    std::string value;
    std::string expected;
  };
  auto repeat = [](const std::string& unit, int count) { return RepeatText(unit, count); };
  const Case cases[] = {
      {"exactly the limit", repeat("a", 2047), repeat("a", 2047)},
      {"one more", repeat("a", 2048), repeat("a", 2047)},
      {"counted in characters", repeat(cyrillic, 3000), repeat(cyrillic, 2047)},
      {"cut after the quotes are removed", "\"" + repeat("b", 2047) + "\"", repeat("b", 2047)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(IniFile::Parse("[Form]\nKey=" + c.value).ReadString("Form", "Key"), c.expected);
  }
}

TEST(IniFile, ReadsNumbersOrFallsBack) {
  IniFile ini = IniFile::Parse(
      "[N]\nDecimal=42\nNegative=-7\nHex=0x1F\nHexUpper=0X10\nTrailing=12abc\nEmpty=\n"
      "Zero=0\nOne=1\nMinus=-1\nWord=yes\nTrue=true\nPoint=1.5\nComma=2,25\n");
  struct IntegerCase {
    const char* key;
    long long expected;
  };
  const IntegerCase integers[] = {{"Decimal", 42},  {"Negative", -7}, {"Hex", 31},
                                  {"HexUpper", 16}, {"Trailing", 99}, {"Empty", 99},
                                  {"Missing", 99}};
  // 99 is not stored under any key, so getting it back proves the fallback was used. `12abc` is
  // refused whole instead of being read as 12, and an empty value counts as no number.
  for (const IntegerCase& c : integers) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(ini.ReadInteger("N", c.key, 99), c.expected);
  }
  struct BoolCase {
    const char* key;
    bool with_false_fallback;
    bool with_true_fallback;
  };
  const BoolCase bools[] = {{"Zero", false, false}, {"One", true, true},
                            {"Minus", true, true},  {"Word", false, true},
                            {"True", false, true},  {"Missing", false, true}};
  // Reading each key with both fallbacks shows whether its text was understood. `-1` gives true
  // both times because it is not zero; `yes` and `true` return whichever fallback was passed,
  // since only numbers count.
  for (const BoolCase& c : bools) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(ini.ReadBool("N", c.key, false), c.with_false_fallback);
    EXPECT_EQ(ini.ReadBool("N", c.key, true), c.with_true_fallback);
  }
  EXPECT_DOUBLE_EQ(ini.ReadFloat("N", "Point", -1), 1.5);
  EXPECT_DOUBLE_EQ(ini.ReadFloat("N", "Comma", -1), 2.25);
  EXPECT_DOUBLE_EQ(ini.ReadFloat("N", "Word", -1), -1);
  EXPECT_EQ(ini.ReadString("N", "Missing", "fallback"), "fallback");
  // The key exists, so its empty text is returned and the fallback stays unused; `ReadInteger`
  // above treats the same key as unreadable.
  EXPECT_EQ(ini.ReadString("N", "Empty", "fallback"), "");
}

TEST(IniFile, ListsSectionsAndKeysInFileOrder) {
  // `[b]` repeats `[B]` in another case, so it is not listed again and its key `q` is not merged
  // in: `Keys("b")` answers with `z` and `a` only. The commented line contains an `=` and still
  // must not appear as a key.
  IniFile ini = IniFile::Parse("[B]\nz=1\n;comment=x\na=2\n[A]\n[b]\nq=3\n");
  EXPECT_EQ(ini.Sections(), (std::vector<std::string>{"B", "A"}));
  EXPECT_EQ(ini.Keys("b"), (std::vector<std::string>{"z", "a"}));
  EXPECT_TRUE(ini.Keys("Missing").empty());
}

TEST(IniFile, LoadsUtf8AndWindows1251Files) {
  test::TempFolder folder;
  // The three bytes before `[Form]` are the UTF-8 byte order mark. If they stayed in the text, the
  // first line would not begin with a bracket and the section would be lost.
  std::string utf8 = folder.Write("utf8.ini", "\xEF\xBB\xBF[Form]\nFormCaption=Оновлення\n");
  std::string cp1251 =
      folder.Write("cp1251.ini", Utf8ToCp1251("[Form]\r\nFormCaption='Оновлення бази Ґ'\r\n"));
  EXPECT_EQ(IniFile::Load(utf8).ReadString("Form", "FormCaption"), "Оновлення");
  EXPECT_EQ(IniFile::LoadCp1251(cp1251).ReadString("form", "formcaption"), "Оновлення бази Ґ");
}

TEST(IniFile, AMissingFileIsAnErrorNamingIt) {
  test::TempFolder folder;
  std::string path = folder.File("absent.ini");
  try {
    IniFile::Load(path);
    // Without this line a `Load` that returned normally would let the test pass with nothing
    // checked.
    ADD_FAILURE() << "no error";
  } catch (const Error& error) {
    EXPECT_NE(std::string(error.what()).find(path), std::string::npos) << error.what();
  }
}

}  // namespace
}  // namespace korvex
