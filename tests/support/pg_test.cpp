/*
 * Gives tests PostgreSQL databases of their own. A cluster is found through the env file in its
 * folder and is either shared by the process or started for one object by pg_cluster.sh. On it a
 * superuser connection creates a uniquely named role and database, and the sessions handed to
 * tests log on as that role. Teardown closes the fixture's own connections, ends the remaining
 * ones, and drops the database before the role that owns it.
 */
#include "pg_test.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>

#include "db/engines.h"
#include "temp_folder.h"

namespace korvex::test {
namespace {

// Inside the quotes of a libpq connection string a quote or backslash takes a backslash before it:
// it's becomes 'it\'s'. The quotes also keep an empty value or one with spaces valid.
std::string QuoteConnValue(std::string_view value) {
  std::string quoted = "'";
  for (char c : value) {
    if (c == '\'' || c == '\\')
      quoted += '\\';
    quoted += c;
  }
  return quoted + "'";
}

// SQL identifiers escape a double quote by doubling it, so a"b becomes "a""b".
std::string QuoteIdent(std::string_view name) {
  std::string quoted = "\"";
  for (char c : name) {
    if (c == '"')
      quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

std::string RandomHex(int digits) {
  static std::mt19937_64 generator{std::random_device{}()};
  static const char* hex = "0123456789abcdef";
  std::string text;
  for (int i = 0; i < digits; ++i)
    text += hex[generator() % 16];
  return text;
}

// A name no other test of any process uses at the same time.
std::string UniqueName() {
  // The process id separates processes, the counter separates calls within one, and the random
  // tail covers a process id that is used again. Lowercase letters, digits and underscores alone
  // let the name stand in SQL string literals without escaping.
  static std::atomic<int> counter{0};
  return "kvx_" + std::to_string(getpid()) + "_" + std::to_string(++counter) + "_" + RandomHex(6);
}

// libpq ends its messages with a newline, which would break up the exception texts built from
// them. A null message counts as empty.
std::string TrimmedMessage(const char* message) {
  std::string text = message == nullptr ? "" : message;
  while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
    text.pop_back();
  return text;
}

using ResultPtr = std::unique_ptr<PGresult, decltype(&PQclear)>;

}  // namespace

std::string PgCluster::ConnInfo(std::string_view database) const {
  return "host=" + QuoteConnValue(host) + " port=" + QuoteConnValue(port) +
         " dbname=" + QuoteConnValue(database);
}

// ReadCluster accepts an env file without PGBIN, so its absence surfaces only here, when a program
// is really needed.
std::string PgCluster::Program(std::string_view name) const {
  if (bin.empty()) {
    throw std::runtime_error("The cluster at " + host +
                             " names no program folder (PGBIN) in its env file; start it again "
                             "with tests/support/pg_cluster.sh");
  }
  return bin + "/" + std::string(name);
}

PgCluster ReadCluster(const std::string& dir) {
  std::ifstream in(dir + "/env");
  if (!in) {
    throw std::runtime_error(
        "The PostgreSQL test cluster in " + dir +
        " is not running (no env file). Run the tests through ctest, whose fixture pg_cluster "
        "starts it, or start it with tests/support/pg_cluster.sh start " +
        dir);
  }
  PgCluster cluster;
  std::string line;
  while (std::getline(in, line)) {
    // Only the first equals sign splits the line, so PGHOST=/tmp/a=b yields the value /tmp/a=b.
    // Lines without one are skipped, and a repeated key keeps its last value.
    std::string::size_type equals = line.find('=');
    if (equals == std::string::npos)
      continue;
    std::string key = line.substr(0, equals);
    std::string value = line.substr(equals + 1);
    if (key == "PGHOST")
      cluster.host = value;
    if (key == "PGPORT")
      cluster.port = value;
    if (key == "PGUSER")
      cluster.superuser = value;
    if (key == "PGBIN")
      cluster.bin = value;
  }
  if (cluster.host.empty() || cluster.port.empty() || cluster.superuser.empty()) {
    throw std::runtime_error(dir + "/env lacks PGHOST, PGPORT or PGUSER");
  }
  return cluster;
}

const PgCluster& SharedCluster() {
  // The file is read once, on the first call; if that throws, the static stays uninitialized and
  // the next call tries again. An unset or empty variable falls back to the folder compiled in.
  static const PgCluster cluster = [] {
    const char* dir = getenv("KORVEX_TEST_CLUSTER");
    return ReadCluster(dir != nullptr && *dir != '\0' ? dir : KORVEX_TEST_CLUSTER);
  }();
  return cluster;
}

PgAdmin::PgAdmin(const PgCluster& cluster, std::string_view database) {
  // ConnInfo leaves the user out because test sessions set their own, so the superuser is added
  // here.
  std::string conninfo = cluster.ConnInfo(database) + " user=" + QuoteConnValue(cluster.superuser) +
                         " application_name=korvex_test_admin";
  conn_ = PQconnectdb(conninfo.c_str());
  if (PQstatus(conn_) != CONNECTION_OK) {
    // The message belongs to the connection and must be copied before PQfinish frees it. A failed
    // connection still needs PQfinish, and the destructor does not run when the constructor
    // throws.
    std::string message = TrimmedMessage(PQerrorMessage(conn_));
    PQfinish(conn_);
    throw std::runtime_error("Test cluster superuser logon failed: " + message);
  }
  // Notices of setup statements ("drop ... does not exist, skipping") are noise in test output.
  PQsetNoticeProcessor(
      conn_, [](void*, const char*) {}, nullptr);
}

PgAdmin::~PgAdmin() {
  PQfinish(conn_);
}

void PgAdmin::Exec(std::string_view sql) {
  Rows(sql);
}

std::vector<db::Row> PgAdmin::Rows(std::string_view sql) {
  // PQexec accepts several statements in one string but returns only the last result. A null
  // result is handled too: PQresultStatus reports it as a fatal error and PQclear ignores it.
  ResultPtr result(PQexec(conn_, std::string(sql).c_str()), &PQclear);
  ExecStatusType status = PQresultStatus(result.get());
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
    throw std::runtime_error(
        "Admin statement failed: " + TrimmedMessage(PQresultErrorMessage(result.get())) + "\n" +
        std::string(sql));
  }
  std::vector<db::Row> rows;
  for (int r = 0; r < PQntuples(result.get()); ++r) {
    db::Row row;
    for (int c = 0; c < PQnfields(result.get()); ++c) {
      // PQgetvalue gives an empty string for a null field, so only this check tells the two apart.
      if (PQgetisnull(result.get(), r, c)) {
        row.emplace_back(std::nullopt);
      } else {
        row.emplace_back(std::string(PQgetvalue(result.get(), r, c),
                                     static_cast<size_t>(PQgetlength(result.get(), r, c))));
      }
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

std::optional<std::string> PgAdmin::Value(std::string_view sql) {
  std::vector<db::Row> rows = Rows(sql);
  // Exactly one row is required, and columns after the first are ignored. A null value comes back
  // as nullopt and is no error.
  if (rows.size() != 1 || rows[0].empty()) {
    throw std::runtime_error("Admin query answered " + std::to_string(rows.size()) +
                             " rows instead of one: " + std::string(sql));
  }
  return rows[0][0];
}

TestDatabase::TestDatabase() : TestDatabase(Options{}) {}

TestDatabase::TestDatabase(Options options, const PgCluster& cluster)
    : cluster_(cluster), role_(UniqueName()), password_(RandomHex(20)), name_(role_ + "_db") {
  {
    PgAdmin admin(cluster_);
    // Role and database are created by separate calls because create database cannot run inside a
    // transaction, which several statements in one string would form. The password is plain hex
    // and needs no escaping.
    admin.Exec("create role " + QuoteIdent(role_) + " login password '" + password_ + "'");
    std::string encoding;
    if (!options.encoding.empty()) {
      // template0 is named because PostgreSQL refuses an encoding or locale that differs from the
      // template's when copying any other template.
      encoding =
          " encoding '" + options.encoding + "' lc_collate 'C' lc_ctype 'C' template template0";
    }
    admin.Exec("create database " + QuoteIdent(name_) + " owner " + QuoteIdent(role_) + encoding);
  }
  if (options.product_schema) {
    // Switching the role makes the table belong to the test's role instead of the superuser; the
    // reset gives the connection its own rights back.
    Admin("set role " + QuoteIdent(role_) +
          ";\ncreate table dict_setting (setting_id varchar, setting_value varchar);\nreset role");
  }
  if (options.report_schema) {
    // set local lasts until the transaction ends, so commit also restores the superuser and no
    // reset is needed.
    Admin("begin;\nset local role " + QuoteIdent(role_) + ";\n" +
          ReadFile(std::string(KORVEX_SOURCE_DIR) + "/examples/reports/report_schema.sql") +
          "\ncommit;");
  }
  session_ = NewSession();
  if (options.connect)
    session_->Connect();
}

TestDatabase::~TestDatabase() {
  try {
    // The fixture's own connections go first, so that they close normally instead of being
    // terminated below. The new connection does not name the test database, since a database
    // cannot be dropped from a session connected to it.
    session_.reset();
    admin_.reset();
    PgAdmin admin(cluster_);
    // The timeout makes the call wait up to ten seconds for each backend to be gone. Matching on
    // the role as well catches its sessions in other databases.
    admin.Exec("select pg_terminate_backend(pid, 10000) from pg_stat_activity where datname = '" +
               name_ + "' or usename = '" + role_ + "'");
    admin.Exec("drop database if exists " + QuoteIdent(name_) + " with (force)");
    admin.Exec("drop role if exists " + QuoteIdent(role_));
  } catch (const std::exception& error) {
    ADD_FAILURE() << "Dropping the test database " << name_ << " failed: " << error.what();
  }
}

// The session comes back with its logon set but not connected; the caller connects it.
std::unique_ptr<db::Session> TestDatabase::NewSession() const {
  std::unique_ptr<db::Session> session = db::CreateSession(db::kPostgresEngine);
  SetLogon(*session);
  return session;
}

void TestDatabase::SetLogon(db::Session& session) const {
  session.SetLogonUsername(role_);
  session.SetLogonPassword(password_);
  session.SetLogonDatabase(ConnInfo());
}

PgAdmin& TestDatabase::AdminConnection() {
  // Opened on first use and then kept, so later calls share one connection and its session state.
  if (!admin_)
    admin_ = std::make_unique<PgAdmin>(cluster_, name_);
  return *admin_;
}

void RunClusterScript(std::string_view command, const std::string& dir) {
  std::string line = "'" KORVEX_SOURCE_DIR "/tests/support/pg_cluster.sh' " + std::string(command) +
                     " '" + dir + "'";
  if (std::system(line.c_str()) != 0) {
    throw std::runtime_error("pg_cluster.sh " + std::string(command) + " " + dir + " failed");
  }
}

PrivateCluster::PrivateCluster() {
  std::string pattern = "/tmp/korvex-pg-XXXXXX";
  // mkdtemp replaces the X characters in place, so the string's own buffer holds the folder's name
  // afterwards.
  if (mkdtemp(pattern.data()) == nullptr)
    throw std::runtime_error("mkdtemp failed");
  dir_ = pattern;
  try {
    RunClusterScript("start", dir_);
    address_ = ReadCluster(dir_);
  } catch (...) {
    // The destructor does not run when the constructor throws, so the folder is removed here. The
    // error_code overload keeps a failed removal from replacing the original exception.
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
    throw;
  }
}

PrivateCluster::~PrivateCluster() {
  try {
    RunClusterScript("stop", dir_);
  } catch (const std::exception& error) {
    ADD_FAILURE() << error.what();
  }
}

void PrivateCluster::BeginSmartShutdown() {
  RunClusterScript("smart-stop", dir_);
}

void PrivateCluster::Crash() {
  RunClusterScript("crash", dir_);
}

void PrivateCluster::Restart() {
  RunClusterScript("restart", dir_);
}

ScopedPgEnvironment::ScopedPgEnvironment(const PgCluster& cluster, std::string_view database) {
  std::vector<std::pair<std::string, std::string>> values = {{"PGHOST", cluster.host},
                                                             {"PGPORT", cluster.port}};
  // An empty database name leaves PGDATABASE as it was, both now and on restoring.
  if (!database.empty())
    values.emplace_back("PGDATABASE", std::string(database));
  for (const auto& [name, value] : values) {
    const char* previous = getenv(name.c_str());
    // The old value is saved before it is overwritten, with nullopt for a variable that was unset,
    // so the destructor can remove it again rather than leave it empty.
    saved_.emplace_back(name,
                        previous == nullptr ? std::nullopt : std::optional<std::string>(previous));
    setenv(name.c_str(), value.c_str(), 1);
  }
}

ScopedPgEnvironment::~ScopedPgEnvironment() {
  for (const auto& [name, value] : saved_) {
    if (value) {
      setenv(name.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }
}

}  // namespace korvex::test
