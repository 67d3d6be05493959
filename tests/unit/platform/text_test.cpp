/*
 * Pins down the text helpers: conversion between UTF-8, Windows-1251 and console code sets, letter
 * case, trimming, splitting, number parsing and placeholders. Nearly all of it is table-driven,
 * with SCOPED_TRACE naming the row that failed. The helpers lean on one idea of well-formed UTF-8,
 * which decides whether bytes are taken as UTF-8, read as Windows-1251, or handled one at a time.
 * Ill-formed input is part of the contract: some helpers keep it, some put a question mark in its
 * place, and some throw.
 */
#include "platform/text.h"

#include <gtest/gtest.h>

#include "platform/errors.h"

namespace korvex {
namespace {

TEST(Cp1251, ConvertsUkrainianTextBothWays) {
  struct Case {
    std::string utf8;
    std::string cp1251;
  };
  // The letters І, і, Ґ, ґ, Є, є, Ї and ї lie outside the unbroken run of Russian letters at 0xC0
  // to 0xFF, so a conversion that only adds an offset would fail on these rows.
  const Case cases[] = {
      {"Інформація", "\xB2\xED\xF4\xEE\xF0\xEC\xE0\xF6\xB3\xFF"},
      {"Ґґ Єє Її", "\xA5\xB4 \xAA\xBA \xAF\xBF"},
      {"№ 5 €", "\xB9 5 \x88"},
      {"plain ASCII\r\n", "plain ASCII\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.utf8);
    EXPECT_EQ(Utf8ToCp1251(c.utf8), c.cp1251);
    EXPECT_EQ(Cp1251ToUtf8(c.cp1251), c.utf8);
  }
}

// Windows-1251 leaves byte 0x98 without a character, yet it too must become valid UTF-8 and come
// back as itself. The text also starts with a NUL byte, so a conversion that stops at NUL would
// lose everything after it.
TEST(Cp1251, EveryByteSurvivesARoundTrip) {
  std::string all;
  // The counter is an int because an 8-bit one could not reach 256 and the loop would not end.
  for (int byte = 0; byte < 256; ++byte)
    all += static_cast<char>(byte);
  std::string utf8 = Cp1251ToUtf8(all);
  EXPECT_TRUE(IsValidUtf8(utf8));
  EXPECT_EQ(Utf8ToCp1251(utf8), all);
}

// ASCII is converted in runs of whole words: a letter on either side of a word boundary, or at the
// very end, must still be converted and a bad byte still found.
TEST(Cp1251, LettersAnywhereInLongAsciiRuns) {
  // Lengths 0 to 19 put the letter before, on and after offsets 8 and 16, and before % 9 leaves 0
  // to 8 letters behind it. At 0, 9 and 18 nothing follows, so the letter ends the text.
  for (size_t before = 0; before < 20; ++before) {
    SCOPED_TRACE(before);
    const std::string ascii(before, 'a');
    const std::string utf8 = ascii + "Ї" + std::string(before % 9, 'b');
    const std::string cp1251 = ascii + "\xAF" + std::string(before % 9, 'b');
    EXPECT_EQ(Utf8ToCp1251(utf8), cp1251);
    EXPECT_EQ(Cp1251ToUtf8(cp1251), utf8);
    EXPECT_TRUE(IsValidUtf8(utf8));
    // 0xAF is a continuation byte with no lead byte before it, so the Windows-1251 form cannot
    // pass as UTF-8.
    EXPECT_FALSE(IsValidUtf8(cp1251));
    EXPECT_FALSE(IsValidUtf8(ascii + "\xD0"));
  }
}

TEST(Cp1251, CharactersWithoutAFormBecomeQuestionMarks) {
  // One question mark stands for a whole character, not for each of its three bytes; the four-byte
  // character below likewise gives just one.
  EXPECT_EQ(Utf8ToCp1251("日本"), "??");
  EXPECT_EQ(Utf8ToCp1251("a\xF0\x9F\x98\x80z"), "a?z");
  EXPECT_EQ(Utf8ToCp1251("a\xFFz"), "a?z");  // not UTF-8 at all
}

TEST(ConvertToUtf8, ConvertsNamedEncodingsAndRefusesBadInput) {
  EXPECT_EQ(ConvertToUtf8("\xCF\xF0\xE8", "windows-1251"), "При");
  EXPECT_EQ(ConvertToUtf8("\x8F\xE0\xA8", "CP866"), "При");
  EXPECT_EQ(ConvertToUtf8("", "windows-1251"), "");
  EXPECT_THROW(ConvertToUtf8("abc", "no-such-encoding"), Error);
  // Naming UTF-8 as the source still checks the bytes, so the conversion is not a plain copy.
  EXPECT_THROW(ConvertToUtf8("a\xFF", "UTF-8"), Error);
  EXPECT_THROW(ConvertToUtf8("a\xC3", "UTF-8"), Error);  // cut inside a character
}

TEST(IsValidUtf8, AcceptsWellFormedTextOnly) {
  struct Case {
    const char* label;
    std::string bytes;
    bool expected;
  };
  // The tight rows sit on both sides of a limit. E0 9F BF would decode to 0x7FF, which fits in two
  // bytes and is therefore overlong, while E0 A0 80 is 0x800, the first value that needs three. In
  // the same way F0 8F BF BF would be 0xFFFF, which three bytes can hold, and F4 8F BF BF is
  // 0x10FFFF, the last code point there is.
  const Case cases[] = {
      {"empty", "", true},
      {"ASCII", "abc", true},
      {"Cyrillic", "Привіт", true},
      {"four-byte character", "\xF0\x9F\x98\x80", true},
      {"highest character", "\xF4\x8F\xBF\xBF", true},
      {"Windows-1251 bytes", "\xCF\xF0\xE8", false},
      {"overlong NUL", "\xC0\x80", false},
      {"overlong three-byte", "\xE0\x80\xAF", false},
      {"largest overlong three-byte", "\xE0\x9F\xBF", false},
      {"smallest three-byte", "\xE0\xA0\x80", true},
      {"largest overlong four-byte", "\xF0\x8F\xBF\xBF", false},
      {"surrogate", "\xED\xA0\x80", false},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", false},
      {"cut short", "\xD0", false},
      {"lone continuation byte", "\x80", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(IsValidUtf8(c.bytes), c.expected);
  }
}

TEST(DecodeUtf8OrCp1251, TakesUtf8WhenValidElseWindows1251) {
  struct Case {
    const char* label;
    std::string bytes;
    std::string expected;
  };
  // In the last row 0xCF announces a two-byte character, but 0xF0 is no continuation byte. The
  // text is therefore not valid UTF-8 and is read as Windows-1251. Validity has to be tested
  // first, because Windows-1251 can give a reading to UTF-8 bytes as well.
  const Case cases[] = {
      {"UTF-8 with a byte-order mark", "\xEF\xBB\xBFПривіт", "Привіт"},
      {"UTF-8 without one", "Привіт", "Привіт"},
      {"only the mark", "\xEF\xBB\xBF", ""},
      {"Windows-1251", "\xCF\xF0\xE8\xE2\xB3\xF2", "Привіт"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(DecodeUtf8OrCp1251(c.bytes), c.expected);
  }
}

// A script item's bytes are taken over: valid UTF-8 keeps its buffer, and once Windows-1251 is
// converted its bytes are given back, so a caller that reuses its buffer for the next item does
// not hold this one's bytes beside its text.
TEST(DecodeUtf8OrCp1251, TakesTheBytesOverWithoutKeepingThem) {
  // Longer than a string holds in itself, so each has storage to keep or give back.
  const auto repeated = [](const std::string& piece) {
    std::string text;
    for (int i = 0; i < 500; ++i)
      text += piece;
    return text;
  };
  struct Case {
    const char* label;
    std::string bytes;
    std::string expected;
    bool same_buffer;
  };
  const Case cases[] = {
      {"UTF-8", repeated("Привіт"), repeated("Привіт"), true},
      {"UTF-8 with a byte-order mark", "\xEF\xBB\xBF" + repeated("Привіт"), repeated("Привіт"),
       true},
      {"Windows-1251", repeated("\xCF\xF0\xE8\xE2\xB3\xF2"), repeated("Привіт"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The table is const and cannot be moved from, so the call gets a copy, whose address is noted
    // before the move.
    std::string bytes = c.bytes;
    const char* buffer = bytes.data();
    const std::string text = DecodeUtf8OrCp1251(std::move(bytes));
    EXPECT_EQ(text, c.expected);
    // The same address shows that the storage was handed on. This holds for the row with a
    // byte-order mark too, so the mark has to be removed in place and not by copying the rest to a
    // new string.
    EXPECT_EQ(text.data() == buffer, c.same_buffer);
    // Passing an rvalue does not by itself empty the string; a function that only read it would
    // leave the full capacity here.
    EXPECT_LE(bytes.capacity(), std::string().capacity()) << "the bytes' storage is kept";
  }
}

TEST(ToOem, ReplacesUkrainianIAndLineEnds) {
  // The test program keeps the C locale, where the console gets UTF-8.
  EXPECT_EQ(ToOem("Інформація"), "Iнформацiя");
  EXPECT_EQ(ToOem("рядок\r\nдругий\r\n"), "рядок\nдругий\n");
  EXPECT_EQ(ToOem("Її Єє"), "Її Єє");
}

TEST(ToOem, ConvertsToTheConsoleCodeSet) {
  struct Case {
    const char* codeset;
    std::string text;
    std::string expected;
  };
  // The first row spells І and і as plain ASCII and the other letters as CP866 bytes. The last row
  // names the code set of the C locale, where the text stays UTF-8 instead of turning into
  // question marks.
  const Case cases[] = {
      // CP866 has no Ukrainian І/і: without the replacement they would print as "?".
      {"CP866", "Інформація", "I\xAD\xE4\xAE\xE0\xAC\xA0\xE6i\xEF"},
      {"CP866", "Її Єє", "\xF4\xF5 \xF2\xF3"},
      {"CP866", "a\r\nb", "a\nb"},
      {"ISO-8859-1", "x日y", "x?y"},
      {"UTF-8", "Інфо", "Iнфо"},
      {"ANSI_X3.4-1968", "Інфо", "Iнфо"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.codeset) + ": " + c.text);
    EXPECT_EQ(ToOem(c.text, c.codeset), c.expected);
  }
  // Even plain ASCII text fails for an unknown code set, so a wrong name is noticed at once.
  EXPECT_THROW(ToOem("x", "no-such-codeset"), Error);
}

TEST(LetterCase, FoldsAsciiAndCyrillic) {
  struct Case {
    std::string text;
    std::string upper;
    std::string lower;
    std::string capitalized;
  };
  // Capitalize raises the first letter and lowers all the others, so "mIxEd Case" becomes "Mixed
  // case". The literals with a stray byte are split because "\xFFb" would be read as one longer
  // hexadecimal escape.
  const Case cases[] = {
      {"привіт, Світе", "ПРИВІТ, СВІТЕ", "привіт, світе", "Привіт, світе"},
      {"ґанок ЇЖАК єва", "ҐАНОК ЇЖАК ЄВА", "ґанок їжак єва", "Ґанок їжак єва"},
      {"ЁЛКА ђ ў", "ЁЛКА Ђ Ў", "ёлка ђ ў", "Ёлка ђ ў"},
      {"mIxEd Case", "MIXED CASE", "mixed case", "Mixed case"},
      {"ß é 日", "ß é 日", "ß é 日", "ß é 日"},  // outside ASCII and Cyrillic: unchanged
      {"a\xFF"
       "b",
       "A\xFF"
       "B",
       "a\xFF"
       "b",
       "A\xFF"
       "b"},  // a stray byte is kept
      {"", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(UpperCase(c.text), c.upper);
    EXPECT_EQ(LowerCase(c.text), c.lower);
    EXPECT_EQ(Capitalize(c.text), c.capitalized);
  }
  EXPECT_EQ(UpperAscii("abc абв xyz"), "ABC абв XYZ");
}

TEST(CaseInsensitive, ComparesWithoutRegardToCase) {
  struct Case {
    std::string a;
    std::string b;
    int order;
  };
  // The row with "_" fixes which case is compared: "_" is 0x5F, above "A" (0x41) but below "a"
  // (0x61), so the answer 1 needs upper case. Results are exactly -1, 0 or 1, and a longer text
  // follows its own beginning.
  const Case cases[] = {
      {"Patch", "PATCH", 0}, {"Розділ", "РОЗДІЛ", 0}, {"ґ", "Ґ", 0},  {"a", "B", -1},
      {"B", "a", 1},         {"ab", "a", 1},          {"а", "Б", -1}, {"_", "a", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a + " vs " + c.b);
    EXPECT_EQ(CompareText(c.a, c.b), c.order);
    EXPECT_EQ(SameText(c.a, c.b), c.order == 0);
  }
  EXPECT_TRUE(StartsWithText("PatchParams", "patch"));
  EXPECT_TRUE(StartsWithText("Інформація", "ін"));
  EXPECT_FALSE(StartsWithText("Pa", "patch"));
  EXPECT_FALSE(StartsWithText("Patch", "pb"));
}

TEST(Trim, DropsBlanksAndControlCharactersAtBothEnds) {
  EXPECT_EQ(Trim("  a b \t\r\n"), "a b");
  EXPECT_EQ(Trim("\x01x\x1F"), "x");
  EXPECT_EQ(Trim(" \t "), "");
  // The bytes of Cyrillic letters are negative where char is signed, so a plain comparison with
  // the blank would wrongly trim them.
  EXPECT_EQ(Trim(" Привіт "), "Привіт");
}

TEST(SplitAndJoin, KeepEmptyParts) {
  struct Case {
    std::string text;
    std::vector<std::string> parts;
  };
  // An empty text splits into no parts, not into one empty part, while a lone separator gives two
  // empty parts.
  const Case cases[] = {
      {"a,b", {"a", "b"}}, {"a,,b", {"a", "", "b"}}, {",", {"", ""}}, {"abc", {"abc"}}, {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Split(c.text, ','), c.parts);
    EXPECT_EQ(Join(c.parts, ","), c.text);
  }
  EXPECT_EQ(Join({"a", "b", "c"}, ", "), "a, b, c");
}

TEST(ParseInteger, TakesWholeDecimalNumbersOnly) {
  struct Good {
    std::string text;
    long long value;
  };
  // A leading zero does not mean octal: "007" is 7. Blanks around the number and one sign are
  // allowed.
  const Good good[] = {{"42", 42}, {" -7 ", -7}, {"+5", 5}, {"0", 0}, {"007", 7}};
  for (const Good& c : good) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseInteger(c.text), c.value);
  }
  const std::string bad[] = {"",    " ",   "abc", "1.5",  "+-5",
                             "--5", "++5", "5x",  "0x10", "99999999999999999999"};
  for (const std::string& text : bad) {
    SCOPED_TRACE(text);
    // EXPECT_THROW would not show the message, which must quote the text as it was given, blanks
    // included.
    try {
      ParseInteger(text);
      ADD_FAILURE() << "no conversion error";
    } catch (const ConversionError& error) {
      EXPECT_EQ(error.what(), "'" + text + "' не є правильним цілим числом");
    }
  }
}

TEST(ParseInt32, RefusesNumbersBeyondThirtyTwoBits) {
  // Both ends of the 32-bit range are accepted, and the next number beyond each is refused.
  EXPECT_EQ(ParseInt32(" 2147483647"), 2147483647);
  EXPECT_EQ(ParseInt32("-2147483648"), INT32_MIN);
  for (const char* text : {"2147483648", "-2147483649", "x"}) {
    SCOPED_TRACE(text);
    EXPECT_THROW(ParseInt32(text), ConversionError);
  }
}

// One decoder for every reader of UTF-8: an ill-formed sequence is read byte by byte, never as the
// character an overlong form would spell.
TEST(CodePoints, WellFormedCharactersElseTheirBytes) {
  struct Case {
    const char* label;
    std::string bytes;
    std::u32string points;
  };
  // C0 AF would spell "/" (0x2F) if its bits were simply joined; it must come out as the two
  // points 0xC0 and 0xAF. In the last row the complete letter before the cut is still read
  // normally.
  const Case cases[] = {
      {"Cyrillic", "Пр", U"\u041F\u0440"},
      {"four-byte character", "\xF0\x9F\x98\x80", U"\U0001F600"},
      {"overlong slash", "\xC0\xAF", {0xC0, 0xAF}},
      {"surrogate", "\xED\xA0\x80", {0xED, 0xA0, 0x80}},
      {"cut short", "a\xD0", {U'a', 0xD0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(CodePoints(c.bytes), c.points);
  }
  EXPECT_EQ(Utf8Char(0x0456), "і");
  EXPECT_EQ(Utf8Char(0x1F600), "\xF0\x9F\x98\x80");
  EXPECT_EQ(WithoutUtf8Bom("\xEF\xBB\xBF"
                           "abc"),
            "abc");
  // Only a mark at the very start is removed.
  EXPECT_EQ(WithoutUtf8Bom("abc\xEF\xBB\xBF"), "abc\xEF\xBB\xBF");
}

TEST(ReplacePlaceholders, ReplacesEachNameInOrder) {
  struct Case {
    const char* label;
    std::string text;
    std::vector<std::string> names;
    std::vector<std::string> values;
    std::string expected;
  };
  // The names are applied one after another to the whole text: "A" becomes "B" by the first pair
  // and then "C" by the second. Within one pair the inserted value is not searched again, or
  // replacing "x" by "xx" would not end.
  const Case cases[] = {
      {"every occurrence",
       "%PROG_NAME%: оновлення %PROG_NAME%",
       {"%PROG_NAME%"},
       {"Korvex"},
       "Korvex: оновлення Korvex"},
      {"letter case matters", "%prog_name%", {"%PROG_NAME%"}, {"Korvex"}, "%prog_name%"},
      {"later names see earlier values", "A", {"A", "B"}, {"B", "C"}, "C"},
      {"a value holding its own name", "x-x", {"x"}, {"xx"}, "xx-xx"},
      {"an empty name replaces nothing", "abc", {""}, {"z"}, "abc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(ReplacePlaceholders(c.text, c.names, c.values), c.expected);
  }
  // Names and values are paired by position, so two names with one value fail the assertion.
  EXPECT_THROW(ReplacePlaceholders("a", {"a", "b"}, {"c"}), AssertionError);
}

TEST(RepeatText, RepeatsOrGivesNothing) {
  EXPECT_EQ(RepeatText("ab", 3), "ababab");
  EXPECT_EQ(RepeatText("ab", 0), "");
  // A negative count acts like 0; turned into an unsigned length it would be enormous.
  EXPECT_EQ(RepeatText("ab", -2), "");
}

}  // namespace
}  // namespace korvex
