// One walk over quotes, comments and dollar quotes serves the script splitter and the statement
// lexer: a ";" or a ":name" inside any quoting form ends no command and binds no variable in
// either of them.
#include "db/sql_lexer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/script_splitter.h"
#include "db/script_syntax.h"
#include "db/sql_text.h"

namespace korvex::db {
namespace {

struct Form {
  const char* label;
  const char* text;
  SpanKind kind;
};

const Form kForms[] = {
    {"string", "'a; :v'", SpanKind::QuotedText},
    {"string with a doubled quote", "'it''s; :v'", SpanKind::QuotedText},
    {"escape string with a backslash quote", "E'\\'; :v'", SpanKind::QuotedText},
    {"quoted identifier", "\"a; :v\"", SpanKind::QuotedText},
    {"line comment", "-- a; :v", SpanKind::LineComment},
    {"block comment", "/* a; :v */", SpanKind::BlockComment},
    {"nested block comment", "/* /* a; */ :v; */", SpanKind::BlockComment},
    {"dollar quote", "$$ a; :v $$", SpanKind::QuotedText},
    {"tagged dollar quote holding $$", "$t$ $$; :v $$ $t$", SpanKind::QuotedText},
};

TEST(SqlLexer, EachQuotingFormHidesSemicolonsAndVariablesFromBothReaders) {
  for (const Form& form : kForms) {
    SCOPED_TRACE(form.label);
    const std::string text = form.text;
    Span span = ScanSpan(text, 0, kPostgresLexis);
    EXPECT_EQ(span.kind, form.kind);
    EXPECT_EQ(span.end, text.size());

    const std::string statement = "select " + text + "\n x";
    std::vector<ScriptCommand> commands =
        SplitScript(statement + "; select 2;", PostgresScriptSyntax());
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_EQ(commands[0].text, statement);
    EXPECT_EQ(FindVariables(statement + ", :w"), std::vector<std::string>{"w"});
  }
}

TEST(SqlLexer, FormsAnEngineDoesNotKnowAreCode) {
  const SqlLexis plain{};
  struct Case {
    const char* text;
    size_t end;
  };
  const Case cases[] = {
      {"$$ a $$", 0},
      {"E'x'", 0},
      {"/* /* */ */", 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ScanSpan(c.text, 0, plain).end, c.end);
  }
  // Where the engine knows them, they are spans: a dollar quote after a name is part of the name.
  EXPECT_EQ(ScanSpan("a$$b$$", 1, kPostgresLexis).kind, SpanKind::None);
  EXPECT_EQ(ScanSpan("xE'a'", 1, kPostgresLexis).kind, SpanKind::None);
  EXPECT_EQ(ScanSpan("$1 $$", 0, kPostgresLexis).kind, SpanKind::None);
}

TEST(SqlLexer, UnclosedFormsLastToTheEnd) {
  for (const char* text : {"'abc", "\"abc", "/* abc", "$x$ abc", "E'abc\\'"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(ScanSpan(text, 0, kPostgresLexis).end, std::string_view(text).size());
  }
}

}  // namespace
}  // namespace korvex::db
