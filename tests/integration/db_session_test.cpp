// The PostgreSQL session on a real server: the Oracle-style transaction model, transaction
// statements in the text, logon failures and their numbers, variables, LOBs, notices and break.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "../support/pg_test.h"
#include "db/dialect.h"
#include "db/engines.h"
#include "db/session.h"

namespace korvex::db {
namespace {

using test::TestDatabase;

class SessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    database_.Admin("create table items (id int primary key, name text)");
    database_.Admin("alter table items owner to \"" + database_.Role() + "\"");
  }

  Session& session() { return database_.GetSession(); }

  // The ids another session sees: what has been committed.
  std::string Committed() {
    return database_
        .AdminValue(
            "select coalesce(string_agg(id::text, ',' order by id), '') "
            "from items")
        .value_or("");
  }
  // The ids the test's session sees, its uncommitted work included.
  std::string Seen() {
    return session()
        .Execute("select coalesce(string_agg(id::text, ',' order by id), '') as ids from items")
        .rows.at(0)
        .at(0)
        .value_or("");
  }
  void Insert(int id) {
    session().Execute("insert into items values (" + std::to_string(id) + ", 'x')");
  }

  TestDatabase database_;
};

TEST_F(SessionTest, AFailedStatementIsUndoneAloneAndTheFollowingOnesRun) {
  Insert(1);
  try {
    Insert(1);
    FAIL() << "a duplicate key must fail";
  } catch (const DatabaseError& error) {
    EXPECT_EQ(error.Number(), 1);
    EXPECT_EQ(error.EngineCode(), "23505");
    EXPECT_EQ(error.Statement(), "insert into items values (1, 'x')");
    EXPECT_EQ(std::string(error.what()),
              "ERROR:  duplicate key value violates unique constraint \"items_pkey\"\n"
              "DETAIL:  Key (id)=(1) already exists.");
  }
  Insert(2);
  try {
    session().Execute("insert into missing_table values (1)");
    FAIL() << "a missing table must fail";
  } catch (const DatabaseError& error) {
    EXPECT_EQ(error.Number(), 942);
    EXPECT_EQ(error.EngineCode(), "42P01");
    EXPECT_NE(std::string(error.what()).find("LINE 1: insert into missing_table"),
              std::string::npos);
  }
  // A failure inside a DO block is undone with everything the block did.
  EXPECT_THROW(session().Execute("do $$ begin insert into items values (9, 'x'); "
                                 "perform 1 / 0; end $$"),
               DatabaseError);
  Insert(3);
  EXPECT_EQ(Seen(), "1,2,3");
  EXPECT_EQ(Committed(), "");
  session().Commit();
  EXPECT_EQ(Committed(), "1,2,3");
}

// A script may drop the session's prepared statements (DEALLOCATE ALL, also as dynamic SQL inside
// a block): the statements after it, in batches too, are still guarded one by one, and a failing
// one is undone alone rather than breaking the transaction.
TEST_F(SessionTest, StatementsStayGuardedAfterAScriptDropsPreparedStatements) {
  for (const char* drop : {"deallocate all", "do $$ begin execute 'deallocate all'; end $$"}) {
    SCOPED_TRACE(drop);
    Insert(1);
    session().Execute(drop);
    const std::vector<BatchOutcome> outcomes = session().ExecuteBatch(
        {"insert into items values (2, 'x')", "insert into items values (1, 'x')",
         "insert into items values (3, 'x')"});
    ASSERT_EQ(outcomes.size(), 2u);
    EXPECT_FALSE(outcomes[0].error.has_value());
    ASSERT_TRUE(outcomes[1].error.has_value());
    EXPECT_EQ(outcomes[1].error->EngineCode(), "23505");
    EXPECT_EQ(session()
                  .ExecuteBatch(
                      {"insert into items values (3, 'x')", "insert into items values (4, 'x')"})
                  .size(),
              2u);
    Insert(5);
    EXPECT_EQ(Seen(), "1,2,3,4,5");
    session().Rollback();
  }
}

TEST_F(SessionTest, RollbackUndoesTheUncommittedWorkOnly) {
  // With no transaction open both do nothing.
  session().Commit();
  session().Rollback();
  Insert(1);
  session().Commit();
  Insert(2);
  Insert(3);
  session().Rollback();
  EXPECT_EQ(Seen(), "1");
  EXPECT_EQ(Committed(), "1");
  // The next statement opens a new transaction.
  Insert(4);
  session().Commit();
  EXPECT_EQ(Committed(), "1,4");
}

TEST_F(SessionTest, ACommitThatFailsRaisesAndKeepsNothing) {
  database_.Admin(
      "alter table items add constraint items_name unique (name) "
      "deferrable initially deferred");
  Insert(1);
  Insert(2);  // the same name: only the commit checks it
  for (const char* how : {"Commit()", "commit"}) {
    try {
      if (std::string_view(how) == "commit") {
        Insert(3);
        Insert(4);
        session().Execute(how);
      } else {
        session().Commit();
      }
      ADD_FAILURE() << how << " must fail";
    } catch (const DatabaseError& error) {
      EXPECT_EQ(error.EngineCode(), "23505") << how;
    }
    EXPECT_EQ(Committed(), "") << how;
    EXPECT_EQ(Seen(), "") << how;
  }
}

TEST_F(SessionTest, TransactionStatementsActAsCommitRollbackOrNothing) {
  struct Case {
    const char* statement;
    bool seen_after;       // the session still sees its row after the statement
    bool committed_after;  // the row outlives a final Rollback()
  };
  const Case cases[] = {
      {"commit", true, true},
      {"COMMIT;", true, true},
      {"  -- done\n  Commit Work ;", true, true},
      {"end transaction", true, true},
      {"commit and chain", true, true},
      {"rollback", false, false},
      {"ROLLBACK TRANSACTION", false, false},
      {"/* undo */ abort", false, false},
      {"begin", true, false},
      {"start transaction", true, false},
      {"BEGIN WORK;", true, false},
  };
  int id = 0;
  for (const Case& c : cases) {
    ++id;
    database_.Admin("delete from items");
    Insert(id);
    ExecResult result = session().Execute(c.statement);
    EXPECT_EQ(Seen(), c.seen_after ? std::to_string(id) : "") << c.statement;
    session().Rollback();
    EXPECT_EQ(Committed(), c.committed_after ? std::to_string(id) : "") << c.statement;
    EXPECT_FALSE(result.command_tag.empty()) << c.statement;
  }
}

TEST_F(SessionTest, BeginWithOptionsOpensTheTransactionWithThem) {
  session().Commit();
  session().Execute("begin isolation level serializable");
  EXPECT_EQ(session().Execute("show transaction_isolation").rows.at(0).at(0), "serializable");
  session().Rollback();
  EXPECT_EQ(session().Execute("show transaction_isolation").rows.at(0).at(0), "read committed");
  // Once work has begun it is too late for them, as in PostgreSQL; the work stays.
  Insert(1);
  EXPECT_THROW(session().Execute("begin isolation level serializable"), DatabaseError);
  session().Commit();
  EXPECT_EQ(Committed(), "1");
}

TEST_F(SessionTest, UserSavepointsWorkAndAFailedOneLeavesTheTransactionUsable) {
  session().Execute("savepoint a");
  Insert(1);
  session().Execute("savepoint b");
  Insert(2);
  session().Execute("rollback to savepoint b");
  EXPECT_EQ(Seen(), "1");
  EXPECT_THROW(session().Execute("rollback to nowhere"), DatabaseError);
  EXPECT_THROW(session().Execute("release nowhere"), DatabaseError);
  Insert(3);
  session().Execute("release a");
  session().Commit();
  EXPECT_EQ(Committed(), "1,3");
}

TEST_F(SessionTest, DisconnectRollsBackOrCommitsAsConfigured) {
  for (bool rollback : {true, false}) {
    database_.Admin("delete from items");
    std::unique_ptr<Session> other = database_.NewSession();
    other->SetRollbackOnDisconnect(rollback);
    other->Connect();
    other->Execute("insert into items values (7, 'x')");
    other->Disconnect();
    EXPECT_FALSE(other->Connected());
    EXPECT_EQ(Committed(), rollback ? "" : "7") << "RollbackOnDisconnect " << rollback;
  }
}

TEST_F(SessionTest, ALostConnectionIsReportedAndAReconnectWorks) {
  Insert(1);
  database_.Admin(
      "select pg_terminate_backend(pid, 10000) from pg_stat_activity where usename = '" +
      database_.Role() + "'");
  EXPECT_THROW(Insert(2), DatabaseError);
  EXPECT_FALSE(session().Connected());
  try {
    Insert(2);
    FAIL() << "a disconnected session must refuse statements";
  } catch (const DatabaseError& error) {
    EXPECT_EQ(error.Number(), 3114);
  }
  session().Connect();
  Insert(2);
  session().Commit();
  EXPECT_EQ(Committed(), "2");
}

TEST_F(SessionTest, AFailingAfterLogOnLeavesTheSessionDisconnected) {
  std::unique_ptr<Session> other = database_.NewSession();
  other->AfterLogOn = [](Session& connected) { connected.Execute("select * from missing_table"); };
  try {
    other->Connect();
    FAIL() << "the after-logon error must reach the caller";
  } catch (const DatabaseError& error) {
    EXPECT_EQ(error.Number(), 942);
  }
  EXPECT_FALSE(other->Connected());
}

// The program's own statements, which the session may send together, act as the same statements
// run one by one: the same results, the same failure raised, and the same state afterwards (a
// statement that changes a fixed setting is refused as it is alone, the one before it kept).
TEST_F(SessionTest, OwnStatementsActAsTheSameStatementsRunOneByOne) {
  const auto run = [](Session& session, const std::vector<std::string>& statements, bool together) {
    std::string outcome;
    try {
      std::vector<ExecResult> results;
      if (together) {
        results = session.ExecuteOwn(statements);
      } else {
        for (const std::string& statement : statements)
          results.push_back(session.Execute(statement));
      }
      for (const ExecResult& result : results)
        outcome += result.command_tag + "=" + result.FirstValue("a").value_or("-") + " ";
    } catch (const DatabaseError& error) {
      outcome += std::string("raised ") + error.what() + " [" + std::to_string(error.Number()) +
                 " " + error.EngineCode() + "] in " + error.Statement();
    }
    for (const char* probe :
         {"show datestyle", "show standard_conforming_strings",
          "select coalesce(string_agg(id::text, ',' order by id), '') from own_rows"}) {
      outcome += "; " + session.Execute(probe).rows.at(0).at(0).value_or("<null>");
    }
    session.Rollback();
    return outcome;
  };
  struct Case {
    const char* label;
    std::vector<std::string> statements;
  };
  const Case cases[] = {
      {"all run",
       {"set datestyle to 'SQL, DMY'", "select 1 as a", "insert into own_rows values (1)"}},
      {"the second fails",
       {"insert into own_rows values (2)", "select 1 / 0 as a", "insert into own_rows values (3)"}},
      {"the first fails", {"select * from missing_table", "insert into own_rows values (4)"}},
      {"the last fails", {"set datestyle to 'ISO, YMD'", "select pg_sleep(-1) || x as a"}},
      {"a fixed setting changed",
       {"set datestyle to 'Postgres, MDY'",
        "select set_config('standard_conforming_strings', 'off', false) as a",
        "insert into own_rows values (5)"}},
  };
  std::unique_ptr<Session> alone = database_.NewSession();
  alone->Connect();
  for (Session* each : {&session(), alone.get()}) {
    each->Execute("create temporary table own_rows (id int)");
    each->Commit();
  }
  for (const Case& c : cases) {
    const std::string expected = run(*alone, c.statements, false);
    EXPECT_EQ(run(session(), c.statements, true), expected) << c.label;
    EXPECT_TRUE(session().Connected()) << c.label;
  }
}

TEST(SessionLogon, FailuresCarryNumbersThatTellThemApart) {
  TestDatabase database(TestDatabase::Options{.connect = false});
  const test::PgCluster& cluster = database.Cluster();
  struct Case {
    const char* label;
    std::string user;
    std::string password;
    std::string logon_database;
    int number;
    std::string sqlstate;
  };
  const Case cases[] = {
      {"wrong password", database.Role(), "Wrong-Pa55", database.ConnInfo(), 1017, "28P01"},
      {"no such role over TCP", "no_such_role_kvx", "Wrong-Pa55",
       "host=127.0.0.1 port=" + cluster.port + " dbname=" + database.Name(), 1017, "28P01"},
      {"no such database", database.Role(), database.Password(), cluster.ConnInfo("no_such_db"),
       12154, "3D000"},
      {"no server on that socket", database.Role(), database.Password(),
       "host=" + cluster.host + " port=1 dbname=x", 12541, ""},
      {"no server on that port", database.Role(), database.Password(),
       "host=127.0.0.1 port=1 dbname=x", 12541, ""},
      {"malformed URI", database.Role(), "Wrong-Pa55", "postgresql://u:%zzWrong-Pa55@localhost/d",
       12154, ""},
  };
  for (const Case& c : cases) {
    std::unique_ptr<Session> session = CreateSession(kPostgresEngine);
    session->SetLogonUsername(c.user);
    session->SetLogonPassword(c.password);
    session->SetLogonDatabase(c.logon_database);
    try {
      session->Connect();
      ADD_FAILURE() << c.label << ": logon succeeded";
    } catch (const DatabaseError& error) {
      EXPECT_EQ(error.Number(), c.number) << c.label << ": " << error.what();
      EXPECT_EQ(error.EngineCode(), c.sqlstate) << c.label;
      EXPECT_EQ(std::string(error.what()).find("Pa55"), std::string::npos) << error.what();
      EXPECT_EQ(std::string(error.what()).find("LOCATION"), std::string::npos) << error.what();
    }
    EXPECT_FALSE(session->Connected()) << c.label;
  }
}

TEST(SessionLogon, ConnectTimeoutEndsALogonThatGetsNoAnswer) {
  // A listening socket that never answers: the kernel accepts the connection, nobody replies.
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), length), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);

  std::unique_ptr<Session> session = CreateSession(kPostgresEngine);
  session->SetLogonUsername("nobody");
  session->SetLogonDatabase("host=127.0.0.1 port=" + std::to_string(ntohs(address.sin_port)) +
                            " dbname=x connect_timeout=1");
  try {
    session->Connect();
    ADD_FAILURE() << "a logon without an answer must fail";
  } catch (const DatabaseError& error) {
    EXPECT_EQ(error.Number(), 12541);
    EXPECT_NE(std::string(error.what()).find("Час очікування з'єднання з базою даних вичерпано"),
              std::string::npos)
        << error.what();
  }
  EXPECT_FALSE(session->Connected());
  close(listener);
}

TEST(SessionLogon, EmptyLogonDatabaseTakesLibpqDefaults) {
  TestDatabase database(TestDatabase::Options{.connect = false});
  test::ScopedPgEnvironment environment(database.Cluster(), database.Name());
  std::unique_ptr<Session> session = CreateSession(kPostgresEngine);
  session->SetLogonUsername(database.Role());
  session->SetLogonPassword(database.Password());
  session->Connect();
  ExecResult result = session->Execute(
      "select current_database(), current_user, current_setting('application_name')");
  EXPECT_EQ(result.rows.at(0), (Row{database.Name(), database.Role(), "korvex"}));
}

TEST_F(SessionTest, VariablesBecomeParametersAndResultColumnsComeBack) {
  Variables variables;
  variables.Declare("a").value = "41";
  variables.Declare("B").value = "it's";
  variables.Declare("answer").value = "before";
  variables.Declare("untouched").value = "kept";
  variables.Declare("nothing");
  ExecResult result = session().Execute(
      "select ':a' as quoted, $$:a$$ as dollar, \":a\".x as ident, :a::int + 1 as answer, "
      "/* :zz */ :b || :A || :b as twice, :nothing::text is null as null_in -- :zz\n"
      "from (select 1 as x) \":a\"",
      &variables);
  EXPECT_EQ(result.columns,
            (std::vector<std::string>{"quoted", "dollar", "ident", "answer", "twice", "null_in"}));
  EXPECT_EQ(result.rows.at(0), (Row{":a", ":a", "1", "42", "it's41it's", "t"}));
  EXPECT_EQ(variables.Get("answer"), "42");
  EXPECT_EQ(variables.Get("untouched"), "kept");

  // Without rows a result column's variable comes back null.
  session().Execute("select 1 as answer where false", &variables);
  EXPECT_EQ(variables.Get("answer"), std::nullopt);
}

TEST_F(SessionTest, VariableErrorsAreClear) {
  Variables variables;
  variables.Declare("a").value = "1";
  try {
    session().Execute("select :a, :Missing", &variables);
    FAIL() << "an undeclared variable must fail";
  } catch (const DatabaseError& error) {
    EXPECT_EQ(error.Number(), 1008);
    EXPECT_NE(std::string(error.what()).find(":Missing"), std::string::npos) << error.what();
  }
  variables.Declare("nul").value = std::string("a\0b", 3);
  EXPECT_THROW(session().Execute("select :nul", &variables), DatabaseError);
  // Without variables the text goes to the server unchanged.
  EXPECT_EQ(session().Execute("select ':x' as v").rows.at(0).at(0), ":x");
  try {
    session().Execute("select :x");
    FAIL() << "the server must see the colon";
  } catch (const DatabaseError& error) {
    EXPECT_EQ(error.EngineCode(), "42601");
  }
  // The transaction survived all of it.
  Insert(1);
  session().Commit();
  EXPECT_EQ(Committed(), "1");
}

TEST_F(SessionTest, LobsBindAsByteaAndText) {
  database_.Admin("create table docs (id int, b bytea, c text)");
  database_.Admin("alter table docs owner to \"" + database_.Role() + "\"");
  database_.Admin("insert into docs values (1, null, null)");
  std::string bytes("\x00\x01\xff'\\x", 6);
  std::string text = "Звіт: 'quoted' \\ and $$";

  std::shared_ptr<TempLob> blob = session().CreateTemporaryLob(LobKind::Blob);
  blob->Write(bytes.substr(0, 3));
  blob->Write(bytes.substr(3));
  EXPECT_EQ(blob->Size(), bytes.size());
  std::shared_ptr<TempLob> clob = session().CreateTemporaryLob(LobKind::Clob);
  clob->Write(text);
  std::shared_ptr<TempLob> empty = session().CreateTemporaryLob(LobKind::Blob);

  const Dialect& dialect = session().GetDialect();
  struct Case {
    const char* column;
    std::shared_ptr<TempLob> lob;
    const char* expected_hex;
  };
  const Case cases[] = {
      {"b", blob, "0001ff275c78"},
      {"c", clob, nullptr},
      {"b", empty, ""},
  };
  for (const Case& c : cases) {
    Variables variables;
    variables.BindLob("blob_field", c.lob);
    variables.Declare("id").value = "1";
    ExecResult result =
        session().Execute(dialect.BlobUpdateStatement("docs", c.column, "id = :id"), &variables);
    EXPECT_EQ(result.rows_affected, 1);
    session().Commit();
    if (c.expected_hex != nullptr) {
      EXPECT_EQ(database_.AdminValue("select encode(b, 'hex') from docs"), c.expected_hex);
    } else {
      EXPECT_EQ(database_.AdminValue("select c from docs"), text);
    }
  }
}

// A BLOB of several chunks reaches the column byte for byte; a statement that fails with one bound
// leaves the transaction usable; and no large object outlives its LOB, committed or not.
TEST_F(SessionTest, ABlobOfManyChunksStreamsToTheServerAndLeavesNoObjectBehind) {
  database_.Admin("create table docs (id int, b bytea)");
  database_.Admin("alter table docs owner to \"" + database_.Role() + "\"");
  database_.Admin("insert into docs values (1, null)");
  std::string bytes;
  for (size_t i = 0; bytes.size() < (3u << 20) + 5; ++i)
    bytes += static_cast<char>((i * 7919) >> 3);
  const Dialect& dialect = session().GetDialect();
  const auto update = [&](const std::string& condition) {
    std::shared_ptr<TempLob> blob = session().CreateTemporaryLob(LobKind::Blob);
    for (size_t at = 0; at < bytes.size(); at += 100000)
      blob->Write(std::string_view(bytes).substr(at, 100000));
    EXPECT_EQ(blob->Size(), bytes.size());
    Variables variables;
    variables.BindLob("blob_field", blob);
    return session().Execute(dialect.BlobUpdateStatement("docs", "b", condition), &variables);
  };
  EXPECT_THROW(update("id = 1 / 0"), DatabaseError);
  EXPECT_EQ(update("id = 1").rows_affected, 1);
  session().Commit();
  EXPECT_EQ(database_.AdminValue("select length(b) from docs"), std::to_string(bytes.size()));
  std::string hex;
  for (unsigned char c : bytes) {
    hex += "0123456789abcdef"[c >> 4];
    hex += "0123456789abcdef"[c & 15];
  }
  EXPECT_EQ(database_.AdminValue("select md5(b) from docs"),
            database_.AdminValue("select md5(decode('" + hex + "', 'hex'))"));
  EXPECT_EQ(database_.AdminValue("select count(*) from pg_largeobject_metadata"), "0");
}

// The installer's server process ends while a BLOB streams to it: the next chunk raises the lost
// connection, the LOB cannot be bound on a later connection, and nothing of the stream stays.
TEST_F(SessionTest, ABlobStreamThatLosesItsConnectionRaisesAndLeavesNothing) {
  database_.Admin("create table docs (id int, b bytea)");
  database_.Admin("alter table docs owner to \"" + database_.Role() + "\"");
  database_.Admin("insert into docs values (1, null)");
  Insert(1);
  const std::string chunk(1 << 20, 'k');
  std::shared_ptr<TempLob> blob = session().CreateTemporaryLob(LobKind::Blob);
  blob->Write(chunk);  // the first chunk reaches the server
  database_.Admin(
      "select pg_terminate_backend(pid, 10000) from pg_stat_activity where usename = '" +
      database_.Role() + "'");
  try {
    blob->Write(chunk);
    FAIL() << "a chunk sent on a lost connection must raise";
  } catch (const DatabaseError& error) {
    EXPECT_NE(std::string(error.what()).find("terminating connection due to administrator command"),
              std::string::npos)
        << error.what();
  }
  EXPECT_FALSE(session().Connected());

  session().Connect();
  Variables variables;
  variables.BindLob("blob_field", blob);
  EXPECT_THROW(session().Execute(session().GetDialect().BlobUpdateStatement("docs", "b", "id = 1"),
                                 &variables),
               DatabaseError);
  blob.reset();
  session().Commit();
  EXPECT_EQ(Committed(), "");
  EXPECT_EQ(database_.AdminValue("select count(*) from docs where b is null"), "1");
  EXPECT_EQ(database_.AdminValue("select count(*) from pg_largeobject_metadata"), "0");
}

TEST_F(SessionTest, NoticesBelongToTheirStatement) {
  ExecResult result =
      session().Execute("do $$ begin raise notice 'first %', 1; raise warning 'second'; end $$");
  EXPECT_EQ(result.command_tag, "DO");
  EXPECT_EQ(result.notices, (std::vector<std::string>{"first 1", "second"}));
  EXPECT_THROW(session().Execute("do $$ begin raise notice 'lost'; perform 1 / 0; end $$"),
               DatabaseError);
  EXPECT_TRUE(session().Execute("select 1").notices.empty());
}

TEST_F(SessionTest, BreakCancelsARunningStatementFromAnotherThread) {
  // Harmless while nothing runs.
  session().BreakExecution();
  Insert(1);
  std::atomic<bool> done{false};
  // The break may reach the server before the statement does; it is repeated until it lands.
  std::thread breaker([&] {
    while (!done) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      session().BreakExecution();
    }
  });
  try {
    session().Execute("select pg_sleep(60)");
    ADD_FAILURE() << "the sleep must be cancelled";
  } catch (const DatabaseError& error) {
    EXPECT_EQ(error.Number(), 1013);
    EXPECT_EQ(error.EngineCode(), "57014");
  }
  done = true;
  breaker.join();
  Insert(2);
  session().Commit();
  EXPECT_EQ(Committed(), "1,2");
}

TEST_F(SessionTest, CopyStreamsAreRefusedWithoutHarmingTheConnection) {
  for (const char* statement :
       {"copy items from stdin", "COPY \"items\" (id) FROM STDIN", "copy (select 1) to stdout"}) {
    EXPECT_THROW(session().Execute(statement), DatabaseError) << statement;
  }
  Insert(1);
  session().Commit();
  EXPECT_EQ(Committed(), "1");
}

// What the session refuses by itself is said in Ukrainian; what the server says is kept as it is.
TEST_F(SessionTest, TheSessionsOwnRefusalsAreUkrainianTheServersTextIsKept) {
  Variables variables;
  variables.Declare("a").value = "1";
  variables.Declare("nul").value = std::string("a\0b", 3);
  struct Case {
    const char* label;
    std::function<void()> run;
    std::string message;
  };
  const Case cases[] = {
      {"a COPY stream", [&] { session().Execute("copy items from stdin"); },
       "COPY FROM STDIN і COPY TO STDOUT не підтримуються: завантажуйте дані інструкціями INSERT "
       "або командою COPY з файлу на сервері"},
      {"an undeclared variable", [&] { session().Execute("select :a, :Missing", &variables); },
       "Змінну :Missing інструкції не оголошено"},
      {"a NUL in a text value", [&] { session().Execute("select :nul", &variables); },
       "Значення :nul містить символ NUL, неможливий у тексті"},
      {"another client_encoding", [&] { session().Execute("set client_encoding to 'LATIN1'"); },
       "Змінювати client_encoding заборонено: інсталятор сам визначає кодову сторінку кожного "
       "скрипту і завжди обмінюється з сервером текстом у UTF8"},
      {"standard_conforming_strings off",
       [&] { session().Execute("set standard_conforming_strings to off"); },
       "Вимикати standard_conforming_strings заборонено: зворотна скісна риска в літералі '...' "
       "тут лишається звичайним символом (для екранування пишіть E'...')"},
      {"the server's own message", [&] { session().Execute("select 1 / 0"); },
       "ERROR:  division by zero"},
      {"a logon database that does not parse",
       [&] {
         std::unique_ptr<Session> other = CreateSession(kPostgresEngine);
         other->SetLogonDatabase("host='unterminated");
         other->Connect();
       },
       "База даних для входу не є правильним рядком з'єднання: unterminated quoted string in "
       "connection info string"},
      {"a session that logged off",
       [&] {
         session().Disconnect();
         session().Execute("select 1");
       },
       "Немає з'єднання з базою даних"},
  };
  for (const Case& c : cases) {
    try {
      c.run();
      ADD_FAILURE() << c.label << ": no error";
    } catch (const DatabaseError& error) {
      EXPECT_EQ(std::string(error.what()), c.message) << c.label;
    }
  }
}

}  // namespace
}  // namespace korvex::db
