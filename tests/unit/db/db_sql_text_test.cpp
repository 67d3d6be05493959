// Statement texts as the server's lexer reads them: which ":name"s are variables and how they
// become $n parameters, and the words that tell transaction statements and COPY streams apart.
#include <gtest/gtest.h>

#include "db/sql_text.h"

namespace korvex::db {
namespace {

// Checks how statement texts are scanned, so that a colon or a keyword inside a literal, comment
// or quoted name is not taken for a variable or a command. One table feeds both functions that
// find variables, NumberVariables and FindVariables, and their names must agree. A second table
// checks StatementWords, which returns the words of a statement in upper case. The cases are
// independent and the label or the text names the one that failed.
struct Case {
  const char* label;
  const char* sql;
  // The text after numbering: just the variables change, while quotes, comments and line ends stay
  // as they were.
  const char* numbered;
  // The name at index n - 1 belongs to $n. It is spelled as at its first appearance, so :Id, :id
  // and :ID give the single name "Id".
  std::vector<std::string> names;
};

// A colon starts a variable only when a name follows, and not in a cast: "::int", ":=" and "[1:2]"
// stay. A lone CR ends a line comment just as LF does, otherwise the Oracle blocks, whose lines
// end in CR, would lose what follows one. An unclosed literal runs to the end of the text, so the
// :b in it is not counted.
const Case kCases[] = {
    {"none", "select 1 from dual", "select 1 from dual", {}},
    {"order of first appearance",
     "insert into t values (:b, :a)",
     "insert into t values ($1, $2)",
     {"b", "a"}},
    {"repeat is the same number, any case",
     "select :Id where x = :id or y = :ID",
     "select $1 where x = $1 or y = $1",
     {"Id"}},
    {"names with digits and underscores",
     "select :_x1, :setting_name",
     "select $1, $2",
     {"_x1", "setting_name"}},
    {"no space around", "select a||:v||b", "select a||$1||b", {"v"}},
    {"string literal", "select ':a', :b", "select ':a', $1", {"b"}},
    {"doubled quote stays inside", "select 'it''s :a', :b", "select 'it''s :a', $1", {"b"}},
    {"E string with backslash quote", "select E'x\\' :a', :b", "select E'x\\' :a', $1", {"b"}},
    {"backslash in a plain string ends nothing", "select 'x\\', :b", "select 'x\\', $1", {"b"}},
    {"quoted identifier",
     "select \":a\" from t where c = :c",
     "select \":a\" from t where c = $1",
     {"c"}},
    {"line comment", "select :a -- :b\n, :c", "select $1 -- :b\n, $2", {"a", "c"}},
    {"line comment ends at CR", "select 1 -- :b\r:c", "select 1 -- :b\r$1", {"c"}},
    {"nested block comment",
     "select /* :a /* :b */ :c */ :d",
     "select /* :a /* :b */ :c */ $1",
     {"d"}},
    {"dollar quote",
     "do $$ begin x := :a; end $$; select :b",
     "do $$ begin x := :a; end $$; select $1",
     {"b"}},
    {"tagged dollar quote holding $$",
     "select $f$ $$ :a $$ $f$, :b",
     "select $f$ $$ :a $$ $f$, $1",
     {"b"}},
    {"positional parameter is no dollar quote", "select $1, :a", "select $1, $1", {"a"}},
    {"dollar inside an identifier is no dollar quote", "select a$b, :c$", "select a$b, $1$", {"c"}},
    {"cast", "select x::text, :a::int", "select x::text, $1::int", {"a"}},
    {"assignment", "begin :result := null; x:=1; end;", "begin $1 := null; x:=1; end;", {"result"}},
    {"array slice with numbers", "select a[1:2]", "select a[1:2]", {}},
    {"unclosed literal hides the rest", "select :a, 'x :b", "select $1, 'x :b", {"a"}},
    {"Oracle settings block with lone CRs",
     "  begin\r    select trim(setting_value)\r    into :result\r    from dict_setting\r    "
     "where upper(setting_id)=upper(:setting_name);\r  exception\r    when others then \r      "
     ":result := null;\r  end;",
     "  begin\r    select trim(setting_value)\r    into $1\r    from dict_setting\r    "
     "where upper(setting_id)=upper($2);\r  exception\r    when others then \r      "
     "$1 := null;\r  end;",
     {"result", "setting_name"}},
};

TEST(BindVariables, NumbersAndFindsVariablesOutsideQuotesAndComments) {
  for (const Case& c : kCases) {
    NumberedStatement numbered = NumberVariables(c.sql);
    EXPECT_EQ(numbered.text, c.numbered) << c.label;
    EXPECT_EQ(numbered.names, c.names) << c.label;
    // The search without numbering must give the same names in the same order, so that values
    // gathered by one fit the parameters of the other.
    EXPECT_EQ(FindVariables(c.sql), c.names) << c.label;
  }
}

// The words tell statements apart without a parser, so text inside quotes must not look like a
// keyword.
TEST(StatementWords, LeadingWordsSkipCommentsAndStopAtOtherCharacters) {
  struct WordsCase {
    const char* sql;
    // When true, reading stops at the first character that belongs to no word and "?" marks the
    // place, so "s1" gives "S" and "?". A closing semicolon adds no mark. When false, such
    // characters and quoted pieces are skipped and reading goes on.
    bool leading_only;
    std::vector<std::string> words;
  };
  // In the last case STDIN is reported once, from the second copy. The one between the dollar
  // quotes is data.
  const WordsCase cases[] = {
      {"  -- done\n /* a /* b */ */ Commit Work ;", true, {"COMMIT", "WORK"}},
      {"rollback to savepoint s1", true, {"ROLLBACK", "TO", "SAVEPOINT", "S", "?"}},
      {"commit prepared 'x'", true, {"COMMIT", "PREPARED", "?"}},
      {"copy \"stdin\" (id) from 'stdout' -- stdin", false, {"COPY", "ID", "FROM"}},
      {"copy t from $$ stdin $$; copy t from stdin",
       false,
       {"COPY", "T", "FROM", "COPY", "T", "FROM", "STDIN"}},
  };
  for (const WordsCase& c : cases) {
    EXPECT_EQ(StatementWords(c.sql, 10, c.leading_only), c.words) << c.sql;
  }
  // The limit cuts the list short without adding the "?" mark.
  EXPECT_EQ(StatementWords("a b c d", 2, true), (std::vector<std::string>{"A", "B"}));
}

}  // namespace
}  // namespace korvex::db
