/*
 * Runs SQL on an Oracle server through OCI functions reached by way of a loaded client library. A
 * session keeps one OCI environment for its whole life and one connection object per logon, which
 * temporary LOBs share so that their handles outlast a logoff. Execute prepares a statement, binds
 * the variables it names, runs it, and then either fetches rows as text or writes out-values back
 * to the variables. Failed calls are turned into exceptions from the connection's error handle,
 * which has to be read before another call reuses it. The connection pointer is swapped under a
 * mutex because a break may arrive from another thread while a statement runs.
 */
#include "db/oracle/oracle_session.h"

#include <charconv>
#include <cstring>
#include <limits>
#include <mutex>

#include "db/oracle/oci_library.h"
#include "db/oracle/oracle_dialect.h"
#include "db/oracle/oracle_rules.h"
#include "platform/text.h"

namespace korvex::db {
namespace {

using oci::sb2;
using oci::sb4;
using oci::sword;
using oci::ub2;
using oci::ub4;

// Takes effect because LogOn begins the session with statement caching on; Statement then takes
// handles from the cache and returns them to it.
constexpr ub4 kStatementCacheSize = 40;
// Fetch asks for one row per call; prefetching lets the client serve most of those calls from
// memory instead of a round trip.
constexpr ub4 kPrefetchRows = 100;
// Room for the out-value of a PL/SQL string variable: PL/SQL's own VARCHAR2 limit.
constexpr size_t kPlsqlStringRoom = 32767;
// Lengths of defines are 16-bit.
constexpr size_t kMaxInlineBytes = std::numeric_limits<ub2>::max();
// Where the text of a column is unbounded (LONG) or unknown.
constexpr size_t kLongColumnBytes = kMaxInlineBytes;
// A described size can be that of the internal form: a DATE reports 7 bytes, and 7 * 4 = 28 could
// be too short for its text in a long date format.
constexpr size_t kMinimumColumnBytes = 128;
// A NUMBER as text: the plain form with a "." whatever NLS_TERRITORY says.
constexpr std::string_view kNumberFormat = "TM9";
constexpr std::string_view kNumberNls = "NLS_NUMERIC_CHARACTERS='.,'";

// Numbers after which the session is gone, whatever the server status says.
constexpr int kSessionGone[] = {28, 1012, 1092, 2396, 3113, 3114, 3135, 12537, 12547, 12570};

// The result has no terminator to rely on, so callers pass the length beside it.
const oci::OraText* Text(std::string_view text) {
  return reinterpret_cast<const oci::OraText*>(text.data());
}

// OCIAttrSet takes a non-const pointer even for values it just reads; this cast serves those calls
// and must not be used for a buffer OCI writes into.
oci::OraText* MutableText(std::string_view text) {
  return reinterpret_cast<oci::OraText*>(const_cast<char*>(text.data()));
}

// The OCI environment of a session: made when the session is made, so that a client that loads
// but cannot work (a broken installation, missing message files) is told as early as a missing one.
class OciEnvironment {
 public:
  // Keeps a reference to the library's function table, so the library has to outlive the
  // environment and whatever is allocated from it.
  explicit OciEnvironment(const OciLibrary& library) : f(library.Calls()), path(library.Path()) {
    // Threaded mode is needed because BreakExecution calls OCI while another thread is inside a
    // call. Naming AL32UTF8 for both character sets makes the texts exchanged UTF-8, whatever
    // NLS_LANG says.
    sword status = f.OCIEnvNlsCreate(&env, oci::kThreaded, nullptr, nullptr, nullptr, nullptr, 0,
                                     nullptr, oci::kCharsetAl32Utf8, oci::kCharsetAl32Utf8);
    if (status != oci::kSuccess || env == nullptr) {
      std::string detail;
      // A failed creation can still leave a handle that holds the reason. It is freed here by
      // hand, since the destructor does not run for an object whose constructor throws.
      if (env != nullptr) {
        oci::OraText buffer[1024] = {};
        sb4 code = 0;
        f.OCIErrorGet(env, 1, nullptr, &code, buffer, sizeof buffer, oci::kHtypeEnv);
        detail = ": " + Trim(reinterpret_cast<const char*>(buffer));
        f.OCIHandleFree(env, oci::kHtypeEnv);
      }
      throw Error("Не вдалося створити середовище OCI клієнта Oracle " + path + detail);
    }
  }
  ~OciEnvironment() { f.OCIHandleFree(env, oci::kHtypeEnv); }
  OciEnvironment(const OciEnvironment&) = delete;
  OciEnvironment& operator=(const OciEnvironment&) = delete;

  const oci::Functions& f;
  const std::string path;
  oci::OCIEnv* env = nullptr;
};

// The handles of one logon. The session owns it; temporary LOBs made on it share it, so the
// handles they free through stay valid, and `live` tells them whether the logon still lasts.
class OciConnection {
 public:
  // Members are initialised in the order they are declared: f and env read the parameter before
  // environment_, declared last, takes it over. Moving environment_ above them would make them
  // read an emptied pointer.
  explicit OciConnection(std::shared_ptr<OciEnvironment> environment)
      : f(environment->f), env(environment->env), environment_(std::move(environment)) {
    try {
      Allocate(reinterpret_cast<void**>(&error), oci::kHtypeError);
      Allocate(reinterpret_cast<void**>(&break_error), oci::kHtypeError);
      Allocate(reinterpret_cast<void**>(&server), oci::kHtypeServer);
      Allocate(reinterpret_cast<void**>(&svc), oci::kHtypeSvcCtx);
      Allocate(reinterpret_cast<void**>(&session), oci::kHtypeSession);
    } catch (...) {
      // The destructor does not run after a throwing constructor, so the handles made so far are
      // freed here; those not reached are still null and are skipped.
      Release();
      throw;
    }
  }
  ~OciConnection() { Release(); }
  OciConnection(const OciConnection&) = delete;
  OciConnection& operator=(const OciConnection&) = delete;

  // Attaches to the server and begins the session.
  void LogOn(const OracleLogon& logon) {
    // An empty database name attaches to the client's local default.
    Check(f.OCIServerAttach(server, error, Text(logon.database),
                            static_cast<sb4>(logon.database.size()), oci::kDefault));
    // Set right after the attach, so that a failure in a later step still detaches when the
    // connection is released.
    attached_ = true;
    Check(f.OCIAttrSet(svc, oci::kHtypeSvcCtx, server, 0, oci::kAttrServer, error));
    // Without both user and password the operating system's identity is used. A user name with an
    // empty password is still sent as a database logon.
    bool external = logon.user.empty() && logon.password.empty();
    if (!external) {
      Check(f.OCIAttrSet(session, oci::kHtypeSession, MutableText(logon.user),
                         static_cast<ub4>(logon.user.size()), oci::kAttrUsername, error));
      Check(f.OCIAttrSet(session, oci::kHtypeSession, MutableText(logon.password),
                         static_cast<ub4>(logon.password.size()), oci::kAttrPassword, error));
    }
    // A label for the server's session views. Its result is not checked, so a client that does not
    // know the attribute can still log on.
    constexpr std::string_view kDriver = "korvex";
    f.OCIAttrSet(session, oci::kHtypeSession, MutableText(kDriver),
                 static_cast<ub4>(kDriver.size()), oci::kAttrDriverName, error);
    // The service context must already hold the server handle, and the session handle its
    // credentials, before this call.
    Check(f.OCISessionBegin(svc, error, session, external ? oci::kCredExt : oci::kCredRdbms,
                            oci::kStmtCache));
    begun_ = true;
    live = true;
    // Later calls receive just the service context, so the begun session has to be attached to it.
    Check(f.OCIAttrSet(svc, oci::kHtypeSvcCtx, session, 0, oci::kAttrSession, error));
    ub4 cache = kStatementCacheSize;
    Check(f.OCIAttrSet(svc, oci::kHtypeSvcCtx, &cache, 0, oci::kAttrStmtCacheSize, error));
  }

  // Ends the session and detaches; errors of a connection that is already gone are not news.
  void LogOff() {
    // Cleared first, so that LOBs destroyed from now on no longer call the server. The two flags
    // below make a second call do nothing, which matters because DropConnection logs off and
    // Release does so again.
    live = false;
    if (begun_)
      f.OCISessionEnd(svc, error, session, oci::kDefault);
    begun_ = false;
    if (attached_)
      f.OCIServerDetach(server, error, oci::kDefault);
    attached_ = false;
  }

  // Needs both signs: the server handle's status tells of a broken link, while `live` covers a
  // session that was ended although the link still stands, as after ORA-00028.
  bool ServerUp() const {
    ub4 status = 0;
    return live &&
           f.OCIAttrGet(server, oci::kHtypeServer, &status, nullptr, oci::kAttrServerStatus,
                        error) == oci::kSuccess &&
           status == oci::kServerNormal;
  }

  // Success with information passes as success. This check throws but leaves `live` as it is;
  // OracleSession::Run is the variant that also marks a lost session.
  void Check(sword status, std::string_view statement = {}) const {
    if (status != oci::kSuccess && status != oci::kSuccessWithInfo)
      Fail(status, statement);
  }

  // With an invalid handle the error handle itself may be the bad one, so it is not read; the
  // empty message makes OciError supply its own text.
  [[noreturn]] void Fail(sword status, std::string_view statement) const {
    sb4 code = 0;
    std::string message =
        status == oci::kInvalidHandle ? std::string() : ErrorText(error, oci::kHtypeError, code);
    throw OciError(status, code, message, statement);
  }

  // The first error record of a handle.
  std::string ErrorText(void* handle, ub4 type, sb4& code) const {
    // Zeroed, so that a handle without a record yields an empty string and code 0, the case
    // OciError fills in from the status.
    oci::OraText buffer[3072] = {};
    code = 0;
    f.OCIErrorGet(handle, 1, nullptr, &code, buffer, sizeof buffer, type);
    return reinterpret_cast<const char*>(buffer);
  }

  const oci::Functions& f;
  oci::OCIEnv* env;
  oci::OCIError* error = nullptr;
  // OCIBreak comes from another thread: it must not share the error handle of the running call.
  oci::OCIError* break_error = nullptr;
  oci::OCIServer* server = nullptr;
  oci::OCISvcCtx* svc = nullptr;
  oci::OCISession* session = nullptr;
  bool live = false;

 private:
  // There may be no error handle yet to ask for a reason, hence the fixed text and number 0.
  void Allocate(void** handle, ub4 type) {
    if (f.OCIHandleAlloc(env, handle, type, 0, nullptr) != oci::kSuccess)
      throw DatabaseError("Не вдалося виділити дескриптор OCI клієнта Oracle", 0);
  }

  // Runs once per object, from the constructor's handler or from the destructor. Logging off comes
  // first because it still uses the session, service, server and error handles.
  void Release() {
    LogOff();
    std::pair<void*, ub4> handles[] = {{session, oci::kHtypeSession},
                                       {svc, oci::kHtypeSvcCtx},
                                       {server, oci::kHtypeServer},
                                       {break_error, oci::kHtypeError},
                                       {error, oci::kHtypeError}};
    for (auto [handle, type] : handles) {
      if (handle != nullptr)
        f.OCIHandleFree(handle, type);
    }
  }

  // Holds the environment until Release has freed the handles allocated from it, even if the
  // session object is already gone.
  std::shared_ptr<OciEnvironment> environment_;
  bool attached_ = false;
  bool begun_ = false;
};

// A temporary LOB of session duration, written by appending.
class OracleLob : public TempLob {
 public:
  // Needs a logged-on connection, because the LOB is created on the server. Sharing the connection
  // lets the LOB be destroyed after its session.
  OracleLob(std::shared_ptr<OciConnection> connection, LobKind kind)
      : connection_(std::move(connection)), kind_(kind) {
    const oci::Functions& f = connection_->f;
    if (f.OCIDescriptorAlloc(connection_->env, reinterpret_cast<void**>(&locator_), oci::kDtypeLob,
                             0, nullptr) != oci::kSuccess) {
      throw DatabaseError("Не вдалося виділити дескриптор LOB клієнта Oracle", 0);
    }
    try {
      // Cached, as the BLOB loads ask: the data is written once and read once right after.
      connection_->Check(f.OCILobCreateTemporary(
          connection_->svc, connection_->error, locator_, 0, oci::kSqlcsImplicit,
          kind == LobKind::Blob ? oci::kTempBlob : oci::kTempClob, 1, oci::kDurationSession));
    } catch (...) {
      // The destructor will not run once the constructor throws, so the descriptor is given back
      // here.
      f.OCIDescriptorFree(locator_, oci::kDtypeLob);
      throw;
    }
  }
  ~OracleLob() override {
    const oci::Functions& f = connection_->f;
    // A logon that ended took its temporary LOBs with it.
    if (connection_->live)
      f.OCILobFreeTemporary(connection_->svc, connection_->error, locator_);
    // The descriptor is client memory and is freed whether or not the logon lasts.
    f.OCIDescriptorFree(locator_, oci::kDtypeLob);
  }

  LobKind Kind() const override { return kind_; }
  uint64_t Size() const override { return size_; }
  // Appends the bytes at the end, so a LOB can be filled in several calls. Empty input is skipped
  // without a call to the server.
  void Write(std::string_view bytes) override {
    if (bytes.empty())
      return;
    // A CLOB counts in characters; giving the amount in bytes (characters 0) lets UTF-8 through
    // as it is.
    oci::oraub8 byte_amount = bytes.size();
    oci::oraub8 char_amount = 0;
    connection_->Check(connection_->f.OCILobWriteAppend2(
        connection_->svc, connection_->error, locator_, &byte_amount, &char_amount,
        const_cast<char*>(bytes.data()), bytes.size(), oci::kOnePiece, nullptr, nullptr, 0,
        oci::kSqlcsImplicit));
    // Counts bytes for a CLOB too, and grows only after the write succeeded.
    size_ += bytes.size();
  }

  // Used to compare identity: a locator is usable just on the logon that created it.
  const OciConnection* Connection() const { return connection_.get(); }
  // OCI binds a LOB through the address of its locator, so this object must outlive the execution
  // that uses it.
  oci::OCILobLocator** Locator() { return &locator_; }

 private:
  std::shared_ptr<OciConnection> connection_;
  LobKind kind_;
  oci::OCILobLocator* locator_ = nullptr;
  uint64_t size_ = 0;
};

// A prepared statement, released into the session's cache when it ends.
class Statement {
 public:
  // Looks the text up in the session's statement cache and prepares it if it is not there. The
  // connection is held by reference and must outlive the statement.
  Statement(const OciConnection& connection, std::string_view sql) : c_(connection) {
    // OCI takes the length as a 32-bit number; a longer text would be cut by the cast below.
    if (sql.size() > std::numeric_limits<ub4>::max())
      throw DatabaseError("Інструкція задовга для OCI", 0, {}, std::string(sql));
    c_.Check(
        c_.f.OCIStmtPrepare2(c_.svc, &handle_, c_.error, Text(sql), static_cast<ub4>(sql.size()),
                             nullptr, 0, oci::kNtvSyntax, oci::kDefault),
        sql);
  }
  ~Statement() {
    if (handle_ != nullptr)
      c_.f.OCIStmtRelease(handle_, c_.error, nullptr, 0, oci::kDefault);
  }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  oci::OCIStmt* Handle() const { return handle_; }

  // T must have exactly the width OCI writes for the attribute, such as ub2 for the statement type
  // and ub4 for the row count; a narrower type would let OCI write past `value`.
  template <typename T>
  T Attribute(ub4 attribute, std::string_view sql) const {
    T value{};
    c_.Check(c_.f.OCIAttrGet(handle_, oci::kHtypeStmt, &value, nullptr, attribute, c_.error), sql);
    return value;
  }

  // The distinct names of the statement's variables (upper case, without the colon), as the
  // client's own parse finds them.
  std::vector<std::string> BindNames(std::string_view sql) const {
    // Reads the names in batches. With 70 variables the first call reports -70, the minus sign
    // meaning that more remain, and 64 are taken; the second starts at 65, takes min(64, 70 - 64)
    // = 6 and ends the loop, since 64 + 64 covers 70.
    constexpr ub4 kBatch = 64;
    std::vector<std::string> names;
    for (ub4 start = 1;; start += kBatch) {
      sb4 found = 0;
      oci::OraText* bind_names[kBatch];
      oci::ub1 bind_lengths[kBatch];
      oci::OraText* indicator_names[kBatch];
      oci::ub1 indicator_lengths[kBatch];
      oci::ub1 duplicate[kBatch];
      oci::OCIBind* binds[kBatch];
      sword status = c_.f.OCIStmtGetBindInfo(handle_, c_.error, kBatch, start, &found, bind_names,
                                             bind_lengths, indicator_names, indicator_lengths,
                                             duplicate, binds);
      // The answer for a statement without variables; it gives an empty list, not an error.
      if (status == oci::kNoData)
        break;
      c_.Check(status, sql);
      ub4 total = static_cast<ub4>(found < 0 ? -found : found);
      ub4 returned = std::min(kBatch, total - (start - 1));
      for (ub4 i = 0; i < returned; ++i) {
        // A name used several times is flagged from its second occurrence on, so it is listed
        // once.
        if (duplicate[i] == 0)
          names.emplace_back(reinterpret_cast<const char*>(bind_names[i]), bind_lengths[i]);
      }
      if (found >= 0 || start - 1 + kBatch >= total)
        break;
    }
    return names;
  }

 private:
  const OciConnection& c_;
  oci::OCIStmt* handle_ = nullptr;
};

// The buffer of one bound variable, alive until the statement's values are read back.
struct BindBuffer {
  // Not owned: the caller's variable, which ReadBack updates after the run.
  Variable* variable = nullptr;
  ub2 type = oci::kSqltChr;
  // Its size is the room offered to OCI; `length` tells how much of it is value.
  std::string text;
  long long integer = 0;
  double real = 0;
  // Points into the variable's own LOB or into owned_lob below, so one of them has to stay alive
  // through the execution.
  oci::OCILobLocator** lob = nullptr;
  std::shared_ptr<OracleLob> owned_lob;  // a string given as a temporary CLOB
  // Goes both ways: set here for the value sent, and overwritten by OCI for the value that comes
  // back.
  sb2 indicator = 0;
  ub2 length = 0;
  ub2 return_code = 0;
  oci::OCIBind* handle = nullptr;

  // Gives the address OCI keeps until execution. Take it after Prepare has finished, because
  // resizing `text` moves its storage.
  void* Value() {
    switch (type) {
      case oci::kSqltInt:
        return &integer;
      case oci::kSqltBdouble:
        return &real;
      case oci::kSqltBlob:
      case oci::kSqltClob:
        return lob;
      default:
        return text.data();
    }
  }
  // For text this is the whole room, not the length of the value; for a LOB it is the size of the
  // locator pointer.
  sb4 Size() const {
    switch (type) {
      case oci::kSqltInt:
        return sizeof integer;
      case oci::kSqltBdouble:
        return sizeof real;
      case oci::kSqltBlob:
      case oci::kSqltClob:
        return sizeof(oci::OCILobLocator*);
      default:
        return static_cast<sb4>(text.size());
    }
  }
};

// The whole text must be a number. An empty string, " 12", "+5", "1,5" and a value outside T's
// range are refused, because from_chars neither skips blanks nor accepts a plus sign, and a
// partial match fails the end test.
template <typename T>
T ParseNumber(const std::string& text, const std::string& name, std::string_view sql) {
  T value{};
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) {
    throw DatabaseError("Значення \"" + text + "\" змінної :" + name + " не є числом", 0, {},
                        std::string(sql));
  }
  return value;
}

// Gives the shortest text that reads back to the same value, with "." in any locale: 0.1 becomes
// "0.1".
template <typename T>
std::string NumberText(T value) {
  char text[64];
  auto [end, error] = std::to_chars(text, text + sizeof text, value);
  return error == std::errc() ? std::string(text, end) : std::string();
}

// Fills the buffer of one variable. `plsql` leaves room for an out-value.
void Prepare(BindBuffer& buffer, Variable& variable,
             const std::shared_ptr<OciConnection>& connection, bool plsql, std::string_view sql) {
  buffer.variable = &variable;
  const std::optional<std::string>& value = variable.value;
  // A variable without a value is sent as NULL; the number fields then keep their 0, which OCI
  // does not look at.
  buffer.indicator = value ? 0 : oci::kIndicatorNull;
  switch (variable.type) {
    case VarType::Integer:
      buffer.type = oci::kSqltInt;
      if (value)
        buffer.integer = ParseNumber<long long>(*value, variable.name, sql);
      return;
    case VarType::Float:
      buffer.type = oci::kSqltBdouble;
      if (value)
        buffer.real = ParseNumber<double>(*value, variable.name, sql);
      return;
    case VarType::Lob:
      if (variable.lob) {
        auto* lob = dynamic_cast<OracleLob*>(variable.lob.get());
        // A locator has no meaning outside its logon. Comparing connections also refuses a LOB
        // made before this same session logged on anew.
        if (lob == nullptr || lob->Connection() != connection.get()) {
          throw DatabaseError("LOB змінної :" + variable.name + " створено не в цьому сеансі", 0,
                              {}, std::string(sql));
        }
        buffer.type = lob->Kind() == LobKind::Blob ? oci::kSqltBlob : oci::kSqltClob;
        buffer.lob = lob->Locator();
        // The LOB is the value here, so the NULL set above for a missing text value must be
        // undone.
        buffer.indicator = 0;
        return;
      }
      // A LOB variable without a LOB is bound as a NULL string by the code after the switch.
      buffer.indicator = oci::kIndicatorNull;
      break;
    case VarType::String:
    case VarType::Date:
      break;
  }
  const std::string text = value.value_or("");
  // Longer than PL/SQL's strings (a report form, say): the server takes it from a temporary CLOB,
  // into a CLOB or a string as long as the target holds it.
  if (text.size() > kPlsqlStringRoom) {
    // The buffer owns this LOB, so it lasts through the execution and is freed together with the
    // binds.
    buffer.owned_lob = std::make_shared<OracleLob>(connection, LobKind::Clob);
    buffer.owned_lob->Write(text);
    buffer.type = oci::kSqltClob;
    buffer.lob = buffer.owned_lob->Locator();
    return;
  }
  buffer.type = oci::kSqltChr;
  buffer.text = text;
  // "abc" gets 32767 bytes in a PL/SQL block, which may assign a longer value, but 3 bytes in an
  // INSERT. The minimum of 1 keeps an empty text from being bound with size zero.
  buffer.text.resize(std::max(text.size(), plsql ? kPlsqlStringRoom : size_t{1}));
  // The cast loses nothing: texts over 32767 bytes have left through the CLOB path.
  buffer.length = static_cast<ub2>(text.size());
}

// The out-value of a bound variable.
void ReadBack(BindBuffer& buffer) {
  Variable& variable = *buffer.variable;
  // A LOB variable already refers to the LOB the statement worked on, and a long string sent as a
  // CLOB keeps the value it had.
  if (buffer.type == oci::kSqltBlob || buffer.type == oci::kSqltClob)
    return;
  if (buffer.indicator == oci::kIndicatorNull) {
    variable.value.reset();
  } else if (buffer.type == oci::kSqltInt) {
    variable.value = NumberText(buffer.integer);
  } else if (buffer.type == oci::kSqltBdouble) {
    variable.value = NumberText(buffer.real);
  } else {
    // OCI has set `length` to that of the returned value: for "ok" it is 2, and the rest of the
    // 32767-byte room is dropped.
    variable.value = buffer.text.substr(0, buffer.length);
  }
}

// One column of a query: what it is defined as and the buffer of the current row.
struct Column {
  // Chosen from the described type, it decides both how the column is defined and how Fetch turns
  // each value into text.
  enum class Kind { Text, Number, Double, Lob };
  Kind kind = Kind::Text;
  // Tells LobText whether lengths count characters (CLOB) or bytes (BLOB).
  bool character_lob = false;
  std::vector<char> buffer;
  oci::OCINumber number{};
  double real = 0;
  // Allocated while the column is defined and freed by the guard in Fetch, not by this struct.
  oci::OCILobLocator* lob = nullptr;
  sb2 indicator = 0;
  ub2 length = 0;
  ub2 return_code = 0;
};

// Ties the OCI pieces to the Session interface. Statements, commits and LOB work share one error
// handle and so belong to one thread at a time; BreakExecution is the exception and has a handle
// of its own.
class OracleSession : public Session {
 public:
  // Creates the environment at once, so an unusable client fails here, before any logon.
  explicit OracleSession(const OciLibrary& library)
      : library_(library), environment_(std::make_shared<OciEnvironment>(library)) {}
  ~OracleSession() override {
    try {
      Disconnect();
    } catch (...) {
      // Nobody is left to tell; the server rolls back what a lost session left open.
    }
  }

  const Dialect& GetDialect() const override { return dialect_; }

  void Connect() override;
  void Disconnect() override;
  bool Connected() const override { return connection_ && connection_->ServerUp(); }
  ExecResult Execute(std::string_view sql, Variables* variables) override;
  void Commit() override;
  void Rollback() override;
  void BreakExecution() override;
  std::shared_ptr<TempLob> CreateTemporaryLob(LobKind kind) override;

 private:
  void RequireConnected(std::string_view statement) const;
  void DropConnection();
  // Raises the error of a failed call; a call that lost the session leaves it disconnected.
  [[noreturn]] void Fail(sword status, std::string_view statement);
  void Run(sword status, std::string_view statement);
  void Fetch(const Statement& statement, std::string_view sql, ExecResult& result);
  std::string LobText(Column& column, std::string_view sql);

  const OciLibrary& library_;
  std::shared_ptr<OciEnvironment> environment_;
  OracleDialect dialect_;
  // Empty until a logon has succeeded. LOBs may hold the same object, so clearing this pointer
  // does not by itself end the logon.
  std::shared_ptr<OciConnection> connection_;
  // Guards connection_ against BreakExecution from another thread.
  mutable std::mutex break_mutex_;
};

void OracleSession::Connect() {
  ConnectWith(
      [this] {
        OracleLogon logon = SplitLogon(LogonUsername(), LogonPassword(), LogonDatabase());
        // The logon values say what the session logged on with: a patch library and the update
        // handler get them as user, password and database.
        SetLogonUsername(logon.user);
        SetLogonPassword(logon.password);
        SetLogonDatabase(logon.database);
        // Logged on while still a local, so a failed logon leaves connection_ untouched and
        // another thread never sees a half-made connection.
        auto connection = std::make_shared<OciConnection>(environment_);
        connection->LogOn(logon);
        {
          // The lock covers the assignment alone; holding it during the statement below would keep
          // BreakExecution waiting.
          std::lock_guard lock(break_mutex_);
          connection_ = std::move(connection);
        }
        // Servers since 10g have deprecated the CHOOSE goal; one that refuses it keeps its own
        // default, which changes no result of a patch.
        try {
          // Execute requires a connection, so this has to follow the assignment.
          Execute(dialect_.OptimizerGoalStatement(), nullptr);
        } catch (const DatabaseError&) {
        }
      },
      [this] { DropConnection(); });
}

// Takes the pointer out under the lock, which waits for a break in progress and hides the
// connection from later ones. LogOff is called explicitly because a surviving LOB may keep the
// object, and with it the destructor, from ending now. Without a connection nothing happens.
void OracleSession::DropConnection() {
  std::shared_ptr<OciConnection> connection;
  {
    std::lock_guard lock(break_mutex_);
    connection = std::move(connection_);
  }
  if (connection)
    connection->LogOff();
}

// Ending an OCI session commits what is open: a rollback must be asked for.
void OracleSession::Disconnect() {
  // Tests for the connection object and not for Connected(), so a logon whose server has gone
  // still counts as one to close.
  DisconnectWith(connection_ != nullptr, false, [this] { DropConnection(); });
}

// Reports a session that never logged on and one that was lost in the same way, with Oracle's own
// number, although no call to the server is made.
void OracleSession::RequireConnected(std::string_view statement) const {
  if (!Connected()) {
    throw DatabaseError("ORA-03114: not connected to ORACLE", kOraNotConnected, "ORA-03114",
                        std::string(statement));
  }
}

// Lets the connection build and throw the error, then looks at its number. After ORA-00028, for
// example, `live` becomes false, so the next Execute is refused with ORA-03114; the object itself
// stays until DropConnection. The original exception is passed on. connection_ must not be null.
void OracleSession::Fail(sword status, std::string_view statement) {
  try {
    connection_->Fail(status, statement);
  } catch (const DatabaseError& error) {
    for (int number : kSessionGone) {
      if (error.Number() == number)
        connection_->live = false;
    }
    throw;
  }
}

void OracleSession::Run(sword status, std::string_view statement) {
  if (status != oci::kSuccess && status != oci::kSuccessWithInfo)
    Fail(status, statement);
}

void OracleSession::Commit() {
  // Without a connection this returns quietly, unlike Execute, which raises an error.
  if (!Connected())
    return;
  Run(library_.Calls().OCITransCommit(connection_->svc, connection_->error, oci::kDefault),
      "COMMIT");
}

void OracleSession::Rollback() {
  if (!Connected())
    return;
  Run(library_.Calls().OCITransRollback(connection_->svc, connection_->error, oci::kDefault),
      "ROLLBACK");
}

void OracleSession::BreakExecution() {
  // Held during the break, so that the connection cannot be dropped and freed under it. The
  // interrupted call then fails in its own thread, which raises the error there.
  std::lock_guard lock(break_mutex_);
  if (connection_ && connection_->live)
    library_.Calls().OCIBreak(connection_->svc, connection_->break_error);
}

std::shared_ptr<TempLob> OracleSession::CreateTemporaryLob(LobKind kind) {
  // The text merely fills the statement field of the error.
  RequireConnected("create a temporary LOB");
  return std::make_shared<OracleLob>(connection_, kind);
}

// Handles one statement from prepare to result. Nothing is committed here: execution uses the
// default mode, so changes wait for Commit or Rollback.
ExecResult OracleSession::Execute(std::string_view sql, Variables* variables) {
  RequireConnected(sql);
  const oci::Functions& f = library_.Calls();
  OciConnection& c = *connection_;
  Statement statement(c, sql);
  // Known from the prepare, before anything runs; it decides the room for out-values, the
  // iteration count and whether rows are fetched.
  ub2 type = statement.Attribute<ub2>(oci::kAttrStmtType, sql);
  bool query = type == oci::kStmtSelect;
  bool plsql = type == oci::kStmtBegin || type == oci::kStmtDeclare || type == oci::kStmtCall;

  // Names the statement has but the variables lack stay unbound: the server answers ORA-01008.
  std::vector<std::unique_ptr<BindBuffer>> binds;
  for (const std::string& name : statement.BindNames(sql)) {
    Variable* variable = variables == nullptr ? nullptr : variables->Find(name);
    if (variable == nullptr)
      continue;
    // Each buffer sits in its own allocation because OCI keeps its address; growing the vector
    // then moves pointers, not buffers.
    auto& buffer = *binds.emplace_back(std::make_unique<BindBuffer>());
    Prepare(buffer, *variable, connection_, plsql, sql);
    std::string placeholder = ":" + name;
    // For strings the size passed is the room and `length` carries the actual length both ways;
    // the other types have a fixed size and pass no length.
    Run(f.OCIBindByName(statement.Handle(), &buffer.handle, c.error, Text(placeholder),
                        static_cast<sb4>(placeholder.size()), buffer.Value(), buffer.Size(),
                        buffer.type, &buffer.indicator,
                        buffer.type == oci::kSqltChr ? &buffer.length : nullptr,
                        &buffer.return_code, 0, nullptr, oci::kDefault),
        sql);
  }

  ExecResult result;
  if (query) {
    ub4 prefetch = kPrefetchRows;
    // Unchecked, since a refusal would cost speed and change no result.
    f.OCIAttrSet(statement.Handle(), oci::kHtypeStmt, &prefetch, 0, oci::kAttrPrefetchRows,
                 c.error);
  }
  // Zero iterations make a query execute without fetching, leaving the rows to Fetch; other
  // statements need 1 to run once.
  sword status = f.OCIStmtExecute(c.svc, statement.Handle(), c.error, query ? 0 : 1, 0, nullptr,
                                  nullptr, oci::kDefault);
  if (status == oci::kSuccessWithInfo) {
    sb4 code = 0;
    std::string message = c.ErrorText(c.error, oci::kHtypeError, code);
    // The unit exists but is invalid: the script component reports it as a warning.
    if (code == kOraCompiledWithErrors)
      throw OciError(status, code, message, sql);
    // Other information does not stop the statement; its message is handed on as a notice.
    result.notices.push_back(Trim(message));
  } else if (status != oci::kSuccess) {
    Fail(status, sql);
  }

  // A query returns here with neither a row count nor a tag, and its variables are not read back.
  if (query) {
    result.has_rows = true;
    Fetch(statement, sql, result);
    return result;
  }
  result.rows_affected = statement.Attribute<ub4>(oci::kAttrRowCount, sql);
  result.command_tag = OracleCommandTag(sql);
  for (auto& buffer : binds)
    ReadBack(*buffer);
  return result;
}

// Works in two passes: it describes and defines each column once, then fetches row by row into the
// same buffers and copies every value out before the next fetch overwrites it.
void OracleSession::Fetch(const Statement& statement, std::string_view sql, ExecResult& result) {
  const oci::Functions& f = library_.Calls();
  OciConnection& c = *connection_;
  ub4 count = statement.Attribute<ub4>(oci::kAttrParamCount, sql);
  std::vector<std::unique_ptr<Column>> columns;
  // The LOB locators of the defines are freed with the columns, also on errors.
  struct LocatorGuard {
    // Declared after `columns`, the guard is destroyed before it, so the locators are still there
    // to be freed.
    const oci::Functions& f;
    std::vector<std::unique_ptr<Column>>& columns;
    ~LocatorGuard() {
      for (auto& column : columns) {
        if (column->lob != nullptr)
          f.OCIDescriptorFree(column->lob, oci::kDtypeLob);
      }
    }
  } guard{f, columns};

  // OCI numbers columns from 1.
  for (ub4 position = 1; position <= count; ++position) {
    void* parameter = nullptr;
    Run(f.OCIParamGet(statement.Handle(), oci::kHtypeStmt, c.error, &parameter, position), sql);
    ub2 data_type = 0;
    ub2 data_size = 0;
    ub2 char_size = 0;
    oci::OraText* name = nullptr;
    ub4 name_length = 0;
    f.OCIAttrGet(parameter, oci::kDtypeParam, &data_type, nullptr, oci::kAttrDataType, c.error);
    f.OCIAttrGet(parameter, oci::kDtypeParam, &data_size, nullptr, oci::kAttrDataSize, c.error);
    f.OCIAttrGet(parameter, oci::kDtypeParam, &char_size, nullptr, oci::kAttrCharSize, c.error);
    f.OCIAttrGet(parameter, oci::kDtypeParam, &name, &name_length, oci::kAttrName, c.error);
    // The name lies in memory that belongs to the parameter descriptor, so it must be copied
    // before the descriptor is freed below.
    result.columns.emplace_back(name == nullptr ? "" : reinterpret_cast<const char*>(name),
                                name == nullptr ? 0 : name_length);
    result.column_types.push_back(OracleColumnType(data_type, data_size, char_size));
    f.OCIDescriptorFree(parameter, oci::kDtypeParam);

    // Allocated one by one because OCI writes to these addresses at each fetch, while the vector
    // is still growing here.
    Column& column = *columns.emplace_back(std::make_unique<Column>());
    void* value = nullptr;
    sb4 size = 0;
    ub2 define_type = oci::kSqltChr;
    switch (data_type) {
      case oci::kSqltNum:
        column.kind = Column::Kind::Number;
        // Fetched in Oracle's own number format, which keeps digits that a double would round
        // away.
        value = &column.number;
        size = sizeof column.number;
        define_type = oci::kSqltVnu;
        break;
      case oci::kSqltIbfloat:
      case oci::kSqltIbdouble:
        column.kind = Column::Kind::Double;
        value = &column.real;
        size = sizeof column.real;
        define_type = oci::kSqltBdouble;
        break;
      case oci::kSqltClob:
      case oci::kSqltBlob:
        column.kind = Column::Kind::Lob;
        column.character_lob = data_type == oci::kSqltClob;
        if (f.OCIDescriptorAlloc(c.env, reinterpret_cast<void**>(&column.lob), oci::kDtypeLob, 0,
                                 nullptr) != oci::kSuccess) {
          throw DatabaseError("Не вдалося виділити дескриптор LOB клієнта Oracle", 0, {},
                              std::string(sql));
        }
        value = &column.lob;
        size = sizeof column.lob;
        define_type = data_type;
        break;
      default: {
        // Text as the server converts it: up to 4 UTF-8 bytes a character, hex for RAW.
        bool unbounded = data_type == oci::kSqltLng || data_type == oci::kSqltLbi;
        // VARCHAR2(100 BYTE) gets 400 bytes, RAW(16) gets 64 raised to 128 for its 32 hex digits,
        // and a described size of 32767 gives 131068, cut to 65535 because define lengths are
        // 16-bit.
        size_t bytes = unbounded ? kLongColumnBytes
                                 : std::max<size_t>(std::max(data_size, char_size) * size_t{4},
                                                    kMinimumColumnBytes);
        column.buffer.resize(std::min(bytes, kMaxInlineBytes));
        value = column.buffer.data();
        size = static_cast<sb4>(column.buffer.size());
        break;
      }
    }
    oci::OCIDefine* define = nullptr;
    Run(f.OCIDefineByPos(statement.Handle(), &define, c.error, position, value, size, define_type,
                         &column.indicator, &column.length, &column.return_code, oci::kDefault),
        sql);
  }

  for (;;) {
    sword status =
        f.OCIStmtFetch2(statement.Handle(), c.error, 1, oci::kFetchNext, 0, oci::kDefault);
    // The normal end of the rows, so it must be tested before Run, which would raise it as an
    // error.
    if (status == oci::kNoData)
      break;
    Run(status, sql);
    Row row;
    row.reserve(columns.size());
    for (auto& column : columns) {
      // Tested first, because a NULL leaves no usable value in the buffer; it becomes an empty
      // optional, distinct from an empty string.
      if (column->indicator == oci::kIndicatorNull) {
        row.emplace_back(std::nullopt);
        continue;
      }
      // A positive indicator is the full length of a value that was cut. Lengths too big for the
      // 16-bit indicator show up in the return code instead. Either way the query fails rather
      // than deliver part of a value.
      if (column->indicator > 0 || column->return_code == kOraTruncatedValue) {
        throw DatabaseError("ORA-01406: fetched column value was truncated", kOraTruncatedValue,
                            "ORA-01406", std::string(sql));
      }
      switch (column->kind) {
        case Column::Kind::Number: {
          oci::OraText text[128];
          // Holds the buffer's room going in and the length of the text coming back.
          ub4 text_size = sizeof text;
          Run(f.OCINumberToText(c.error, &column->number, Text(kNumberFormat),
                                static_cast<ub4>(kNumberFormat.size()), Text(kNumberNls),
                                static_cast<ub4>(kNumberNls.size()), &text_size, text),
              sql);
          // TM9 writes no zero before the point, so a NUMBER of 0.5 arrives as ".5", while the
          // binary types below give "0.5".
          row.emplace_back(std::in_place, reinterpret_cast<const char*>(text), text_size);
          break;
        }
        case Column::Kind::Double:
          row.emplace_back(NumberText(column->real));
          break;
        case Column::Kind::Lob:
          // Read now, because the next fetch puts another row's LOB into the same locator.
          row.emplace_back(LobText(*column, sql));
          break;
        case Column::Kind::Text:
          row.emplace_back(std::in_place, column->buffer.data(), column->length);
          break;
      }
    }
    result.rows.push_back(std::move(row));
  }
}

std::string OracleSession::LobText(Column& column, std::string_view sql) {
  const oci::Functions& f = library_.Calls();
  OciConnection& c = *connection_;
  oci::oraub8 length = 0;
  Run(f.OCILobGetLength2(c.svc, c.error, column.lob, &length), sql);
  // An empty LOB gives an empty string, unlike a NULL one, which Fetch has already dealt with.
  if (length == 0)
    return {};
  // A CLOB's length counts characters: room for 4 UTF-8 bytes each, and the amount asked in
  // characters; the bytes read come back in the byte amount.
  std::string bytes(column.character_lob ? length * 4 : length, '\0');
  // Exactly one amount is non-zero and chooses the unit. A CLOB of three Cyrillic letters has
  // length 3, gets 12 bytes of room and asks for 3 characters; byte_amount comes back as 6. A BLOB
  // of 10 bytes asks for 10 bytes.
  oci::oraub8 byte_amount = column.character_lob ? 0 : length;
  oci::oraub8 char_amount = column.character_lob ? length : 0;
  Run(f.OCILobRead2(c.svc, c.error, column.lob, &byte_amount, &char_amount, 1, bytes.data(),
                    bytes.size(), oci::kOnePiece, nullptr, nullptr, 0, oci::kSqlcsImplicit),
      sql);
  // Cuts the unused room, which a CLOB has whenever its characters take fewer than 4 bytes.
  bytes.resize(byte_amount);
  return bytes;
}

}  // namespace

// The session comes back not logged on: Connect must follow once its logon values are set. It
// borrows the process-wide client library.
std::unique_ptr<Session> CreateOracleSession() {
  return std::make_unique<OracleSession>(OciLibrary::Process());
}

}  // namespace korvex::db
