/*
 * Checks version numbers and the text block that carries them inside an installer. The block holds
 * Name=value lines; formatting writes it, WriteInstaller packs it with a base program, and reading
 * finds it again and splits FileVersion into numbers. The tests go from the comparison through the
 * block alone to whole installer files. Throughout, unusable version data in a file is reported as
 * false, while bad text given to the comparison throws.
 */
#include "platform/versions.h"

#include <gtest/gtest.h>

#include "../../support/program_run.h"
#include "../../support/temp_folder.h"
#include "platform/errors.h"
#include "platform/payload.h"

namespace korvex {
namespace {

TEST(CompareVersions, AnswersTheFirstDifferenceOfNumericParts) {
  struct Case {
    const char* a;
    const char* b;
    int expected;
  };
  const Case cases[] = {
      {"1.0.0.9", "1.0.1.0", -1},
      {"1.0.1.0", "1.0.0.9", 1},
      {"1.0.0.5", "1.0.0.5", 0},
      {"1.2.3", "1.2", 0},  // parts beyond the shorter version are not compared
      {"1.2", "1.2.3", 0},
      {"1.2", "1.3.7", -1},
      {"1.10", "1.9", 1},  // numbers, not texts
      {"2", "10", -8},     // first minus second
      {"1.0.0.10", "1.0.0.7", 3},
      {"a.5", "0.5", 0},  // a non-numeric part before a "." counts as 0
      {"1.x.3", "1.0.3", 0},
      {"3.0", "1.9.9.9", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    EXPECT_EQ(CompareVersions(c.a, c.b), c.expected);
  }
}

TEST(CompareVersions, LastComparedPartMustBeAWholeNumber) {
  struct Case {
    const char* a;
    const char* b;
    const char* message;
  };
  // The lenient reading of a non-numeric part as 0 ends at the last part both versions have. "1.2"
  // and "1.2x" share two parts, so "2x" is the last and is refused, on whichever side it stands.
  // The number that does not fit 32 bits is refused in the same way.
  const Case cases[] = {
      {"1.0.0.x", "1.0.0.1", "'x' не є правильним цілим числом"},
      {"1.0.0.1", "1.0.0.x", "'x' не є правильним цілим числом"},
      {"1.2", "1.2x", "'2x' не є правильним цілим числом"},
      {"", "1", "'' не є правильним цілим числом"},
      {"99999999999", "1", "'99999999999' не є правильним цілим числом"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    try {
      CompareVersions(c.a, c.b);
      ADD_FAILURE() << "no conversion error";
    } catch (const ConversionError& error) {
      EXPECT_STREQ(error.what(), c.message);
    }
  }
}

TEST(GetVersionPart, AnswersTheNthPartOrFails) {
  // Parts are counted from 1.
  EXPECT_EQ(GetVersionPart("1.2.3.4", 1), 1);
  EXPECT_EQ(GetVersionPart("1.2.3.4", 4), 4);
  EXPECT_EQ(GetVersionPart("7.05", 2), 5);
  // A missing part is an error here, whereas the block parser below reads it as 0.
  EXPECT_THROW(GetVersionPart("1.2", 3), ConversionError);
  EXPECT_THROW(GetVersionPart("1.b", 2), ConversionError);
}

// Only the texts are filled in; the numeric fields are left for the parser to derive from
// FileVersion, which the round trip relies on.
TFileVersionInfo SampleInfo() {
  TFileVersionInfo info;
  info.CompanyName = "ТОВ \"Люмера\"";
  info.ProductName = "Оновлення бази";
  info.FileDescription = "Патч = 5";  // an "=" inside a value survives
  info.FileVersion = "2.4.0.17";
  return info;
}

TEST(VersionInfoBlock, RoundTripsTheTextsAndSplitsTheVersion) {
  TFileVersionInfo read;
  ASSERT_TRUE(ParseVersionInfoBlock(FormatVersionInfoBlock(SampleInfo()), read));
  EXPECT_EQ(read.CompanyName, "ТОВ \"Люмера\"");
  EXPECT_EQ(read.ProductName, "Оновлення бази");
  EXPECT_EQ(read.FileDescription, "Патч = 5");
  EXPECT_EQ(read.FileVersion, "2.4.0.17");
  EXPECT_EQ(read.Major, 2);
  EXPECT_EQ(read.Minor, 4);
  EXPECT_EQ(read.Release, 0);
  EXPECT_EQ(read.Build, 17);
  EXPECT_EQ(read.Reserved, 0);
}

TEST(VersionInfoBlock, ReadsCrLfLinesAndShortVersions) {
  TFileVersionInfo read;
  // The carriage return must go before the values are used, or the last part would be "1\r".
  ASSERT_TRUE(ParseVersionInfoBlock("ProductName=P\r\nFileVersion=3.1\r\n", read));
  EXPECT_EQ(read.ProductName, "P");
  EXPECT_EQ(read.FileVersion, "3.1");
  EXPECT_EQ(read.Major, 3);
  EXPECT_EQ(read.Minor, 1);
  EXPECT_EQ(read.Release, 0);
}

TEST(VersionInfoBlock, WithoutFileVersionIsNoVersionInformation) {
  TFileVersionInfo read;
  // A value set beforehand shows that a refused block leaves the caller's record as it was, even
  // though the block has a ProductName of its own.
  read.ProductName = "untouched";
  EXPECT_FALSE(ParseVersionInfoBlock("ProductName=P\nCompanyName=C\n", read));
  EXPECT_EQ(read.ProductName, "untouched");
}

TEST(VersionInfoBlock, RefusesValuesWithLineBreaks) {
  TFileVersionInfo info = SampleInfo();
  // A value takes exactly one line, so a line break inside it would make the rest look like
  // another entry.
  info.ProductName = "two\nlines";
  EXPECT_THROW(FormatVersionInfoBlock(info), Error);
}

TEST(ReadFileVersionInfo, ReadsTheBlockOfAnInstaller) {
  test::TempFolder folder;
  std::string base = folder.Write("base", "executable bytes");
  std::string block = folder.Write("version", FormatVersionInfoBlock(SampleInfo()));
  std::string installer = folder.File("installer");
  // The block is passed as a name and the path of a file with its content; the reader looks it up
  // by the same name.
  WriteInstaller(base, installer, {{std::string(kVersionInfoBlock), block}});

  TFileVersionInfo read;
  ASSERT_TRUE(ReadFileVersionInfo(installer, read));
  EXPECT_EQ(read.ProductName, "Оновлення бази");
  EXPECT_EQ(read.Build, 17);
  EXPECT_FALSE(ReadFileVersionInfo(base, read));
}

// A damaged version block is no version: the installer still tells its commands.
TEST(ReadFileVersionInfo, ADamagedBlockReadsAsNoneAndHelpStillWorks) {
  test::TempFolder folder;
  // The "x" in FileVersion is what spoils the block; the product name before it is sound, yet the
  // whole block is dropped.
  std::string block = folder.Write("version", "ProductName=Patch\nFileVersion=1.x.3.4\n");
  std::string installer = folder.File("installer");
  // The base is the real program this time, because the finished installer is run below.
  WriteInstaller(KORVEX_EXECUTABLE, installer, {{std::string(kVersionInfoBlock), block}});

  TFileVersionInfo read;
  EXPECT_FALSE(ReadFileVersionInfo(installer, read));
  test::ProgramResult help = test::RunProgram({installer, "-help"});
  EXPECT_EQ(help.status, 0) << help.err;
  EXPECT_NE(help.out.find("-EXECUTE"), std::string::npos) << help.out;
}

TEST(ReadFileVersionInfo, TheTestProgramCarriesNone) {
  TFileVersionInfo read;
  // Without a path the function looks at the running program itself.
  EXPECT_FALSE(ReadFileVersionInfo(read));
}

}  // namespace
}  // namespace korvex
