// An Oracle backup taken and put back without an Oracle server: the server's files are a tree in
// a temporary folder, its rows come from the stand-in session, and its service is driven by the
// registry's command lines (a state file and a journal of starts and stops). Every archived file
// goes back to its full path with its mode; nothing else, in the home or beside a data file, is
// ever touched.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../../support/backup_cluster.h"
#include "../../support/program_run.h"
#include "../../support/random_bytes.h"
#include "../../support/scoped_environment.h"
#include "backup/db_backup.h"
#include "backup/db_restore.h"
#include "oracle_server.h"
#include "shared/server_registry.h"

namespace korvex {
namespace {

using test::AnsweringSession;
using test::OracleServerFixture;
using test::ReadFile;
using test::RecordingAppParams;
using test::WriteFile;

class MainConnect : public IManageBaseConnect {
 public:
  explicit MainConnect(AnsweringSession& session) : session_(session) {}
  bool IsConnected() override { return session_.Connected(); }
  void Disconnect() override { session_.Disconnect(); }
  void Connect() override { session_.Connect(); }
  db::Session& GetSession() override { return session_; }
  std::string GetUserName() override { return "system"; }
  std::string GetPassword() override { return "manager"; }
  bool AskLogonParameters(std::string&, std::string&) override { return false; }

 private:
  AnsweringSession& session_;
};

// The engines' private sessions answer as the fixture's server does.
template <class Work>
class OnStandIn : public Work {
 public:
  OnStandIn(IManageBaseConnect& connect, IApplicationParams& sink, const AnsweringSession& server,
            bool reachable)
      : Work(nullptr, connect, sink, nullptr), server_(server), reachable_(reachable) {}

 protected:
  std::unique_ptr<db::Session> NewSession() override {
    auto session = std::make_unique<AnsweringSession>();
    session->answers = server_.answers;
    session->unreachable = !reachable_;
    session->Disconnect();
    return session;
  }

 private:
  const AnsweringSession& server_;
  bool reachable_;
};

unsigned ModeOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// The server of the fixture with its password file, some software in its home, and its service.
struct OracleHost {
  OracleServerFixture server;
  std::string registry = server.folder.File("registry.ini");
  std::string running = server.folder.File("service.running");
  std::string journal = server.folder.File("service.journal");
  std::string archive = server.folder.File("backup.bkp");
  test::ScopedEnvironment registry_environment{"KORVEX_REGISTRY", registry};
  MainConnect connect{server.session};
  RecordingAppParams sink;
  std::vector<std::string> archived;               // full paths of the files the backup holds
  std::unique_ptr<test::StartedProgram> instance;  // a process of the instance, when one runs

  OracleHost() {
    const std::string& o = server.oradata;
    // Large and random, so that a damaged byte of the archive lands in it and is not compressed
    // away.
    WriteFile(o + "/system.dbf", test::RandomBytes(400000, 1));
    server.folder.Write("product/10.2.0/server/dbs/orapwXE", "password file");
    server.folder.Write("product/10.2.0/server/bin/sqlplus", "server software");
    std::filesystem::permissions(o + "/users.dbf", std::filesystem::perms(0640));
    archived = {o + "/system.dbf",
                o + "/users.dbf",
                server.folder.Path() + "/flash/XE/redo01.log",
                o + "/control.dbf",
                o + "/temp.dbf",
                server.home + "/dbs/initXE.ora",
                server.home + "/dbs/orapwXE",
                server.home + "/dbs/spfileXE.ora"};
    WriteRegistry();
    WriteFile(running, "");
  }

  // No SERVICE value: the service is the engine's own name for the SID.
  void WriteRegistry() {
    WriteFile(registry, "[" + std::string(kServerKey) + "]\nPATH=" + server.home +
                            "\n[SYSTEM\\CurrentControlSet\\Services\\OracleServiceXE]\n"
                            "Status=test -f '" +
                            running + "'\nStart=touch '" + running + "' && echo start >> '" +
                            journal + "'\nStop=rm -f '" + running + "' && echo stop >> '" +
                            journal + "'\n");
  }

  bool Backup() {
    OnStandIn<TcDBBackup> backup(connect, sink, server.session, true);
    return backup.IsPrepare(archive, "before the patch") && backup.IsExecute();
  }
  // A server that is not `reachable` before the restore opens again after it.
  bool Restore(bool reachable) {
    OnStandIn<TcDBRestore> restore(connect, sink, server.session, reachable);
    return restore.IsPrepare(archive) && restore.IsExecute();
  }
  std::vector<std::string> Snapshot() const {
    std::vector<std::string> state;
    for (const std::string& path : archived) {
      std::error_code missing;
      state.push_back(std::filesystem::exists(path, missing)
                          ? ReadFile(path) + "|" + std::to_string(ModeOf(path))
                          : "missing");
    }
    return state;
  }
};

TEST(OracleRestore, PutsEveryArchivedFileBackAndTouchesNothingElse) {
  struct Case {
    const char* label;
    bool reachable;
    bool remove;
  } cases[] = {{"the server runs on changed files", true, false},
               {"the server runs though some of its files are gone", true, true},
               {"the server cannot open its removed files", false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    OracleHost host;
    ASSERT_TRUE(host.Backup()) << host.sink.Text();
    const std::vector<std::string> backed_up = host.Snapshot();
    const std::string& o = host.server.oradata;

    WriteFile(o + "/system.dbf", "blocks the failed patch wrote");
    std::filesystem::permissions(o + "/users.dbf", std::filesystem::perms(0600));
    WriteFile(host.server.home + "/dbs/initXE.ora", "changed parameters");
    if (c.remove) {
      std::filesystem::remove(o + "/control.dbf");
      std::filesystem::remove(host.server.home + "/dbs/orapwXE");
      std::filesystem::remove_all(host.server.folder.Path() + "/flash");
    }
    const std::string stray_home = host.server.folder.Write("product/10.2.0/server/lib/libstray.so",
                                                            "software installed later");
    const std::string stray_data = host.server.folder.Write("oradata/XE/added.dbf", "another");
    WriteFile(host.journal, "");

    ASSERT_TRUE(host.Restore(c.reachable)) << host.sink.Text();
    EXPECT_EQ(host.Snapshot(), backed_up);
    EXPECT_EQ(ModeOf(o + "/users.dbf"), 0640u);
    EXPECT_EQ(ReadFile(stray_home), "software installed later");
    EXPECT_EQ(ReadFile(stray_data), "another");
    EXPECT_EQ(ReadFile(host.server.home + "/bin/sqlplus"), "server software");
    // Stopped for the files, started again on them.
    EXPECT_EQ(ReadFile(host.journal), "stop\nstart\n");
  }
}

TEST(OracleRestore, ADamagedOrMovedArchiveIsRefusedBeforeAnyFileIsTouched) {
  struct Case {
    const char* label;
    std::function<void(OracleHost&)> spoil;
    std::string error;
    bool reachable = false;    // a server with a removed control file does not open
    const char* journal = "";  // the server is never stopped, or stays stopped
  } cases[] = {
      {"a cut archive",
       [](OracleHost& h) {
         std::filesystem::resize_file(h.archive, std::filesystem::file_size(h.archive) / 2);
       },
       "Не вдалося відкрити архів"},
      {"damaged data",
       [](OracleHost& h) {
         std::string bytes = ReadFile(h.archive);
         for (size_t at = bytes.size() / 4; at < bytes.size() / 4 + 64; ++at)
           bytes[at] = static_cast<char>(~bytes[at]);
         WriteFile(h.archive, bytes);
       },
       "В процессі перевірки архіву відбулись помилки"},
      {"a data file described at a folder that is not a full path",
       [](OracleHost& h) {
         std::string text = test::RunProgram({"unzip", "-p", h.archive, "backup.inf"}).out;
         const std::string from = "users.dbf=" + h.server.oradata + "\r\n";
         ASSERT_NE(text.find(from), std::string::npos) << text;
         text.replace(text.find(from), from.size(), "users.dbf=oradata/XE\r\n");
         const std::string description = h.server.folder.Write("edited/backup.inf", text);
         ASSERT_EQ(test::RunProgram({"zip", "-q", "-j", h.archive, description}).status, 0);
       },
       "Архів не є резервною копією цього кластера: файл поза каталогом даних "
       "\"oradata/XE/users.dbf\""},
      {"a link, which an Oracle archive never holds",
       [](OracleHost& h) {
         const std::string link = h.server.folder.File("edited/dbs");
         std::filesystem::create_directories(h.server.folder.File("edited"));
         std::filesystem::create_directory_symlink("/etc", link);
         ASSERT_EQ(test::RunProgram({"zip", "-q", "-y", "-j", h.archive, link}).status, 0);
       },
       "Архів не є резервною копією цього кластера: недопустиме посилання \"dbs\""},
      {"an instance process still running once its service stopped",
       [](OracleHost& h) {
         const std::string oracle = h.server.home + "/bin/oracle";
         std::filesystem::copy_file("/bin/sleep", oracle);
         h.instance =
             std::make_unique<test::StartedProgram>(std::vector<std::string>{oracle, "30"});
         OracleBackupEngine engine;
         for (int i = 0; i < 200 && !engine.IsHeld(h.server.home); ++i)
           usleep(10000);
       },
       "Сервер БД не зупинено (процес сервера Oracle ", false, "stop\n"},
      {"a server installed in another home",
       [](OracleHost& h) {
         const std::string moved = h.server.folder.Path() + "/product/10.2.0/db_2";
         std::filesystem::rename(h.server.home, moved);
         h.server.session.answers[kOracleHomeQuery].rows[0][0] = moved;
         h.server.session.answers[kOracleFilesQuery].rows.back()[0] = moved + "/dbs/spfileXE.ora";
         h.server.home = moved;
         h.WriteRegistry();
       },
       "Архів зроблено на сервері в ", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    OracleHost host;
    ASSERT_TRUE(host.Backup()) << host.sink.Text();
    c.spoil(host);
    const std::string& o = host.server.oradata;
    WriteFile(o + "/system.dbf", "blocks the failed patch wrote");
    if (!c.reachable)
      std::filesystem::remove(o + "/control.dbf");
    WriteFile(host.journal, "");
    const std::vector<std::string> before = host.Snapshot();

    EXPECT_FALSE(host.Restore(c.reachable));
    EXPECT_NE(host.sink.Text().find(c.error), std::string::npos) << host.sink.Text();
    EXPECT_EQ(host.Snapshot(), before);
    EXPECT_EQ(ReadFile(host.journal), c.journal);
  }
}

// A file or folder that cannot be written leaves the server stopped rather than started on a
// mixed set of files, and the archive kept for a repeat, which then puts everything back.
TEST(OracleRestore, APlaceThatCannotBeWrittenLeavesTheServerStopped) {
  struct Case {
    const char* label;
    std::function<std::string(OracleHost&)> block;  // answers the path that blocks the write
  } cases[] = {
      {"a folder where a control file goes",
       [](OracleHost& h) {
         const std::string control = h.server.oradata + "/control.dbf";
         std::filesystem::remove(control);
         std::filesystem::create_directory(control);
         return control;
       }},
      {"a file where the redo log's removed folder must be made again",
       [](OracleHost& h) {
         std::filesystem::remove_all(h.server.folder.Path() + "/flash");
         return h.server.folder.Write("flash", "not a folder");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    OracleHost host;
    ASSERT_TRUE(host.Backup()) << host.sink.Text();
    const std::vector<std::string> backed_up = host.Snapshot();
    const std::string blocking = c.block(host);
    WriteFile(host.journal, "");

    EXPECT_FALSE(host.Restore(false));
    EXPECT_TRUE(host.sink.HasError(
        "Відновлення не завершено: файли бази даних відновлено лише частково. Сервер БД залишено "
        "зупиненим; архів " +
        host.archive + " збережено, відновлення можна повторити."))
        << host.sink.Text();
    EXPECT_EQ(ReadFile(host.journal), "stop\n");

    std::filesystem::remove(blocking);
    ASSERT_TRUE(host.Restore(false)) << host.sink.Text();
    EXPECT_EQ(host.Snapshot(), backed_up);
    EXPECT_EQ(ReadFile(host.journal), "stop\nstart\n");
  }
}

}  // namespace
}  // namespace korvex
