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

TEST(IsSafeIdentifierTest, AcceptsPlainNamesOnly) {
  struct Case {
    const char* name;
    bool safe;
  };
  const Case cases[] = {
      {"dict_setting", true}, {"DOC_BLOB", true},
      {"qrt.doc_blob", true}, {"_tmp", true},
      {"a$b#c1", true},       {"", false},
      {"1abc", false},        {"$abc", false},
      {"a b", false},         {"doc; drop table x", false},
      {"doc'x", false},       {"\"Doc\"", false},
      {"a-b", false},         {"a.b.c", false},
      {".a", false},          {"a.", false},
      {"таблиця", false},     {"doc\n", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsSafeIdentifier(c.name), c.safe) << "name: " << c.name;
  }
}

}  // namespace
}  // namespace korvex
