/*
 * Checks how "&name" variables in script text are replaced by their defined values. Each test
 * starts from the same three definitions, runs Substitute with the SQL*Plus or PostgreSQL syntax,
 * and compares the resulting text or the error raised. The syntax tells the walk where comments
 * lie: variables inside them stay as written, while those inside string literals and dollar-quoted
 * bodies are replaced.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/script_syntax.h"
#include "db/substitution.h"

namespace korvex::db {
namespace {

// The capital in "Version" lets "&VERSION" and "&version" prove that case is ignored, and "empty"
// proves that an empty value still counts as defined.
SubstitutionVariables Defined() {
  SubstitutionVariables variables;
  variables.Define("owner", "APP");
  variables.Define("Version", "1.0.0.5");
  variables.Define("empty", "");
  return variables;
}

TEST(ScriptSubstitutionTest, ReplacesDefinedVariablesAsSqlPlusDoes) {
  struct Row {
    const char* label;
    std::string text;
    std::string expected;
  };
  const std::vector<Row> rows = {
      {"plain", "select * from &owner..t", "select * from APP.t"},
      {"names ignore letter case", "'&VERSION' = '&version'", "'1.0.0.5' = '1.0.0.5'"},
      {"&& works like &", "grant select on t to &&owner;", "grant select on t to APP;"},
      {"one \".\" after the name is consumed", "&owner.x &owner. y", "APPx APP y"},
      {"an empty value", "a&empty.b", "ab"},
      {"a backslash keeps \"&\" literal", "select 'R\\&D' from dual", "select 'R&D' from dual"},
      {"\"&\" before no name stays", "select 5 & 3, a && b, U&'x' from t",
       "select 5 & 3, a && b, U&'x' from t"},
      {"comments are left alone", "-- R&D\n/* &nothing */ select &owner from dual",
       "-- R&D\n/* &nothing */ select APP from dual"},
      {"\"--\" inside a string is no comment", "select '--&owner' from dual",
       "select '--APP' from dual"},
      {"a value is not substituted again", "&owner", "APP"},
      {"no \"&\" at all", "select 1 from dual", "select 1 from dual"},
  };
  SubstitutionVariables variables = Defined();
  variables.Define("loop", "&loop");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    EXPECT_EQ(variables.Substitute(row.text, SqlPlusScriptSyntax()), row.expected);
  }
  // The value itself starts with "&", so a second pass over the output would find "&loop" again;
  // getting it back unchanged shows that inserted text is not rescanned.
  EXPECT_EQ(variables.Substitute("&loop", SqlPlusScriptSyntax()), "&loop");
}

TEST(ScriptSubstitutionTest, DollarQuotedBodiesAreSubstitutedCommentsNot) {
  SubstitutionVariables variables = Defined();
  EXPECT_EQ(
      variables.Substitute("do $$ begin /* &x */ perform '&owner'; end $$", PostgresScriptSyntax()),
      "do $$ begin /* &x */ perform 'APP'; end $$");
  EXPECT_EQ(variables.Substitute("/* a /* nested */ &x */ select &owner", PostgresScriptSyntax()),
            "/* a /* nested */ &x */ select APP");
}

TEST(ScriptSubstitutionTest, AnUndefinedVariableFailsNamingIt) {
  struct Row {
    std::string text;
    std::string name;
  };
  // A string literal gives no protection, so "AT&T" asks for T. In the last row owner resolves,
  // and the error names 1, which also shows that a name may be all digits.
  const std::vector<Row> rows = {
      {"select &missing from dual", "missing"},
      {"insert into t values ('AT&T')", "T"},
      {"select &&owner, &1 from dual", "1"},
  };
  SubstitutionVariables variables = Defined();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    try {
      variables.Substitute(row.text, SqlPlusScriptSyntax());
      ADD_FAILURE() << "no error";
    } catch (const UndefinedVariable& error) {
      EXPECT_EQ(error.Name(), row.name);
      EXPECT_EQ(std::string(error.what()),
                "Змінну підстановки \"&" + row.name +
                    "\" не визначено: визначте її командою DEFINE перед цією командою, пишіть "
                    "\"\\&\" для самого знака \"&\" або SET SCAN OFF");
    }
  }
}

TEST(ScriptSubstitutionTest, UndefineForgetsAName) {
  SubstitutionVariables variables = Defined();
  variables.Undefine("OWNER");
  EXPECT_EQ(variables.Find("owner"), nullptr);
  EXPECT_THROW(variables.Substitute("&owner", SqlPlusScriptSyntax()), UndefinedVariable);
  // Fatal on null, because the next line dereferences the result.
  ASSERT_NE(variables.Find("version"), nullptr);
  EXPECT_EQ(*variables.Find("version"), "1.0.0.5");
}

}  // namespace
}  // namespace korvex::db
