// The texts every executor writes: the elapsed-time line, the item banner, and the identifier
// check that decides which names from a BLOB description may reach SQL.
#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "engine/executors.h"

namespace korvex {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::seconds;

TEST(ElapsedTextTest, FormatsDurations) {
  struct Case {
    std::chrono::steady_clock::duration elapsed;
    std::string expected;
    const char* label;
  };
  const Case cases[] = {
      {seconds(0), "Час виконання < 1 хвилини\r\n", "nothing"},
      {seconds(59), "Час виконання < 1 хвилини\r\n", "59 s"},
      {milliseconds(59615), "Час виконання < 1 хвилини\r\n", "just under the limit"},
      {milliseconds(59616), "Час виконання: 00:00:59\r\n", "at the limit"},
      {seconds(60), "Час виконання: 00:01:00\r\n", "one minute"},
      {hours(1) + minutes(2) + seconds(3), "Час виконання: 01:02:03\r\n", "1 h 2 min 3 s"},
      {hours(25) + seconds(1), "Час виконання: 25:00:01\r\n", "longer than a day"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(ElapsedText(c.elapsed), c.expected);
  }
}

TEST(ItemBannerTest, FramesTheNameInRules) {
  EXPECT_EQ(ItemBanner("UPD1.0.0.5\\010_tables.sql"),
            "/**********************************************************/\r\n"
            "/* UPD1.0.0.5\\010_tables.sql */\r\n"
            "/**********************************************************/");
}

}  // namespace
}  // namespace korvex
