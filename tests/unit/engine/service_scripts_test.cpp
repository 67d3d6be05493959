// Loading the built-in service scripts from their string table and walking them.
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine/service_scripts.h"
#include "platform/errors.h"

namespace korvex {
namespace {

using Scripts = std::vector<std::pair<std::string, std::string>>;

// Entry 1 of the table is the highest id and the scripts start at id 2, so {"4", ...} reads ids 2,
// 3 and 4. Entries are applied in id order, and a later entry can replace or remove what an
// earlier one stored.
TEST(ServiceScriptsTest, LoadsTheTable) {
  struct Case {
    std::vector<std::string> table;
    Scripts expected;
    const char* label;
  };
  // Names match without regard to letter case. "A.SQL##y" after "a.sql##x" leaves one script that
  // keeps the first spelling and takes the new text, while "A.sql##" takes a.sql out because its
  // text is empty.
  const Case cases[] = {
      {{"7", "850_move_index.sql##begin a; end;", "851_lob.sql##begin b; end;",
        "852_rebuild.sql##begin c; end;", "930_recompile.sql##begin d; end;",
        "940_analyze.sql##begin e; end;", "960_purge.sql##begin f; end;"},
       {{"850_move_index.sql", "begin a; end;"},
        {"851_lob.sql", "begin b; end;"},
        {"852_rebuild.sql", "begin c; end;"},
        {"930_recompile.sql", "begin d; end;"},
        {"940_analyze.sql", "begin e; end;"},
        {"960_purge.sql", "begin f; end;"}},
       "entry 1 holding 7 gives ids 2 to 7 in order"},
      {{"4", "a.sql##x", "no separator here", "b.sql##y"},
       {{"a.sql", "x"}, {"b.sql", "y"}},
       "an entry without ## is skipped"},
      {{"2", "a.sql##x##y"}, {{"a.sql", "x##y"}}, "the first ## separates"},
      {{"3", "a.sql##x", "A.SQL##y"}, {{"a.sql", "y"}}, "a repeated name replaces its text"},
      {{"4", "a.sql##x", "b.sql##y", "A.sql##"}, {{"b.sql", "y"}}, "an empty script removes it"},
      {{"2", "a.sql##"}, {}, "an empty script is never added"},
      {{"1", "a.sql##x"}, {}, "a highest id of 1 holds no script"},
      {{"0"}, {}, "zero"},
      {{"5", "a.sql##x"}, {{"a.sql", "x"}}, "ids past the table read as empty entries"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const TcServiceScripts scripts(c.table);
    EXPECT_EQ(scripts.Scripts(), c.expected);
  }
}

// An empty text and a table without entries fail alike: neither gives a number for the highest id.
// "0" and "1" do convert and simply hold no scripts.
TEST(ServiceScriptsTest, RefusesANonNumericHighestId) {
  const std::vector<std::vector<std::string>> tables = {{"seven", "a.sql##x"}, {""}, {}};
  for (const auto& table : tables) {
    // The braces matter: with parentheses, TcServiceScripts(table); would declare a new variable
    // named table instead of converting the loop's one.
    EXPECT_THROW(TcServiceScripts{table}, ConversionError);
  }
}

TEST(ServiceScriptsTest, IsServiceScriptIgnoresLetterCase) {
  const TcServiceScripts scripts(
      {"4", "850_move_index.sql##begin null; end;", "960_Очистка.sql##x", "851_gone.sql##"});
  struct Case {
    const char* name;
    bool expected;
  };
  // The Cyrillic pair needs case folding beyond ASCII. 851_gone.sql is in the table but has no
  // text, so it was never stored, and a name without its extension is no match.
  const Case cases[] = {
      {"850_move_index.sql", true}, {"850_MOVE_INDEX.SQL", true}, {"960_ОЧИСТКА.SQL", true},
      {"851_gone.sql", false},      {"850_move_index", false},    {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(scripts.IsServiceScript(c.name), c.expected) << "name: " << c.name;
  }
}

// The walk the algorithm makes: First, then take, stop when !HasNext, else Next.
std::vector<std::string> Walk(IScriptIterator& iterator) {
  std::vector<std::string> seen;
  iterator.First();
  while (true) {
    // Taking the script before asking HasNext is what includes the last one. On an empty list this
    // would still record one "=", since Name and Text are empty there.
    seen.push_back(iterator.Name() + "=" + iterator.Text());
    if (!iterator.HasNext())
      break;
    iterator.Next();
  }
  return seen;
}

TEST(ScriptIteratorTest, WalksEveryScriptOnce) {
  struct Case {
    std::vector<std::string> table;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {{"2", "only.sql##x"}, {"only.sql=x"}},
      {{"4", "a.sql##1", "b.sql##2", "c.sql##3"}, {"a.sql=1", "b.sql=2", "c.sql=3"}},
  };
  for (const Case& c : cases) {
    const TcServiceScripts scripts(c.table);
    const auto iterator = scripts.GetIterator();
    EXPECT_EQ(Walk(*iterator), c.expected);
  }
}

// HasNext tells whether another script follows the current one, so it is false both on a single
// script and on an empty list. Only the empty name and text tell the two apart.
TEST(ScriptIteratorTest, LastAndEmptyLists) {
  const TcServiceScripts one({"2", "only.sql##x"});
  const auto last = one.GetIterator();
  last->First();
  EXPECT_FALSE(last->HasNext());

  const TcServiceScripts none({"1"});
  const auto empty = none.GetIterator();
  empty->First();
  EXPECT_FALSE(empty->HasNext());
  EXPECT_EQ(empty->Name(), "");
  EXPECT_EQ(empty->Text(), "");
}

}  // namespace
}  // namespace korvex
