// PostgreSQL for tests: the throwaway clusters that tests/support/pg_cluster.sh starts, a
// superuser connection for setting up and checking, and TestDatabase, a role of its own with a
// database it owns, dropped again when the test ends. Every name is unique, so tests may run in
// parallel (ctest -j) on the one shared cluster.
//
// The shared cluster is the one CTest starts as the fixture pg_cluster in KORVEX_TEST_CLUSTER (the
// environment variable of that name points elsewhere); a test that must stop a server starts a
// PrivateCluster of its own.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/session.h"

struct pg_conn;

namespace korvex::test {

// Where a running cluster is reached: its socket folder, port and superuser, and the folder of
// the server's programs.
struct PgCluster {
  std::string host;
  std::string port;
  std::string superuser;
  std::string bin;

  // A libpq connection string for `database` on this cluster (usable as a logon database).
  std::string ConnInfo(std::string_view database) const;
  // The path of a client program of the server's own version (`psql`), not Debian's wrapper
  // script of that name, whose Perl start costs tens of milliseconds a run; throws when the
  // cluster's env file names no program folder.
  std::string Program(std::string_view name) const;
};

// Reads DIR/env of a cluster started by pg_cluster.sh; throws with a clear message when it is not
// running.
PgCluster ReadCluster(const std::string& dir);
// The cluster of the test run; throws with a clear message when it is not running.
const PgCluster& SharedCluster();

// A superuser connection, each statement committed on its own (so CREATE DATABASE works). Errors
// throw std::runtime_error with the server's message.
class PgAdmin {
 public:
  explicit PgAdmin(const PgCluster& cluster, std::string_view database = "postgres");
  ~PgAdmin();
  PgAdmin(const PgAdmin&) = delete;
  PgAdmin& operator=(const PgAdmin&) = delete;

  // Runs one or several statements.
  void Exec(std::string_view sql);
  std::vector<db::Row> Rows(std::string_view sql);
  // The first column of the only row; throws unless exactly one row comes back.
  std::optional<std::string> Value(std::string_view sql);

 private:
  pg_conn* conn_;
};

// A unique role (LOGIN, with a password) and a database it owns, on the shared cluster unless
// another is given; both are dropped at the end, after its sessions are terminated.
class TestDatabase {
 public:
  struct Options {
    // Creates the product's settings table dict_setting(setting_id varchar, setting_value
    // varchar), owned by the role.
    bool product_schema = false;
    // Creates the product's report tables and its report package pck_report
    // (examples/reports/report_schema.sql), owned by the role.
    bool report_schema = false;
    // Connects GetSession() in the constructor.
    bool connect = true;
    // The database's encoding (with the C locale) when not the cluster's default.
    std::string encoding = {};
  };

  TestDatabase();
  explicit TestDatabase(Options options, const PgCluster& cluster = SharedCluster());
  ~TestDatabase();
  TestDatabase(const TestDatabase&) = delete;
  TestDatabase& operator=(const TestDatabase&) = delete;

  const PgCluster& Cluster() const { return cluster_; }
  const std::string& Role() const { return role_; }
  const std::string& Password() const { return password_; }
  const std::string& Name() const { return name_; }
  // The logon database of a session for this database (a libpq connection string).
  std::string ConnInfo() const { return cluster_.ConnInfo(name_); }

  // The session as the role (connected unless Options::connect was false).
  db::Session& GetSession() { return *session_; }
  // A new, disconnected PostgreSQL session with this database's logon values.
  std::unique_ptr<db::Session> NewSession() const;
  // Sets the role's logon values on a session.
  void SetLogon(db::Session& session) const;

  // Statements as the superuser in this database, each committed on its own.
  void Admin(std::string_view sql) { AdminConnection().Exec(sql); }
  std::vector<db::Row> AdminRows(std::string_view sql) { return AdminConnection().Rows(sql); }
  std::optional<std::string> AdminValue(std::string_view sql) {
    return AdminConnection().Value(sql);
  }
  // After its server restarted: the next statement as the superuser logs on again.
  void DropAdminConnection() { admin_.reset(); }

 private:
  PgAdmin& AdminConnection();

  PgCluster cluster_;
  std::string role_;
  std::string password_;
  std::string name_;
  std::unique_ptr<PgAdmin> admin_;
  std::unique_ptr<db::Session> session_;
};

// A cluster of the test's own in a new folder under /tmp, for tests that stop a server. Removed
// (fast shutdown) when the guard ends.
class PrivateCluster {
 public:
  PrivateCluster();
  ~PrivateCluster();
  PrivateCluster(const PrivateCluster&) = delete;
  PrivateCluster& operator=(const PrivateCluster&) = delete;

  const std::string& Dir() const { return dir_; }
  const PgCluster& Address() const { return address_; }
  // Begins a smart shutdown and returns at once: the server refuses new sessions ("the database
  // system is shutting down") until the last open one ends, then stops.
  void BeginSmartShutdown();
  // Stops the server at once (immediate shutdown): its sessions end without a word, and the next
  // start recovers from its write-ahead log.
  void Crash();
  // Starts the stopped server again, on the same port.
  void Restart();

 private:
  std::string dir_;
  PgCluster address_;
};

// Points libpq's defaults (PGHOST, PGPORT and, when given, PGDATABASE) at a cluster for the
// guard's lifetime, as a user's environment would; the previous values come back after it.
class ScopedPgEnvironment {
 public:
  explicit ScopedPgEnvironment(const PgCluster& cluster, std::string_view database = {});
  ~ScopedPgEnvironment();
  ScopedPgEnvironment(const ScopedPgEnvironment&) = delete;
  ScopedPgEnvironment& operator=(const ScopedPgEnvironment&) = delete;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Runs tests/support/pg_cluster.sh with a command and a folder; throws when it fails.
void RunClusterScript(std::string_view command, const std::string& dir);

}  // namespace korvex::test
