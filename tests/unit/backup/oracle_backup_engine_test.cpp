// The Oracle side of the backup without a server: the statements it sends, byte for byte, and the
// file map it builds from the rows they answer (a session that answers rows for those statements
// stands in for the server), the service name, the versions and the running-instance check.
#include "backup/oracle/oracle_backup_engine.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "../../support/scoped_environment.h"
#include "backup/db_information.h"
#include "oracle_server.h"
#include "platform/errors.h"

namespace korvex {
namespace {

using test::AnsweringSession;
using test::OracleServerFixture;
using test::Rows;

// AnsweringSession finds its rows by the exact text of a statement, and these texts keep their
// line ends as they are, including the bare \r in the home query. That query cuts the spfile path
// before its second slash from the end: /srv/ora/dbs/spfileXE.ora gives /srv/ora. The numbers 0 to
// 4 in the files query become the group at the end of each file map line.
TEST(OracleBackupStatements, AreTheProgramsOwnTexts) {
  struct Case {
    const char* label;
    std::string actual;
    std::string expected;
  } cases[] = {
      {"files", kOracleFilesQuery,
       "select name, 0 group_file  from sys.v_$datafile\r\nunion all\r\nselect member, 1 "
       "group_file   from sys.v_$logfile\r\nunion all\r\nselect name, 2 group_file  from "
       "sys.v_$controlfile\r\nunion all\r\nselect name, 3 group_file  from "
       "sys.v_$tempfile\r\nunion all\r\nselect a.value, 4 group_file  from v$parameter2 a where "
       "a.name = 'spfile'"},
      {"information", kOracleInformationQuery,
       "select case when pcv.product like '% Express Edition %'\r\n            then 1 else 0 end "
       "is_express,\r\n            pcv.version,\r\n        SYS_CONTEXT ( 'userenv', 'HOST' )  "
       "host,\r\n        SYS_CONTEXT ( 'userenv', 'DB_NAME' ) db_name\r\nfrom "
       "product_component_version pcv\r\nwhere pcv.product like 'Oracle Database%'"},
      // Linux paths: "/" separators, letter case kept.
      {"home", kOracleHomeQuery,
       "select substr(value, 1, instr(value, '/', -1, 2)-1) ora_home \rfrom v$parameter v \rwhere "
       "v.NAME = 'spfile'"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.actual, c.expected) << c.label;
}

TEST(OracleBackupInformation, FileMapIsBuiltFromTheServersRows) {
  OracleServerFixture server;
  OracleBackupEngine engine;
  // The constructor does all the work: it sends the three queries, fills the fields from the rows
  // and builds the file map, so any refusal surfaces as an exception from this line.
  TcLiveDBInformation information(server.session, engine);
  EXPECT_EQ(
      server.session.sent,
      (std::vector<std::string>{kOracleFilesQuery, kOracleInformationQuery, kOracleHomeQuery}));
  // The fixture's session starts out connected, so this shows that the constructor closes it once
  // the rows are read.
  EXPECT_FALSE(server.session.Connected());
  EXPECT_EQ(information.SID, "XE");
  EXPECT_TRUE(information.IsXE);
  EXPECT_EQ(information.Version, "10.2.0.1.0");
  EXPECT_EQ(information.Host, "dbhost");
  EXPECT_EQ(information.OracleHome, server.home);
  // The fixture's row for users.dbf ends in a blank, and the map and the path below must come out
  // without it. Parameter files are listed with a folder ending in a slash, the other groups
  // without one.
  const std::string& o = server.oradata;
  const std::string dbs = server.home + "/dbs";
  // No password file in dbs: none is listed.
  EXPECT_EQ(information.FileMap,
            (std::vector<std::string>{"system.dbf=" + o + ",0", "users.dbf=" + o + ",0",
                                      "redo01.log=" + server.folder.Path() + "/flash/XE,1",
                                      "control.dbf=" + o + ",2", "temp.dbf=" + o + ",3",
                                      "initXE.ora=" + dbs + "/,4", "spfileXE.ora=" + dbs + "/,4"}));
  // Same order as FileMap, entry for entry. The slash that ends the dbs folder in the map must not
  // be doubled in the full path.
  EXPECT_EQ(information.FilePaths,
            (std::vector<std::string>{
                o + "/system.dbf", o + "/users.dbf", server.folder.Path() + "/flash/XE/redo01.log",
                o + "/control.dbf", o + "/temp.dbf", dbs + "/initXE.ora", dbs + "/spfileXE.ora"}));

  server.folder.Write("product/10.2.0/server/dbs/orapwXE", "password file");
  // The tree is read again on the same object and the lists are rebuilt. Five database files take
  // places 0 to 4 and initXE.ora place 5, so the password file comes at 6, where spfileXE.ora
  // stood before; merely appending it would leave the old entry there.
  information.ReadTree();
  EXPECT_EQ(information.FileMap[6], "orapwXE=" + dbs + "/,4");
}

TEST(OracleBackupInformation, AServerWithoutServerParameterFileTakesTheEnvironmentsHome) {
  OracleServerFixture server;
  // The last row of the files query is the spfile. Its value becomes NULL, as does the home, which
  // is cut from that same path.
  server.session.answers[kOracleFilesQuery].rows.back()[0].reset();
  server.session.answers[kOracleHomeQuery].rows[0][0].reset();
  // Must be set before the information is built, since the constructor falls back to this
  // variable. The trailing slash has to be dropped, or the home would not equal server.home.
  test::ScopedEnvironment oracle_home("ORACLE_HOME", server.home + "/");
  OracleBackupEngine engine;
  TcLiveDBInformation information(server.session, engine);
  EXPECT_EQ(information.OracleHome, server.home);
  // As the last entry, initXE.ora shows that no line was made from the NULL spfile row.
  EXPECT_EQ(information.FileMap.back(), "initXE.ora=" + server.home + "/dbs/,4");
}

TEST(OracleBackupInformation, RowsTheProgramCannotPlaceAreRefusedWithTheirText) {
  struct Case {
    const char* label;
    // Spoils one answer of a fresh fixture before the information is read, so each refusal has a
    // single cause.
    std::function<void(AnsweringSession&)> change;
    std::string message;
  } cases[] = {
      {"a file group beyond 4",
       [](AnsweringSession& s) { s.answers[kOracleFilesQuery].rows[0][1] = "5"; },
       "Файли даного типу не підтримуються\r\n"},
      {"no row for the home", [](AnsweringSession& s) { s.answers[kOracleHomeQuery].rows.clear(); },
       "Запит на отримання директорії Оракл змінено таким чином, \r\nщо не повертає ні одного "
       "запису"},
      {"the home's column renamed",
       [](AnsweringSession& s) { s.answers[kOracleHomeQuery].columns[0] = "HOME"; },
       "В запиті на отримання директорії Оракл змінено назву поля\r\n"},
      {"no row of information",
       [](AnsweringSession& s) { s.answers[kOracleInformationQuery].rows.clear(); },
       "Запит інформації про сервер БД не повернув рядка"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    OracleServerFixture server;
    c.change(server.session);
    OracleBackupEngine engine;
    try {
      TcLiveDBInformation information(server.session, engine);
      ADD_FAILURE() << "accepted";
    } catch (const Error& error) {
      EXPECT_EQ(error.what(), c.message);
    }
  }

  // The archive knows a file by its name without the folder, so two files called users.dbf would
  // collide. The second one really exists on disk, which keeps this refusal apart from that of an
  // unreadable file. The message names the paths in the order of the rows.
  OracleServerFixture twins;
  twins.folder.Write("flash/XE/users.dbf", "other blocks");
  twins.session.answers[kOracleFilesQuery].rows.push_back(
      {twins.folder.Path() + "/flash/XE/users.dbf", "0"});
  try {
    OracleBackupEngine engine;
    TcLiveDBInformation information(twins.session, engine);
    ADD_FAILURE() << "two files of one name were accepted";
  } catch (const Error& error) {
    EXPECT_EQ(error.what(),
              "Файли " + twins.oradata + "/users.dbf і " + twins.folder.Path() +
                  "/flash/XE/users.dbf мають однакове ім'я: в архіві їх не розрізнити");
  }

  OracleServerFixture missing;
  std::filesystem::remove(missing.oradata + "/users.dbf");
  OracleBackupEngine engine;
  try {
    TcLiveDBInformation information(missing.session, engine);
    ADD_FAILURE() << "a data file that cannot be read was accepted";
  } catch (const Error& error) {
    // Only the beginning is compared, because the reason that follows the colon comes from the
    // system; find answering 0 means the message starts with this text.
    EXPECT_EQ(
        std::string(error.what()).find("Не вдалося прочитати " + missing.oradata + "/users.dbf: "),
        0u)
        << error.what();
  }
}

TEST(OracleBackupEngineRules, ServiceVersionsAndTheExpressEditionHome) {
  std::unique_ptr<BackupEngine> engine = CreateBackupEngine("Oracle", "SERVER");
  EXPECT_EQ(engine->DefaultServiceName("XE"), "OracleServiceXE");
  // Its archives go back file by file; its home is the server's software, never pruned.
  EXPECT_TRUE(engine->CanRestore());
  EXPECT_FALSE(engine->OwnsHome());
  EXPECT_TRUE(CreateBackupEngine("postgresql", "SERVER")->CanRestore());
  EXPECT_TRUE(CreateBackupEngine("postgresql", "SERVER")->OwnsHome());
  EXPECT_THROW(engine->DefaultServiceName(""), Error);
  // Any release of major 10 passes, and 9 and 11 do not. A version whose major is not a number is
  // answered with false rather than an exception.
  struct Case {
    const char* version;
    bool supported;
  } versions[] = {{"10.2.0.1.0", true}, {"10.1.0.5.0", true}, {"9.2.0.1", false},
                  {"11.2.0.1", false},  {"", false},          {"x.1", false}};
  for (const Case& c : versions) {
    // Unlike in the PostgreSQL engine, the express flag makes no difference here.
    EXPECT_EQ(engine->IsVersionSupported(c.version, true), c.supported) << c.version;
    EXPECT_EQ(engine->IsVersionSupported(c.version, false), c.supported) << c.version;
  }
  // With the server stopped there is no session to ask, so the SID and version come from
  // recognising the express home. Another home gets neither, even though its path contains 10.2.0.
  EXPECT_EQ(engine->StoppedIdentity(kOracleXeHome, "10"), "XE");
  EXPECT_EQ(engine->StoppedVersion(kOracleXeHome), "10.0.0.1");
  EXPECT_EQ(engine->StoppedIdentity("/u01/app/oracle/product/10.2.0/db_1", "10"), "");
  EXPECT_EQ(engine->StoppedVersion("/u01/app/oracle/product/10.2.0/db_1"), "");
  // The match is on the bare name with the SID in it; the same file written with its dbs folder is
  // not accepted.
  for (const char* name : {"initXE.ora", "spfileXE.ora", "orapwXE"})
    EXPECT_TRUE(engine->IsOutsideConfigName(name)) << name;
  for (const char* name : {"system.dbf", "dbs/initXE.ora", "redo01.log"})
    EXPECT_FALSE(engine->IsOutsideConfigName(name)) << name;
  EXPECT_FALSE(engine->IsLinkName("dbs"));
}

// A process running the home's bin/oracle holds the files, whatever its service says.
TEST(OracleBackupEngineRules, ARunningInstanceProcessHoldsTheHome) {
  test::TempFolder folder;
  const std::string home = folder.Path() + "/server";
  std::filesystem::create_directories(home + "/bin");
  // A copy of sleep under the oracle name gives a real process whose executable lies in the home.
  // The file alone, with nothing running it, must not count as held.
  std::filesystem::copy_file("/bin/sleep", home + "/bin/oracle");
  OracleBackupEngine engine;
  std::string reason;
  EXPECT_FALSE(engine.IsHeld(home));
  EXPECT_TRUE(engine.IsShutDown(home, "10", reason));

  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The process title differs from the path of the program, so the check cannot rely on the
    // title. The 30 seconds bound how long the child lives if the test stops early.
    execl((home + "/bin/oracle").c_str(), "ora_pmon_XE", "30", nullptr);
    // Reached only if exec fails: the child must leave at once, without running the rest of the
    // test or the destructor of the temporary folder.
    _exit(127);
  }
  bool held = false;
  // Until exec is done the child still runs the test's own image, so the check is repeated, for
  // about two seconds at most (200 times 10 ms).
  for (int i = 0; i < 200 && !held; ++i) {
    held = engine.IsHeld(home);
    if (!held)
      usleep(10000);
  }
  EXPECT_TRUE(held);
  EXPECT_FALSE(engine.IsShutDown(home, "10", reason));
  EXPECT_EQ(reason, "процес сервера Oracle " + home + "/bin/oracle ще працює");
  kill(pid, SIGKILL);
  // Reaping the child guarantees that it has ended before the last check; kill alone returns
  // without waiting for that.
  waitpid(pid, nullptr, 0);
  EXPECT_FALSE(engine.IsHeld(home));
}

}  // namespace
}  // namespace korvex
