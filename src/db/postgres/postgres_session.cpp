#include "db/postgres/postgres_session.h"

#include <libpq-fe.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>

#include "db/postgres/postgres_dialect.h"
#include "db/postgres/postgres_errors.h"
#include "db/sql_text.h"
#include "platform/message_pump.h"
#include "platform/text.h"

namespace korvex::db {
namespace {

using ConnPtr = std::unique_ptr<PGconn, decltype(&PQfinish)>;
using ResultPtr = std::unique_ptr<PGresult, decltype(&PQclear)>;
using CancelPtr = std::unique_ptr<PGcancel, decltype(&PQfreeCancel)>;

constexpr Oid kByteaOid = 17;
constexpr Oid kTextOid = 25;
constexpr Oid kInt8Oid = 20;
constexpr Oid kInt2Oid = 21;
constexpr Oid kInt4Oid = 23;
constexpr Oid kFloat4Oid = 700;
constexpr Oid kFloat8Oid = 701;
constexpr Oid kCharOid = 1042;  // bpchar
constexpr Oid kVarcharOid = 1043;
constexpr Oid kDateOid = 1082;
constexpr Oid kTimestampOid = 1114;
constexpr Oid kTimestampTzOid = 1184;
constexpr Oid kNumericOid = 1700;
constexpr int kVarlenaHeader = 4;  // a character type's modifier is its length plus this
constexpr int kMaxParameters = 65535;

constexpr const char* kSavepoint = "SAVEPOINT korvex_statement";
constexpr const char* kRelease = "RELEASE SAVEPOINT korvex_statement";
constexpr const char* kRollbackToSavepoint = "ROLLBACK TO SAVEPOINT korvex_statement";
// Each run of a batch sits inside a savepoint of its own, for it to go back to as a whole when one
// of its statements changed a fixed setting.
constexpr const char* kBatchSavepoint = "SAVEPOINT korvex_batch";
constexpr const char* kReleaseBatch = "RELEASE SAVEPOINT korvex_batch";
constexpr const char* kRollbackToBatch = "ROLLBACK TO SAVEPOINT korvex_batch";
// The names under which the savepoint and its release are prepared on a connection: every
// statement comes with both, and a prepared one is not parsed again (about a third of the time
// of a batch of single-row INSERTs).
constexpr const char* kSavepointName = "korvex_savepoint";
constexpr const char* kReleaseName = "korvex_release";
constexpr const char* kGuardName = "korvex_guard";

// The session's two fixed settings. The program decides each script's code page when it reads it
// and sends UTF-8; and its splitter ends a '...' literal at the quote, as the server does only
// with standard_conforming_strings on. A script that changed either would have its text garbled
// or a literal's tail run as SQL.
constexpr const char* kClientEncoding = "UTF8";
constexpr const char* kFixedSettings[] = {"SET client_encoding TO 'UTF8'",
                                          "SET standard_conforming_strings TO on"};
// Sent after each run of a batch, before the COMMIT that may go with it, and after a statement run
// alone, before its release: it fails, and so keeps the server from committing, when a statement
// changed a fixed setting after all, which the session refuses. The server reports a changed
// setting only at the end of the pipeline, too late to tell which statement changed it; and a
// change made under the savepoint the guard fails in is undone as the guard fails, so it is never
// reported. The guard's error tells the setting: division by zero (kEncodingChanged) for
// client_encoding, an integer that does not read (kStringsChanged) for
// standard_conforming_strings. Any other error of the guard (a cancel) is its own.
constexpr const char* kFixedSettingsGuard =
    "SELECT 1 / (current_setting('client_encoding') = 'UTF8')::int, "
    "CASE WHEN current_setting('standard_conforming_strings') <> 'on' "
    "THEN current_setting('standard_conforming_strings')::int END";
constexpr std::string_view kEncodingChanged = "22012";
constexpr std::string_view kStringsChanged = "22P02";

class MemoryLob : public TempLob {
 public:
  explicit MemoryLob(LobKind kind) : kind_(kind) {}
  LobKind Kind() const override { return kind_; }
  void Write(std::string_view bytes) override { data_.append(bytes); }
  uint64_t Size() const override { return data_.size(); }
  const std::string& Data() const { return data_; }

 private:
  LobKind kind_;
  std::string data_;
};

// What the session does with a statement text.
enum class StatementKind {
  kOrdinary,          // runs between our savepoint and its release
  kCommit,            // COMMIT, END
  kRollback,          // ROLLBACK, ABORT
  kBegin,             // BEGIN, START TRANSACTION alone: the transaction is implicit anyway
  kBeginWithOptions,  // BEGIN ISOLATION LEVEL ...: opens the transaction when none is open
  kUserSavepoint,     // SAVEPOINT, RELEASE, ROLLBACK TO: without our release
  kCopyStream,        // COPY ... FROM STDIN / TO STDOUT: refused
};

// Whether words[from..] is empty or only [WORK|TRANSACTION] [AND [NO] CHAIN].
bool OnlyTransactionNoise(const std::vector<std::string>& words, size_t from) {
  size_t i = from;
  if (i < words.size() && (words[i] == "WORK" || words[i] == "TRANSACTION"))
    ++i;
  if (i < words.size() && words[i] == "AND") {
    ++i;
    if (i < words.size() && words[i] == "NO")
      ++i;
    if (i >= words.size() || words[i] != "CHAIN")
      return false;
    ++i;
  }
  return i == words.size();
}

// An anonymous block (DO) that runs dynamic SQL (EXECUTE), which may be a SET that no word of the
// block's text gives away.
bool RunsDynamicSql(std::string_view sql) {
  std::vector<std::string> words = StatementWords(sql, 1, true);
  return !words.empty() && words[0] == "DO" && UpperAscii(sql).find("EXECUTE") != std::string::npos;
}

// Whether a statement may share a round trip with the ones after it: plain data changes and
// anonymous blocks only. Anything the session acts on (transaction control, SET and whatever might
// change the settings it keeps fixed, or drop its prepared statements) runs alone, so no statement
// ever runs under a setting the session would refuse, nor after its savepoint went missing.
bool Batchable(std::string_view sql) {
  std::vector<std::string> words = StatementWords(sql, 1, true);
  if (words.empty() ||
      (words[0] != "INSERT" && words[0] != "UPDATE" && words[0] != "DELETE" && words[0] != "DO"))
    return false;
  const std::string upper = UpperAscii(sql);
  for (std::string_view word :
       {"SET_CONFIG", "CLIENT_ENCODING", "STANDARD_CONFORMING_STRINGS", "DEALLOCATE", "DISCARD"}) {
    if (upper.find(word) != std::string::npos)
      return false;
  }
  return true;
}

StatementKind Classify(std::string_view sql) {
  std::vector<std::string> words = StatementWords(sql, 6, true);
  if (words.empty())
    return StatementKind::kOrdinary;
  const std::string& first = words[0];
  if (first == "COMMIT" || first == "END") {
    return OnlyTransactionNoise(words, 1) ? StatementKind::kCommit : StatementKind::kOrdinary;
  }
  if (first == "ROLLBACK" || first == "ABORT") {
    size_t next = words.size() > 1 && (words[1] == "WORK" || words[1] == "TRANSACTION") ? 2 : 1;
    if (first == "ROLLBACK" && next < words.size() && words[next] == "TO") {
      return StatementKind::kUserSavepoint;
    }
    return OnlyTransactionNoise(words, 1) ? StatementKind::kRollback : StatementKind::kOrdinary;
  }
  if (first == "BEGIN" || (first == "START" && words.size() > 1 && words[1] == "TRANSACTION")) {
    size_t next = first == "BEGIN" ? 1 : 2;
    if (first == "BEGIN" && next < words.size() &&
        (words[next] == "WORK" || words[next] == "TRANSACTION")) {
      ++next;
    }
    return next == words.size() ? StatementKind::kBegin : StatementKind::kBeginWithOptions;
  }
  if (first == "SAVEPOINT" || first == "RELEASE")
    return StatementKind::kUserSavepoint;
  if (first == "COPY") {
    for (const std::string& word : StatementWords(sql, 1000, false)) {
      if (word == "STDIN" || word == "STDOUT")
        return StatementKind::kCopyStream;
    }
  }
  return StatementKind::kOrdinary;
}

// A libpq message without its closing line break ("" for none).
std::string MessageText(const char* message) {
  return Trim(message == nullptr ? "" : message);
}

ColumnType TypeOfColumn(const PGresult* result, int column) {
  switch (PQftype(result, column)) {
    case kByteaOid:
      return {ColumnKind::Blob};
    case kTextOid:
      return {ColumnKind::Clob};
    case kCharOid:
    case kVarcharOid: {
      int modifier = PQfmod(result, column);
      return {ColumnKind::String, modifier > kVarlenaHeader ? modifier - kVarlenaHeader : 0};
    }
    case kInt8Oid:
    case kInt2Oid:
    case kInt4Oid:
    case kFloat4Oid:
    case kFloat8Oid:
    case kNumericOid:
      return {ColumnKind::Number};
    case kDateOid:
    case kTimestampOid:
    case kTimestampTzOid:
      return {ColumnKind::Date};
    default:
      return {ColumnKind::String};
  }
}

// The parameters of one statement, pointing into its variables (which outlive the call).
struct Parameters {
  std::vector<Oid> types;
  std::vector<const char*> values;
  std::vector<int> lengths;
  std::vector<int> formats;
};

struct Step {
  const char* sql;
  const Parameters* parameters = nullptr;
  const char* prepared = nullptr;  // the name under which `sql` is prepared on the connection
  bool prepare = false;            // the step prepares `sql` under that name instead of running it
};

// The savepoint, its release and the settings guard, prepared under their names.
std::vector<Step> PrepareSteps() {
  return {{kSavepoint, nullptr, kSavepointName, true},
          {kRelease, nullptr, kReleaseName, true},
          {kFixedSettingsGuard, nullptr, kGuardName, true}};
}

// Whether a statement may drop the prepared statements of the session (DEALLOCATE, DISCARD ALL),
// also from inside a block that runs it as dynamic SQL.
bool MayDeallocate(std::string_view sql) {
  const std::string upper = UpperAscii(sql);
  return upper.find("DEALLOCATE") != std::string::npos ||
         upper.find("DISCARD") != std::string::npos;
}

// Of the program's own statements, any that runs between our savepoint and its release may share
// a round trip: should one change a fixed setting after all, the guard after them takes the run
// back and its statements run again one at a time, as it does for a script's.
bool OwnBatchable(std::string_view sql) {
  return Classify(sql) == StatementKind::kOrdinary && !MayDeallocate(sql);
}

bool Succeeded(const PGresult* result) {
  ExecStatusType status = PQresultStatus(result);
  return result != nullptr &&
         (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK || status == PGRES_EMPTY_QUERY);
}

// The connect_timeout in effect (from the logon database or PGCONNECT_TIMEOUT), 0 for none.
int ConnectTimeoutSeconds(PGconn* conn) {
  int seconds = 0;
  if (PQconninfoOption* options = PQconninfo(conn)) {
    for (PQconninfoOption* option = options; option->keyword != nullptr; ++option) {
      if (std::string_view(option->keyword) == "connect_timeout" && option->val != nullptr) {
        seconds = std::atoi(option->val);
      }
    }
    PQconninfoFree(options);
  }
  return seconds;
}

// Drives a started connection until it is made or has failed, or `given_up` answers true.
// connect_timeout bounds the whole logon, as libpq's own waiting loop applies it.
void WaitForConnection(PGconn* conn, const std::function<bool()>& given_up) {
  int timeout_seconds = ConnectTimeoutSeconds(conn);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
  PostgresPollingStatusType status =
      PQstatus(conn) == CONNECTION_BAD ? PGRES_POLLING_FAILED : PGRES_POLLING_WRITING;
  while (status != PGRES_POLLING_OK && status != PGRES_POLLING_FAILED) {
    pollfd descriptor{PQsocket(conn),
                      static_cast<short>(status == PGRES_POLLING_READING ? POLLIN : POLLOUT), 0};
    if (descriptor.fd < 0)
      return;
    int wait = -1;
    if (timeout_seconds > 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      wait = static_cast<int>(std::max<long long>(0, left.count()));
    }
    // The window stays alive while a slow server answers the logon.
    int slice = static_cast<int>(kPumpInterval.count());
    int ready = poll(&descriptor, 1, wait < 0 ? slice : std::min(wait, slice));
    PumpMessages();
    if (given_up())
      throw DatabaseError("Вхід до бази даних перервано", kOraUserCancel);
    if (ready < 0 && errno == EINTR)
      continue;
    if (ready == 0 && (wait < 0 || wait > slice))
      continue;
    if (ready == 0) {
      throw DatabaseError("Час очікування з'єднання з базою даних вичерпано (" +
                              std::to_string(timeout_seconds) + " с)",
                          kOraNoListener);
    }
    status = PQconnectPoll(conn);
  }
}

// Waits until the answer to what was sent can be read without blocking, in slices that let the
// window's messages through: one statement may run for minutes. A broken connection ends the wait;
// the reading that follows reports it. PQisBusy comes first: it parses what libpq has buffered
// already, and a pipeline's answers mostly arrive together, so reading the socket before each of
// them would cost one failed read per result.
void AwaitResult(PGconn* conn) {
  while (PQisBusy(conn) == 1) {
    pollfd descriptor{PQsocket(conn), POLLIN, 0};
    if (descriptor.fd < 0)
      return;
    int ready = poll(&descriptor, 1, static_cast<int>(kPumpInterval.count()));
    if (ready < 0 && errno != EINTR)
      return;
    PumpMessages();
    if (PQconsumeInput(conn) != 1)
      return;
  }
}

class PostgresSession : public Session {
 public:
  PostgresSession() = default;
  ~PostgresSession() override {
    try {
      Disconnect();
    } catch (...) {
      // A failed commit at destruction has nobody left to tell; the server rolls back.
    }
  }

  const Dialect& GetDialect() const override { return dialect_; }

  void Connect() override;
  void Disconnect() override;
  bool Connected() const override { return conn_ && PQstatus(conn_.get()) == CONNECTION_OK; }
  ExecResult Execute(std::string_view sql, Variables* variables) override {
    ExecResult result = ExecuteStatement(sql, variables);
    KeepFixedSettings(sql);
    return result;
  }
  std::vector<BatchOutcome> ExecuteBatch(const std::vector<std::string>& statements) override {
    return RunBatch(statements, &Batchable);
  }
  std::vector<BatchOutcome> ExecuteOwnBatch(const std::vector<std::string>& statements) override {
    return RunBatch(statements, &OwnBatchable);
  }
  void Commit() override { EndTransaction("COMMIT"); }
  void Rollback() override { EndTransaction("ROLLBACK"); }
  void BreakExecution() override;
  std::shared_ptr<TempLob> CreateTemporaryLob(LobKind kind) override;

 private:
  friend class LargeObjectLob;

  static void OnNotice(void* self, const PGresult* notice);

  ConnPtr StartConnection();
  void DropConnection();
  [[noreturn]] void ThrowLogonFailure(PGconn* conn);
  void RequireConnected(std::string_view statement) const;
  ExecResult ExecuteStatement(std::string_view sql, Variables* variables);
  // Sets the fixed settings, the steps `then` after them in the same round trip; answers the
  // results of `then`. A failed setting raises, named by `statement` (else by itself).
  std::vector<ResultPtr> SetFixedSettings(std::string_view statement,
                                          const std::vector<Step>& then = {});
  void KeepFixedSettings(std::string_view statement);
  static DatabaseError FixedSettingRefusal(bool encoding_changed, std::string_view statement);
  // Whether the server last reported the fixed settings at the session's values.
  bool FixedSettingsKept() const;
  bool InTransaction() const { return PQtransactionStatus(conn_.get()) != PQTRANS_IDLE; }
  // Prepares the savepoint, its release and the settings guard, outside a transaction only: a
  // failed prepare inside one would break it. Until they are prepared, they go as text.
  void PrepareSavepoints();
  void SetUpConnection();
  void KeepPrepared(const std::vector<ResultPtr>& results);
  Step SavepointStep() const { return {kSavepoint, nullptr, prepared_ ? kSavepointName : nullptr}; }
  Step ReleaseStep() const { return {kRelease, nullptr, prepared_ ? kReleaseName : nullptr}; }
  Step GuardStep() const {
    return {kFixedSettingsGuard, nullptr, prepared_ ? kGuardName : nullptr};
  }

  Parameters Bind(const NumberedStatement& numbered, Variables& variables,
                  std::string_view statement) const;
  // Runs the steps in one pipeline with one sync; answers each step's last result (null when
  // the connection broke before it came).
  // With `step_notices`, the notices that came with each step are handed out per step.
  std::vector<ResultPtr> RunPipeline(const std::vector<Step>& steps,
                                     std::vector<std::vector<std::string>>* step_notices = nullptr);
  // A batch is made of segments: a run of statements the session batches, then the COMMIT right
  // after it (when `commit`), then the next such run. statements[first, first + count) is the run.
  struct BatchSegment {
    size_t first;
    size_t count;
    bool commit;
  };
  using BatchablePredicate = bool (*)(std::string_view);
  // ExecuteBatch, where `batchable` tells the statements that may share a round trip.
  std::vector<BatchOutcome> RunBatch(const std::vector<std::string>& statements,
                                     BatchablePredicate batchable);
  static std::vector<BatchSegment> BatchSegments(const std::vector<std::string>& statements,
                                                 BatchablePredicate batchable);
  // A segment's steps: the segment's savepoint, each statement between the statement savepoint and
  // its release (a block of dynamic SQL with the guard after it), the guard, the segment
  // savepoint's release and the COMMIT when it has one. Notes each statement's savepoint step in
  // `savepoints` (by its place in `statements`); answers the guard's step.
  size_t AppendBatchSteps(const std::vector<std::string>& statements, const BatchSegment& segment,
                          std::vector<Step>& steps, std::vector<size_t>& savepoints) const;
  // After a segment's statements all ran (one outcome each) and kept the settings: the COMMIT's
  // outcome when it has one. Answers whether the batch goes on.
  bool EndBatch(PGresult* commit_result, bool commit, std::vector<BatchOutcome>& outcomes);
  // Takes back a segment in which a statement changed a fixed setting and runs its statements
  // again one at a time; `outcomes` from `begun` on were the segment's.
  std::vector<BatchOutcome> RunSegmentAlone(const std::vector<std::string>& statements,
                                            const BatchSegment& segment, size_t begun,
                                            std::vector<BatchOutcome>& outcomes);
  // Runs the statement after our savepoint (and BEGIN when no transaction is open), with the
  // release after it when `release`; a failure rolls back to the savepoint and raises.
  ExecResult RunGuarded(const char* text, const Parameters* parameters, std::string_view statement,
                        bool release);
  ExecResult RunUnguarded(const char* text, std::string_view statement);
  // `sent` is the text the server ran when the failure is the statement's own: the error's
  // position counts in it.
  [[noreturn]] void Fail(const PGresult* result, std::string_view statement,
                         std::string_view sent = {});
  DatabaseError ErrorOf(const PGresult* result, std::string_view statement,
                        std::string_view sent = {});
  // `in_segment`: the statement ran inside a batch segment's savepoint, which goes too.
  void RecoverFromFailure(bool savepoint_set, bool in_segment = false);
  void EndTransaction(const char* command);
  // Throws unless `result` is the answer of a COMMIT or ROLLBACK (`command`) that did its work.
  void CheckEnded(PGresult* result, const char* command);
  ExecResult TakeResult(PGresult* result);

  PostgresDialect dialect_;
  ConnPtr conn_{nullptr, &PQfinish};
  mutable std::mutex cancel_mutex_;
  CancelPtr cancel_{nullptr, &PQfreeCancel};
  bool logging_on_ = false;    // under cancel_mutex_: a logon waits on the server
  bool logon_broken_ = false;  // under cancel_mutex_: BreakExecution came during that logon
  std::vector<std::string> notices_;
  bool prepared_ = false;  // the savepoint and its release are prepared on this connection
  // Lets the session's large objects tell whether it still exists when they end.
  std::shared_ptr<PostgresSession*> self_ = std::make_shared<PostgresSession*>(this);
};

// A BLOB kept on the server as a large object, written in chunks as it is filled, so a BLOB of
// any size costs us one chunk of memory; where it is bound, the statement reads it with lo_get().
// The object is removed when the LOB ends, within the transaction that made it.
class LargeObjectLob : public TempLob {
 public:
  explicit LargeObjectLob(PostgresSession& session)
      : session_(session.self_), conn_(session.conn_.get()) {}
  ~LargeObjectLob() override;

  LobKind Kind() const override { return LobKind::Blob; }
  void Write(std::string_view bytes) override;
  uint64_t Size() const override { return size_; }
  // Sends what is still buffered (making the object when nothing was sent yet); answers its oid.
  const std::string& Finish();
  const std::string& ObjectId() const { return oid_; }

 private:
  static constexpr size_t kChunk = 1 << 20;
  PostgresSession& Session() const;
  void Send(std::string_view bytes);

  std::weak_ptr<PostgresSession*> session_;
  PGconn* conn_;  // the connection the object was made on
  std::string oid_;
  std::string buffer_;
  uint64_t size_ = 0;
  uint64_t sent_ = 0;
};

PostgresSession& LargeObjectLob::Session() const {
  std::shared_ptr<PostgresSession*> session = session_.lock();
  if (session == nullptr || (*session)->conn_.get() != conn_) {
    throw DatabaseError("Сеанс, у якому створено цей LOB, уже завершився", kOraConnectionLost);
  }
  return **session;
}

void LargeObjectLob::Write(std::string_view bytes) {
  size_ += bytes.size();
  while (!bytes.empty()) {
    const size_t take = std::min(bytes.size(), kChunk - buffer_.size());
    buffer_.append(bytes.substr(0, take));
    bytes.remove_prefix(take);
    if (buffer_.size() == kChunk) {
      Send(buffer_);
      buffer_.clear();
    }
  }
}

void LargeObjectLob::Send(std::string_view bytes) {
  PostgresSession& session = Session();
  const std::string offset = std::to_string(sent_);
  Parameters parameters;
  const auto add = [&parameters](Oid type, const char* value, size_t length, int format) {
    parameters.types.push_back(type);
    parameters.values.push_back(value);
    parameters.lengths.push_back(static_cast<int>(length));
    parameters.formats.push_back(format);
  };
  const char* statement = nullptr;
  if (oid_.empty()) {
    statement = "select lo_from_bytea(0, $1)";
  } else {
    statement = "select lo_put($1::oid, $2::bigint, $3)";
    add(kTextOid, oid_.c_str(), oid_.size(), 0);
    add(kTextOid, offset.c_str(), offset.size(), 0);
  }
  add(kByteaOid, bytes.data(), bytes.size(), 1);
  ExecResult result = session.RunGuarded(statement, &parameters, statement, true);
  if (oid_.empty())
    oid_ = result.rows.at(0).at(0).value_or("");
  sent_ += bytes.size();
}

const std::string& LargeObjectLob::Finish() {
  if (!buffer_.empty() || oid_.empty()) {
    Send(buffer_);
    buffer_.clear();
  }
  return oid_;
}

LargeObjectLob::~LargeObjectLob() {
  std::shared_ptr<PostgresSession*> session = session_.lock();
  // Made in a transaction that has ended, the object went with a rollback; after a commit
  // there is no transaction of ours left to remove it in without starting one.
  if (oid_.empty() || session == nullptr || (*session)->conn_.get() != conn_ ||
      !(*session)->Connected() || !(*session)->InTransaction()) {
    return;
  }
  try {
    Parameters parameters{{kTextOid}, {oid_.c_str()}, {static_cast<int>(oid_.size())}, {0}};
    (*session)->RunGuarded("select lo_unlink($1::oid)", &parameters, "select lo_unlink", true);
  } catch (...) {
    // Nobody is left to tell; the object is only space until the database is vacuumed of it.
  }
}

std::shared_ptr<TempLob> PostgresSession::CreateTemporaryLob(LobKind kind) {
  if (kind == LobKind::Blob && Connected())
    return std::make_shared<LargeObjectLob>(*this);
  return std::make_shared<MemoryLob>(kind);
}

void PostgresSession::OnNotice(void* self, const PGresult* notice) {
  const char* text = PQresultErrorField(notice, PG_DIAG_MESSAGE_PRIMARY);
  static_cast<PostgresSession*>(self)->notices_.emplace_back(text == nullptr ? "" : text);
}

void PostgresSession::Connect() {
  ConnectWith(
      [this] {
        ConnPtr conn = StartConnection();
        PQsetErrorVerbosity(conn.get(), PQERRORS_DEFAULT);
        PQsetNoticeReceiver(conn.get(), &PostgresSession::OnNotice, this);
        {
          std::lock_guard lock(cancel_mutex_);
          cancel_.reset(PQgetCancel(conn.get()));
        }
        conn_ = std::move(conn);
        prepared_ = false;
        SetUpConnection();
      },
      [this] { DropConnection(); });
}

// Connects step by step, so that the messages of a refused logon come verbose: libpq offers no
// other way to learn their SQLSTATE.
ConnPtr PostgresSession::StartConnection() {
  std::vector<const char*> keys;
  std::vector<const char*> values;
  // dbname first: a connection string in it must not override the logon values given.
  if (!LogonDatabase().empty()) {
    keys.push_back("dbname");
    values.push_back(LogonDatabase().c_str());
  }
  if (!LogonUsername().empty()) {
    keys.push_back("user");
    values.push_back(LogonUsername().c_str());
  }
  if (!LogonPassword().empty()) {
    keys.push_back("password");
    values.push_back(LogonPassword().c_str());
  }
  // After dbname, so neither a connection string nor PGCLIENTENCODING can choose another.
  keys.push_back("client_encoding");
  values.push_back(kClientEncoding);
  keys.push_back("fallback_application_name");
  values.push_back("korvex");
  keys.push_back(nullptr);
  values.push_back(nullptr);

  // From before the server is first reached: a break that comes once it was is never lost.
  {
    std::lock_guard lock(cancel_mutex_);
    logging_on_ = true;
    logon_broken_ = false;
  }
  struct LogonEnds {
    PostgresSession& session;
    ~LogonEnds() {
      std::lock_guard lock(session.cancel_mutex_);
      session.logging_on_ = false;
    }
  } logon_ends{*this};
  ConnPtr conn(PQconnectStartParams(keys.data(), values.data(), 1), &PQfinish);
  if (!conn)
    throw DatabaseError("Забракло пам'яті для з'єднання з базою даних", 0);
  PQsetErrorVerbosity(conn.get(), PQERRORS_VERBOSE);
  WaitForConnection(conn.get(), [this] {
    std::lock_guard lock(cancel_mutex_);
    return logon_broken_;
  });
  if (PQstatus(conn.get()) != CONNECTION_OK)
    ThrowLogonFailure(conn.get());
  return conn;
}

void PostgresSession::ThrowLogonFailure(PGconn* conn) {
  LogonFailure failure = ParseVerboseLogonError(PQerrorMessage(conn));
  std::string message = HideSecret(failure.message, LogonPassword());
  int number = failure.sqlstate.empty() ? kOraNoListener : OraNumberForSqlState(failure.sqlstate);
  // A password inside a connection string must not reach the message either. libpq quotes the
  // piece of a malformed one that it stumbled on, which may be the password: those pieces go.
  std::string_view database = LogonDatabase();
  bool conninfo = database.find('=') != std::string_view::npos ||
                  database.starts_with("postgresql://") || database.starts_with("postgres://");
  char* parse_error = nullptr;
  PQconninfoOption* options =
      conninfo ? PQconninfoParse(LogonDatabase().c_str(), &parse_error) : nullptr;
  if (options != nullptr) {
    for (PQconninfoOption* option = options; option->keyword != nullptr; ++option) {
      if (std::string_view(option->keyword) == "password" && option->val != nullptr) {
        message = HideSecret(message, option->val);
      }
    }
    PQconninfoFree(options);
  } else if (conninfo) {
    message = "База даних для входу не є правильним рядком з'єднання: " +
              HideQuotedParts(MessageText(parse_error));
    number = kOraBadConnectIdentifier;
  }
  PQfreemem(parse_error);
  throw DatabaseError(message, number, failure.sqlstate);
}

void PostgresSession::DropConnection() {
  {
    std::lock_guard lock(cancel_mutex_);
    cancel_.reset();
  }
  conn_.reset();
  prepared_ = false;
}

// A connection begins with one round trip: the fixed settings (a role or database may have set
// them otherwise), then the prepares.
void PostgresSession::SetUpConnection() {
  KeepPrepared(SetFixedSettings({}, PrepareSteps()));
}

void PostgresSession::PrepareSavepoints() {
  if (prepared_ || !Connected() || InTransaction())
    return;
  KeepPrepared(RunPipeline(PrepareSteps()));
}

// A name already taken (by a script's own PREPARE) leaves them as text.
void PostgresSession::KeepPrepared(const std::vector<ResultPtr>& results) {
  prepared_ = std::all_of(results.begin(), results.end(),
                          [](const ResultPtr& result) { return Succeeded(result.get()); });
}

// Ending the connection rolls back by itself.
void PostgresSession::Disconnect() {
  DisconnectWith(conn_ != nullptr, true, [this] { DropConnection(); });
}

void PostgresSession::BreakExecution() {
  std::lock_guard lock(cancel_mutex_);
  // A logon has no statement to cancel: it is given up instead, or a server that never answers
  // would keep the caller waiting.
  if (logging_on_)
    logon_broken_ = true;
  if (!cancel_)
    return;
  char error[256];
  PQcancel(cancel_.get(), error, sizeof error);
}

void PostgresSession::RequireConnected(std::string_view statement) const {
  if (!Connected()) {
    throw DatabaseError("Немає з'єднання з базою даних", kOraNotConnected, {},
                        std::string(statement));
  }
}

// Outside a transaction the settings hold for the session; inside one they share its fate, and
// the values before it were these.
std::vector<ResultPtr> PostgresSession::SetFixedSettings(std::string_view statement,
                                                         const std::vector<Step>& then) {
  std::vector<Step> steps;
  for (const char* setting : kFixedSettings)
    steps.push_back({setting});
  steps.insert(steps.end(), then.begin(), then.end());
  std::vector<ResultPtr> results = RunPipeline(steps);
  for (size_t i = 0; i < std::size(kFixedSettings); ++i) {
    if (!Succeeded(results[i].get()))
      Fail(results[i].get(), statement.empty() ? kFixedSettings[i] : statement);
  }
  results.erase(results.begin(), results.begin() + std::ssize(kFixedSettings));
  return results;
}

bool PostgresSession::FixedSettingsKept() const {
  const char* encoding = PQparameterStatus(conn_.get(), "client_encoding");
  const char* strings = PQparameterStatus(conn_.get(), "standard_conforming_strings");
  return encoding != nullptr && std::string_view(encoding) == kClientEncoding &&
         strings != nullptr && std::string_view(strings) == "on";
}

// The server reports every change of either setting, whatever statement made it (SET, SET NAMES,
// RESET, set_config): the statement is refused and the setting put back. Setting the value in
// force (SET client_encoding TO 'UTF8' in every dump header) changes nothing and passes.
void PostgresSession::KeepFixedSettings(std::string_view statement) {
  if (!Connected() || FixedSettingsKept())
    return;
  const char* encoding = PQparameterStatus(conn_.get(), "client_encoding");
  SetFixedSettings(statement);
  throw FixedSettingRefusal(encoding == nullptr || std::string_view(encoding) != kClientEncoding,
                            statement);
}

DatabaseError PostgresSession::FixedSettingRefusal(bool encoding_changed,
                                                   std::string_view statement) {
  return DatabaseError(
      encoding_changed
          ? "Змінювати client_encoding заборонено: інсталятор сам визначає кодову сторінку "
            "кожного скрипту і завжди обмінюється з сервером текстом у UTF8"
          : "Вимикати standard_conforming_strings заборонено: зворотна скісна риска в літералі "
            "'...' тут лишається звичайним символом (для екранування пишіть E'...')",
      0, {}, std::string(statement));
}

ExecResult PostgresSession::ExecuteStatement(std::string_view sql, Variables* variables) {
  RequireConnected(sql);
  notices_.clear();
  if (MayDeallocate(sql))
    prepared_ = false;
  PrepareSavepoints();
  ExecResult result;
  switch (Classify(sql)) {
    case StatementKind::kCommit:
      Commit();
      result.command_tag = "COMMIT";
      return result;
    case StatementKind::kRollback:
      Rollback();
      result.command_tag = "ROLLBACK";
      return result;
    case StatementKind::kBegin:
      result.command_tag = "BEGIN";
      return result;
    case StatementKind::kBeginWithOptions:
      if (!InTransaction())
        return RunUnguarded(std::string(sql).c_str(), sql);
      break;
    case StatementKind::kUserSavepoint:
      return RunGuarded(std::string(sql).c_str(), nullptr, sql, false);
    case StatementKind::kCopyStream:
      // The data of COPY FROM STDIN would have to follow in the connection, where our pipeline
      // sits; a statement cannot carry it.
      throw DatabaseError(
          "COPY FROM STDIN і COPY TO STDOUT не підтримуються: завантажуйте дані інструкціями "
          "INSERT або командою COPY з файлу на сервері",
          0, {}, std::string(sql));
    case StatementKind::kOrdinary:
      break;
  }
  if (variables == nullptr)
    return RunGuarded(std::string(sql).c_str(), nullptr, sql, true);
  // A LOB kept on the server is read where the statement uses it.
  NumberedStatement numbered = NumberVariables(sql, [&](std::string number, std::string_view name) {
    const Variable* variable = variables->Find(name);
    if (variable == nullptr || !dynamic_cast<const LargeObjectLob*>(variable->lob.get()))
      return number;
    return "lo_get(" + number + "::oid)";
  });
  for (Variable& variable : variables->All()) {
    if (auto* lob = dynamic_cast<LargeObjectLob*>(variable.lob.get()))
      lob->Finish();
  }
  Parameters parameters = Bind(numbered, *variables, sql);
  result = RunGuarded(numbered.text.c_str(), &parameters, sql, true);
  if (result.has_rows) {
    for (Variable& variable : variables->All()) {
      int column = result.ColumnIndex(variable.name);
      if (column < 0)
        continue;
      variable.value = result.rows.empty() ? std::nullopt : result.rows[0][column];
    }
  }
  return result;
}

Parameters PostgresSession::Bind(const NumberedStatement& numbered, Variables& variables,
                                 std::string_view statement) const {
  if (numbered.names.size() > kMaxParameters) {
    throw DatabaseError("Інструкція має понад 65535 змінних", 0, {}, std::string(statement));
  }
  Parameters parameters;
  for (const std::string& name : numbered.names) {
    const Variable* variable = variables.Find(name);
    if (variable == nullptr) {
      throw DatabaseError("Змінну :" + name + " інструкції не оголошено", kOraNotAllVariablesBound,
                          {}, std::string(statement));
    }
    Oid type = 0;
    int format = 0;
    const std::string* value = variable->value ? &*variable->value : nullptr;
    if (variable->type == VarType::Lob &&
        dynamic_cast<const LargeObjectLob*>(variable->lob.get()) != nullptr) {
      // Execute has finished it: only the object's number travels.
      value = &static_cast<const LargeObjectLob*>(variable->lob.get())->ObjectId();
      type = kTextOid;
    } else if (variable->type == VarType::Lob) {
      const auto* lob = dynamic_cast<const MemoryLob*>(variable->lob.get());
      if (variable->lob && lob == nullptr) {
        throw DatabaseError("LOB змінної :" + name + " належить сеансу іншого виду", 0, {},
                            std::string(statement));
      }
      value = lob == nullptr ? nullptr : &lob->Data();
      bool binary = lob != nullptr && lob->Kind() == LobKind::Blob;
      type = binary ? kByteaOid : kTextOid;
      format = binary ? 1 : 0;
    }
    // Text goes to libpq as a C string: a NUL inside would silently cut the value short.
    if (value != nullptr && format == 0 && value->find('\0') != std::string::npos) {
      throw DatabaseError("Значення :" + name + " містить символ NUL, неможливий у тексті", 0, {},
                          std::string(statement));
    }
    parameters.types.push_back(type);
    parameters.values.push_back(value == nullptr ? nullptr : value->c_str());
    parameters.lengths.push_back(value == nullptr ? 0 : static_cast<int>(value->size()));
    parameters.formats.push_back(format);
  }
  return parameters;
}

std::vector<ResultPtr> PostgresSession::RunPipeline(
    const std::vector<Step>& steps, std::vector<std::vector<std::string>>* step_notices) {
  PGconn* conn = conn_.get();
  bool sent = PQenterPipelineMode(conn) == 1;
  for (const Step& step : steps) {
    const Parameters* p = step.parameters;
    int count = p == nullptr ? 0 : static_cast<int>(p->values.size());
    if (step.prepare) {
      sent = sent && PQsendPrepare(conn, step.prepared, step.sql, 0, nullptr) == 1;
      continue;
    }
    if (step.prepared != nullptr) {
      sent = sent && PQsendQueryPrepared(conn, step.prepared, 0, nullptr, nullptr, nullptr, 0) == 1;
      continue;
    }
    sent =
        sent && PQsendQueryParams(conn, step.sql, count, p ? p->types.data() : nullptr,
                                  p ? p->values.data() : nullptr, p ? p->lengths.data() : nullptr,
                                  p ? p->formats.data() : nullptr, 0) == 1;
  }
  sent = sent && PQpipelineSync(conn) == 1;
  std::vector<ResultPtr> results;
  if (!sent) {
    // Only a broken connection refuses to queue what we send.
    std::string message = MessageText(PQerrorMessage(conn));
    DropConnection();
    throw DatabaseError(message, kOraConnectionLost);
  }
  for (size_t i = 0; i < steps.size(); ++i) {
    ResultPtr last(nullptr, &PQclear);
    AwaitResult(conn);
    while (PGresult* result = PQgetResult(conn)) {
      last.reset(result);
      // Classify() refuses COPY streams; should one still start, PQgetResult would answer it
      // forever: drain its rows, or end its input with an error, so the results go on.
      if (PQresultStatus(result) == PGRES_COPY_OUT) {
        char* row = nullptr;
        while (PQgetCopyData(conn, &row, 0) > 0)
          PQfreemem(row);
      } else if (PQresultStatus(result) == PGRES_COPY_IN ||
                 PQresultStatus(result) == PGRES_COPY_BOTH) {
        PQputCopyEnd(conn, "COPY FROM STDIN не підтримується");
      }
      AwaitResult(conn);
    }
    results.push_back(std::move(last));
    if (step_notices != nullptr) {
      step_notices->push_back(std::move(notices_));
      notices_.clear();
    }
  }
  AwaitResult(conn);
  ResultPtr sync(PQgetResult(conn), &PQclear);
  PQexitPipelineMode(conn);
  return results;
}

// A run of plain statements goes in one pipeline, each between our savepoint and its release,
// under one sync. When statement k fails the server skips the rest: k is rolled back to its
// savepoint and reported, and the caller sends the statements after it again. A COMMIT right after
// the run goes in the same round trip (every version record ends so), and so does the run after
// that COMMIT, in a transaction of its own; the server skips all that follows a failure. A run
// in which a statement changed a fixed setting goes back to its own savepoint and runs again
// statement by statement, so that statement alone is refused, as it is when run alone.
std::vector<BatchOutcome> PostgresSession::RunBatch(const std::vector<std::string>& statements,
                                                    BatchablePredicate batchable) {
  const std::vector<BatchSegment> segments = BatchSegments(statements, batchable);
  const BatchSegment& last = segments.back();
  if (last.first + last.count + (last.commit ? 1 : 0) < 2 || !Connected())
    return Session::ExecuteBatch({statements.front()});
  notices_.clear();
  std::vector<Step> steps;
  std::vector<size_t> savepoints(statements.size());
  std::vector<size_t> guards;
  for (const BatchSegment& segment : segments) {
    if (!steps.empty() || !InTransaction())
      steps.push_back({"BEGIN"});
    guards.push_back(AppendBatchSteps(statements, segment, steps, savepoints));
  }
  std::vector<std::vector<std::string>> step_notices;
  std::vector<ResultPtr> results = RunPipeline(steps, &step_notices);
  std::vector<BatchOutcome> outcomes;
  for (size_t s = 0; s < segments.size(); ++s) {
    const BatchSegment& segment = segments[s];
    const size_t begun = outcomes.size();
    for (size_t i = 0; i < segment.count; ++i) {
      const size_t index = segment.first + i;
      const size_t savepoint = savepoints[index];
      const std::string& statement = statements[index];
      BatchOutcome& outcome = outcomes.emplace_back();
      // A segment's first statement also answers for the BEGIN and the savepoint before it, and
      // each statement for the guard after it.
      const size_t from = i > 0 ? savepoint : s == 0 ? 0 : savepoint - 2;
      const size_t end = i + 1 < segment.count ? savepoints[index + 1] : guards[s];
      for (size_t step = from; step < end; ++step) {
        if (Succeeded(results[step].get()))
          continue;
        // A failed statement's own change of a setting went with it; what the server reported
        // at the end is the change of a statement before it.
        if (step > savepoint + 2 || (Connected() && !FixedSettingsKept()))
          return RunSegmentAlone(statements, segment, begun, outcomes);
        if (Connected())
          RecoverFromFailure(step > savepoint, true);
        outcome.error = ErrorOf(results[step].get(), statement,
                                step == savepoint + 1 ? std::string_view(statement) : "");
        return outcomes;
      }
      outcome.result = TakeResult(results[savepoint + 1].get());
      outcome.result.notices = std::move(step_notices[savepoint + 1]);
    }
    const size_t guard = guards[s];
    if (!Succeeded(results[guard].get()) || !Succeeded(results[guard + 1].get()))
      return RunSegmentAlone(statements, segment, begun, outcomes);
    if (!EndBatch(segment.commit ? results[guard + 2].get() : nullptr, segment.commit, outcomes))
      break;
  }
  return outcomes;
}

std::vector<PostgresSession::BatchSegment> PostgresSession::BatchSegments(
    const std::vector<std::string>& statements, BatchablePredicate batchable) {
  std::vector<BatchSegment> segments;
  size_t next = 0;
  do {
    BatchSegment segment{next, 0, false};
    while (next < statements.size() && batchable(statements[next])) {
      ++segment.count;
      ++next;
    }
    segment.commit = segment.count > 0 && next < statements.size() &&
                     Classify(statements[next]) == StatementKind::kCommit;
    if (segment.commit)
      ++next;
    segments.push_back(segment);
  } while (segments.back().commit && next < statements.size() && batchable(statements[next]));
  return segments;
}

// A block may change a setting and a later statement of the segment change it back, which the
// guard at the end would not see: a block that runs dynamic SQL has the guard after it too. Other
// blocks go without, as a small block costs about what the guard costs.
size_t PostgresSession::AppendBatchSteps(const std::vector<std::string>& statements,
                                         const BatchSegment& segment, std::vector<Step>& steps,
                                         std::vector<size_t>& savepoints) const {
  steps.push_back({kBatchSavepoint});
  for (size_t i = segment.first; i < segment.first + segment.count; ++i) {
    savepoints[i] = steps.size();
    steps.push_back(SavepointStep());
    steps.push_back({statements[i].c_str()});
    steps.push_back(ReleaseStep());
    if (RunsDynamicSql(statements[i]))
      steps.push_back(GuardStep());
  }
  const size_t guard = steps.size();
  steps.push_back(GuardStep());
  steps.push_back({kReleaseBatch});
  if (segment.commit)
    steps.push_back({"COMMIT"});
  return guard;
}

bool PostgresSession::EndBatch(PGresult* commit_result, bool commit,
                               std::vector<BatchOutcome>& outcomes) {
  if (!commit)
    return false;
  BatchOutcome& outcome = outcomes.emplace_back();
  try {
    CheckEnded(commit_result, "COMMIT");
    outcome.result.command_tag = "COMMIT";
  } catch (const DatabaseError& error) {
    outcome.error = error;
    return false;
  }
  return true;
}

// Going back to the segment's savepoint takes the changed setting back too, so the statements run
// again under the session's settings, and Execute refuses the one that changes it. Should the way
// back fail, the segment's first statement reports it.
std::vector<BatchOutcome> PostgresSession::RunSegmentAlone(
    const std::vector<std::string>& statements, const BatchSegment& segment, size_t begun,
    std::vector<BatchOutcome>& outcomes) {
  outcomes.resize(begun);
  const std::string& first = statements[segment.first];
  std::vector<ResultPtr> undone = RunPipeline({{kRollbackToBatch}, {kReleaseBatch}});
  for (const ResultPtr& result : undone) {
    if (Succeeded(result.get()))
      continue;
    if (Connected())
      RecoverFromFailure(false);
    outcomes.emplace_back().error = ErrorOf(result.get(), first);
    return std::move(outcomes);
  }
  const auto from = statements.begin() + static_cast<std::ptrdiff_t>(segment.first);
  for (BatchOutcome& outcome :
       Session::ExecuteBatch({from, from + static_cast<std::ptrdiff_t>(segment.count)})) {
    outcomes.push_back(std::move(outcome));
  }
  return std::move(outcomes);
}

ExecResult PostgresSession::RunGuarded(const char* text, const Parameters* parameters,
                                       std::string_view statement, bool release) {
  std::vector<Step> steps;
  if (!InTransaction())
    steps.push_back({"BEGIN"});
  size_t savepoint_step = steps.size();
  steps.push_back(SavepointStep());
  size_t statement_step = steps.size();
  steps.push_back({text, parameters});
  // The guard before the release: a statement that changed a fixed setting is refused with all
  // it did, as a failed statement is, not only its setting put back.
  size_t guard_step = steps.size();
  if (release) {
    steps.push_back(GuardStep());
    steps.push_back(ReleaseStep());
  }
  std::vector<ResultPtr> results = RunPipeline(steps);
  for (size_t i = 0; i < results.size(); ++i) {
    if (Succeeded(results[i].get()))
      continue;
    ResultPtr failed = std::move(results[i]);
    const char* sqlstate = PQresultErrorField(failed.get(), PG_DIAG_SQLSTATE);
    const std::string_view state = sqlstate == nullptr ? "" : sqlstate;
    if (release && i == guard_step && (state == kEncodingChanged || state == kStringsChanged)) {
      DatabaseError refusal = FixedSettingRefusal(state == kEncodingChanged, statement);
      RecoverFromFailure(true);
      SetFixedSettings(statement);
      throw refusal;
    }
    if (Connected())
      RecoverFromFailure(i > savepoint_step);
    Fail(failed.get(), statement, i == statement_step ? text : std::string_view());
  }
  return TakeResult(results[statement_step].get());
}

ExecResult PostgresSession::RunUnguarded(const char* text, std::string_view statement) {
  std::vector<ResultPtr> results = RunPipeline({{text}});
  if (!Succeeded(results[0].get()))
    Fail(results[0].get(), statement, text);
  return TakeResult(results[0].get());
}

void PostgresSession::Fail(const PGresult* result, std::string_view statement,
                           std::string_view sent) {
  throw ErrorOf(result, statement, sent);
}

DatabaseError PostgresSession::ErrorOf(const PGresult* result, std::string_view statement,
                                       std::string_view sent) {
  const char* sqlstate = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
  std::string message = MessageText(result ? PQresultErrorMessage(result) : nullptr);
  if (message.empty())
    message = MessageText(PQerrorMessage(conn_.get()));
  if (!Connected())
    DropConnection();
  int number = sqlstate == nullptr ? kOraConnectionLost : OraNumberForSqlState(sqlstate);
  DatabaseError error(message, number, sqlstate == nullptr ? "" : sqlstate, std::string(statement));
  if (result != nullptr && !sent.empty()) {
    int line = LineOfPosition(sent, PQresultErrorField(result, PG_DIAG_STATEMENT_POSITION));
    if (line == 0)
      line = LineOfBlockContext(sent, PQresultErrorField(result, PG_DIAG_CONTEXT));
    error.SetStatementLine(line);
  }
  return error;
}

// Undoes the failed statement alone. Without our savepoint (it failed to be set, which only an
// already broken transaction causes) the whole transaction has to go.
void PostgresSession::RecoverFromFailure(bool savepoint_set, bool in_segment) {
  if (PQtransactionStatus(conn_.get()) != PQTRANS_INERROR)
    return;
  if (savepoint_set) {
    std::vector<Step> steps = {{kRollbackToSavepoint}, ReleaseStep()};
    if (in_segment)
      steps.push_back({kReleaseBatch});
    std::vector<ResultPtr> results = RunPipeline(steps);
    if (std::all_of(results.begin(), results.end(),
                    [](const ResultPtr& result) { return Succeeded(result.get()); }))
      return;
  }
  if (Connected())
    RunPipeline({{"ROLLBACK"}});
}

void PostgresSession::EndTransaction(const char* command) {
  if (!Connected() || !InTransaction())
    return;
  ResultPtr result(PQexec(conn_.get(), command), &PQclear);
  CheckEnded(result.get(), command);
}

void PostgresSession::CheckEnded(PGresult* result, const char* command) {
  if (!Succeeded(result))
    Fail(result, command);
  // PostgreSQL answers COMMIT in a broken transaction with a rollback, not an error.
  if (std::string_view(command) == "COMMIT" &&
      std::string_view(PQcmdStatus(result)) == "ROLLBACK") {
    throw DatabaseError("Транзакцію не вдалося зафіксувати, її відкочено", 0, {}, command);
  }
}

ExecResult PostgresSession::TakeResult(PGresult* result) {
  ExecResult out;
  out.command_tag = PQcmdStatus(result);
  const char* tuples = PQcmdTuples(result);
  out.rows_affected = tuples[0] == '\0' ? 0 : std::atoll(tuples);
  if (PQresultStatus(result) == PGRES_TUPLES_OK) {
    out.has_rows = true;
    int columns = PQnfields(result);
    for (int c = 0; c < columns; ++c) {
      out.columns.emplace_back(PQfname(result, c));
      out.column_types.push_back(TypeOfColumn(result, c));
    }
    int rows = PQntuples(result);
    out.rows.reserve(rows);
    for (int r = 0; r < rows; ++r) {
      Row row;
      row.reserve(columns);
      for (int c = 0; c < columns; ++c) {
        if (PQgetisnull(result, r, c)) {
          row.emplace_back(std::nullopt);
        } else {
          row.emplace_back(std::in_place, PQgetvalue(result, r, c),
                           static_cast<size_t>(PQgetlength(result, r, c)));
        }
      }
      out.rows.push_back(std::move(row));
    }
  }
  out.notices = std::move(notices_);
  notices_.clear();
  return out;
}

}  // namespace

std::unique_ptr<Session> CreatePostgresSession() {
  return std::make_unique<PostgresSession>();
}

}  // namespace korvex::db
