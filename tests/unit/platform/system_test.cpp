/*
 * Checks the helpers that ask Linux about disk space, files, mount points, the temporary folder,
 * names, identifiers and the clock. Many answers depend on the machine, so the tests compare one
 * call with another, match a pattern, or read the same fact from /proc. Tests that need their own
 * TEMP, TMPDIR or TZ set them through scoped objects, since the environment is shared by the whole
 * process.
 */
#include "platform/system.h"

#include <time.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <set>

#include <gtest/gtest.h>

#include "../../support/scoped_environment.h"
#include "../../support/temp_folder.h"
#include "platform/errors.h"

namespace korvex {
namespace {

// The expected numbers follow n / 1024 rounded up, plus 3, with 0 staying 0; the megabyte figure
// applies the same step to the kilobyte figure. So 1u << 20 bytes give 1024 + 3 = 1027, then 2 + 3
// = 5, not the 4 that one division by 1048576 would give.
TEST(Sizes, EveryNonZeroSizeGainsUpToFourUnits) {
  struct Case {
    uint32_t n;
    uint32_t kb;
    uint32_t mb;
  };
  const Case cases[] = {
      {0, 0, 0},
      {1, 4, 4},
      {1024, 4, 4},
      {1025, 5, 4},
      {4096, 7, 4},
      {1u << 20, 1027, 5},
      {UINT32_MAX, 4194307, 4100},  // no wrap-around at the top
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    EXPECT_EQ(SizeKB(c.n), c.kb);
    EXPECT_EQ(SizeMB(c.n), c.mb);
  }
}

TEST(FreeSpaceOf, AnswersZeroForNoPathAndMeasuresMissingPathsByTheirFolder) {
  test::TempFolder folder;
  EXPECT_EQ(FreeSpaceOf("", 0), 0u);
  uint64_t bytes = FreeSpaceOf(folder.Path(), 0);
  EXPECT_GT(bytes, 0u);
  // The second argument is a right shift of the byte count: 0 answers bytes, 30 answers units of
  // 2^30 bytes.
  uint64_t gigabytes = FreeSpaceOf(folder.Path(), 30);
  EXPECT_LE(gigabytes, bytes >> 30);
  // Another program may write meanwhile; the measure stays within a gigabyte.
  EXPECT_NEAR(static_cast<double>(FreeSpaceOf(folder.File("new/sub/file.bkp"), 30)),
              static_cast<double>(gigabytes), 1.0);
  // Shifting a 64-bit count by 64 is undefined in C++, so it has to fail the assertion instead of
  // giving a number.
  EXPECT_THROW(FreeSpaceOf(folder.Path(), 64), AssertionError);
}

TEST(FileSizeOf, AnswersTheSizeOfAnExistingFileOnly) {
  test::TempFolder folder;
  EXPECT_EQ(FileSizeOf(folder.Write("file", std::string(1234, 'x'))), 1234u);
  EXPECT_EQ(FileSizeOf(folder.File("absent")), 0u);
  EXPECT_EQ(FileSizeOf(folder.Path()), 0u);
}

TEST(MountPointOf, WalksUpToTheFileSystemBoundary) {
  test::TempFolder folder;
  EXPECT_EQ(MountPointOf("/"), "/");
  EXPECT_EQ(MountPointOf("/proc/self/status"), "/proc");
  EXPECT_EQ(MountPointOf(""), "");
  std::string mount = MountPointOf(folder.Path());
  // A match at position 0 means the mount point is a leading part of the folder's path.
  EXPECT_EQ(folder.Path().rfind(mount, 0), 0u) << mount;
  EXPECT_EQ(MountPointOf(folder.File("missing/child")), mount);
}

TEST(GetTempFolder, TakesTempThenTmpdirThenTmp) {
  struct Case {
    std::optional<std::string> temp;
    std::optional<std::string> tmpdir;
    std::string without;
    std::string with;
  };
  // An empty TEMP counts as unset, and trailing slashes are dropped before the flag adds exactly
  // one back.
  const Case cases[] = {
      {"/var/work", "/ignored", "/var/work", "/var/work/"},
      {"/var/work/", std::nullopt, "/var/work", "/var/work/"},
      {"/var/work//", std::nullopt, "/var/work", "/var/work/"},
      {"", "/scratch", "/scratch", "/scratch/"},
      {std::nullopt, "/scratch/", "/scratch", "/scratch/"},
      {std::nullopt, std::nullopt, "/tmp", "/tmp/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.temp.value_or("(unset)") + " " + c.tmpdir.value_or("(unset)"));
    test::ScopedEnvironment temp("TEMP", c.temp);
    test::ScopedEnvironment tmpdir("TMPDIR", c.tmpdir);
    EXPECT_EQ(GetTempFolder(false), c.without);
    EXPECT_EQ(GetTempFolder(true), c.with);
  }
}

TEST(NewGuid, IsARandomVersion4UuidInBracedUpperCase) {
  const std::regex form(
      "\\{[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\\}");
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    std::string guid = NewGuid();
    ASSERT_TRUE(std::regex_match(guid, form)) << guid;
    seen.insert(guid);
  }
  EXPECT_EQ(seen.size(), 200u);
}

TEST(Names, ComputerAndExecutable) {
  std::string hostname = test::ReadFile("/proc/sys/kernel/hostname");
  EXPECT_EQ(GetLocalComputerName() + "\n", hostname);
  EXPECT_EQ(std::filesystem::path(ExecutablePath()).filename(), "unit_platform");
  EXPECT_EQ(ExecutableFolder() + "unit_platform", ExecutablePath());
}

TEST(ClockTexts, UseTheUkrainianShortDateAndLongTime) {
  EXPECT_TRUE(std::regex_match(ShortDateText(), std::regex("[0-3][0-9]\\.[01][0-9]\\.[0-9]{4}")))
      << ShortDateText();
  EXPECT_TRUE(std::regex_match(LongTimeText(), std::regex("[0-2][0-9]:[0-5][0-9]:[0-6][0-9]")))
      << LongTimeText();
}

// Pinning names the zone an unset TZ means, so every local time stays what it was; a TZ the user
// set wins.
TEST(ClockTexts, PinningTheTimeZoneKeepsLocalTimesAndASetZone) {
  const auto local_at = [](time_t moment) {
    // localtime_r need not look at TZ again by itself, so a changed zone would go unnoticed
    // without this call.
    tzset();
    tm local;
    localtime_r(&moment, &local);
    return std::to_string(local.tm_hour) + ":" + std::to_string(local.tm_min) + " " +
           std::to_string(local.tm_gmtoff);
  };
  {
    test::ScopedEnvironment unset("TZ", std::nullopt);
    // The moments fall in September 2001 and March 2002, so a zone with daylight saving is
    // compared under both of its offsets.
    const std::string before = local_at(1'000'000'000) + " / " + local_at(1'015'000'000);
    PinSystemTimeZone();
    EXPECT_STREQ(getenv("TZ"), ":/etc/localtime");
    EXPECT_EQ(local_at(1'000'000'000) + " / " + local_at(1'015'000'000), before);
  }
  {
    test::ScopedEnvironment set("TZ", "Asia/Tokyo");
    PinSystemTimeZone();
    EXPECT_STREQ(getenv("TZ"), "Asia/Tokyo");
  }
  // The C library still holds the zone read inside the scopes; later tests need the current one.
  tzset();
}

}  // namespace
}  // namespace korvex
