// Oracle error numbers read from exceptions, the pieces of a refused PostgreSQL logon and the line
// of an error's position.
#include <gtest/gtest.h>

#include <stdexcept>

#include "db/database_error.h"
#include "db/postgres/postgres_errors.h"

namespace korvex::db {
namespace {

TEST(GetOraErrorCode, ReadsDatabaseErrorsAndOracleStyleMessages) {
  struct Case {
    const char* label;
    // The pointer is to the base class but the object keeps its own type, so a function taking the
    // exception by reference can still tell a DatabaseError from the others.
    std::shared_ptr<std::exception> error;
    bool found;
    int code;
  };
  // The error's own number is asked first and the message only when that number is 0: 1033 wins
  // over the text ORA-00942, while 0 with ORA-01013 gives 1013. The text counts only with an
  // upper-case ORA- at its very start and five digits after it.
  const Case cases[] = {
      {"database error with a number", std::make_shared<DatabaseError>("FATAL: x", 1017), true,
       1017},
      {"its number wins over its message", std::make_shared<DatabaseError>("ORA-00942: x", 1033),
       true, 1033},
      {"database error without a number, Oracle message",
       std::make_shared<DatabaseError>("ORA-01013: cancelled", 0), true, 1013},
      {"database error without a number", std::make_shared<DatabaseError>("ERROR: x", 0), false, 0},
      {"other exception with ORA- at the start",
       std::make_shared<std::runtime_error>("ORA-12541: TNS:no listener"), true, 12541},
      {"ORA- elsewhere than at the start",
       std::make_shared<std::runtime_error>("failed: ORA-01017: invalid"), false, 0},
      {"fewer than five digits", std::make_shared<std::runtime_error>("ORA-1017: invalid"), false,
       0},
      {"prefix only", std::make_shared<std::runtime_error>("ORA-"), false, 0},
      {"lower-case prefix", std::make_shared<std::runtime_error>("ora-01017"), false, 0},
      {"plain exception", std::make_shared<std::logic_error>("nothing"), false, 0},
  };
  for (const Case& c : cases) {
    // No case expects -1, so a function that answers true without setting the code is caught.
    int code = -1;
    EXPECT_EQ(GetOraErrorCode(*c.error, code), c.found) << c.label;
    // On false the code is not compared. Callers should not rely on its value then.
    if (c.found) {
      EXPECT_EQ(code, c.code) << c.label;
    }
  }
}

// The SQLSTATE after the severity, the LOCATION line and the final line break are cut out of the
// text, and the code is returned on its own.
TEST(PostgresLogonError, VerboseMessageBecomesPsqlMessageAndSqlState) {
  struct Case {
    const char* label;
    const char* verbose;
    const char* message;
    // Empty when the text holds no code, as when no server answered.
    const char* sqlstate;
  };
  // With several hosts the messages are all kept but one code is returned: 57P03 from host a gives
  // way to 3D000 from host b. In the last case "something odd" follows the severity where a code
  // would stand, and the text stays whole.
  const Case cases[] = {
      {"wrong password",
       "connection to server on socket \"/tmp/x/.s.PGSQL.5432\" failed: FATAL:  28P01: password "
       "authentication failed for user \"u\"\nLOCATION:  auth_failed, auth.c:334\n",
       "connection to server on socket \"/tmp/x/.s.PGSQL.5432\" failed: FATAL:  password "
       "authentication failed for user \"u\"",
       "28P01"},
      {"no server answered",
       "connection to server at \"127.0.0.1\", port 1 failed: Connection refused\n\tIs the server "
       "running on that host and accepting TCP/IP connections?\n",
       "connection to server at \"127.0.0.1\", port 1 failed: Connection refused\n\tIs the server "
       "running on that host and accepting TCP/IP connections?",
       ""},
      {"several hosts: the last answer decides",
       "connection to server at \"a\", port 1 failed: FATAL:  57P03: the database system is "
       "shutting down\nLOCATION:  x, y.c:1\nconnection to server at \"b\", port 2 failed: FATAL:  "
       "3D000: database \"d\" does not exist\nLOCATION:  InitPostgres, postinit.c:948\n",
       "connection to server at \"a\", port 1 failed: FATAL:  the database system is shutting "
       "down\nconnection to server at \"b\", port 2 failed: FATAL:  database \"d\" does not exist",
       "3D000"},
      {"no code after the severity", "FATAL:  something odd: here", "FATAL:  something odd: here",
       ""},
  };
  for (const Case& c : cases) {
    LogonFailure failure = ParseVerboseLogonError(c.verbose);
    EXPECT_EQ(failure.message, c.message) << c.label;
    EXPECT_EQ(failure.sqlstate, c.sqlstate) << c.label;
  }
}

TEST(PostgresLogonError, SecretsAndQuotedPiecesAreHidden) {
  // The mask is eight characters whatever the secret's length, here six, so it does not give the
  // length away.
  EXPECT_EQ(HideSecret("invalid token \"s3cret\" in s3cret", "s3cret"),
            "invalid token \"********\" in ********");
  // An empty secret would match at every position, so it has to leave the text alone.
  EXPECT_EQ(HideSecret("nothing here", ""), "nothing here");
  // The mask holding the secret itself must not make the masking go on forever.
  EXPECT_EQ(HideSecret("a*b", "*"), "a********b");
  // This one needs no secret to compare with: whatever stands between double quotes is replaced.
  EXPECT_EQ(HideQuotedParts("invalid percent-encoded token: \"%zzpw\""),
            "invalid percent-encoded token: \"...\"");
  EXPECT_EQ(HideQuotedParts("missing \"=\" after \"pw x\" in string"),
            "missing \"...\" after \"...\" in string");
  // Without a closing quote the rest of the text is dropped, since the secret could reach to its
  // end.
  EXPECT_EQ(HideQuotedParts("unclosed \"pw"), "unclosed \"");
}

// The server's error position counts characters from 1; every way a line may end is one break.
TEST(PostgresErrorPosition, NamesTheLineOfTheCharacter) {
  struct Case {
    const char* text;
    const char* position;
    int line;
  };
  const Case cases[] = {
      {"select x", "1", 1}, {"select\nx", "8", 2}, {"select\r\nx", "9", 2}, {"a\rb\nc", "5", 3},
      {"a\r\n", "2", 1},  // the break itself stays on its line
      {"'ґґґ'\nx", "7", 2}, {"'ґґґ'\nx", "4", 1},  {"x", "2", 0},           {"x", "0", 0},
      {"x", "-1", 0},       {"x", "one", 0},       {"x", "99999999999", 0}, {"x", nullptr, 0},
  };
  for (const Case& c : cases) {
    // A null char pointer must not be streamed, so the word is printed in its place.
    EXPECT_EQ(LineOfPosition(c.text, c.position), c.line)
        << c.text << " @ " << (c.position ? c.position : "null");
  }
}

// A DO block that fails while it runs is placed by its CONTEXT: the body's lines count from the
// line its dollar quote opens on.
TEST(PostgresErrorPosition, PlacesABlocksRunTimeErrorByItsContext) {
  const char* kBlock = "PL/pgSQL function inline_code_block line 3 at RAISE";
  struct Case {
    const char* label;
    std::string text;
    const char* context;
    int line;
  };
  const Case cases[] = {
      {"the body opens on the DO line", "do $$\nbegin\n  raise 'x';\nend $$", kBlock, 3},
      {"a comment with a dollar before it",
       "-- costs $5\n/* $a$ */\ndo language plpgsql $body$\nbegin\n  raise 'x';\nend $body$",
       kBlock, 5},
      {"the block's frame comes last", "do $$\nbegin\n  perform f();\nend $$",
       "PL/pgSQL function f() line 9 at RAISE\nSQL statement \"SELECT f()\"\n"
       "PL/pgSQL function inline_code_block line 3 at PERFORM",
       3},
      {"a function's frame alone", "do $$ begin perform f(); end $$",
       "PL/pgSQL function f() line 9 at RAISE", 0},
      {"no context", "do $$ begin end $$", nullptr, 0},
      {"no body", "select 1", kBlock, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(LineOfBlockContext(c.text, c.context), c.line) << c.label;
}

}  // namespace
}  // namespace korvex::db
