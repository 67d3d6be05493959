// The executors' integration fixture: a data module of the test's own over a fresh TestDatabase
// (its own role and database on the shared cluster), installed as the process's module for the
// test, so the executors run on a real server and report into this module's script component.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "../support/pg_test.h"
#include "../support/temp_folder.h"
#include "db/main_data_module.h"
#include "db/ora_script.h"
#include "db/session.h"
#include "engine/executors.h"
#include "package/zip_archive.h"
#include "platform/errors.h"

namespace korvex {

using ZipEntries = std::vector<std::pair<std::string, std::string>>;

// The bytes of a ZIP archive holding the entries (names as given, "\\" or "/" separators).
inline std::string MakeZip(const ZipEntries& entries) {
  test::TempFolder folder;
  const std::string path = folder.File("item.zip");
  ZipWriter writer(path, ZipWriter::Mode::Create);
  for (const auto& [name, bytes] : entries)
    writer.AddBuffer(name, bytes);
  writer.Close();
  return test::ReadFile(path);
}

// Every byte value, so a conversion anywhere on the way would show.
inline std::string AllBytes() {
  std::string bytes;
  for (int round = 0; round < 4; ++round) {
    for (int b = 0; b < 256; ++b)
      bytes += static_cast<char>(b);
  }
  return bytes;
}

inline std::string Hex(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char b : bytes) {
    hex += kDigits[b >> 4];
    hex += kDigits[b & 15];
  }
  return hex;
}

// The test database's real session, through which a test may inject one fault: a statement that
// contains a marker text raises a plain Error, as a failure outside the database would.
class FaultInjectingSession : public db::Session {
 public:
  explicit FaultInjectingSession(std::unique_ptr<db::Session> inner) : inner_(std::move(inner)) {}

  void FailStatementsContaining(std::string marker) { marker_ = std::move(marker); }

  const db::Dialect& GetDialect() const override { return inner_->GetDialect(); }
  void Connect() override {
    inner_->SetLogonUsername(LogonUsername());
    inner_->SetLogonPassword(LogonPassword());
    inner_->SetLogonDatabase(LogonDatabase());
    inner_->AfterLogOn = [this](db::Session&) {
      if (AfterLogOn)
        AfterLogOn(*this);
    };
    inner_->Connect();
  }
  void Disconnect() override { inner_->Disconnect(); }
  bool Connected() const override { return inner_->Connected(); }
  db::ExecResult Execute(std::string_view sql, db::Variables* variables) override {
    if (!marker_.empty() && sql.find(marker_) != std::string_view::npos)
      throw Error("injected fault");
    return inner_->Execute(sql, variables);
  }
  void Commit() override { inner_->Commit(); }
  void Rollback() override { inner_->Rollback(); }
  void BreakExecution() override { inner_->BreakExecution(); }
  std::shared_ptr<db::TempLob> CreateTemporaryLob(db::LobKind kind) override {
    return inner_->CreateTemporaryLob(kind);
  }

 protected:
  db::Session& Inner() { return *inner_; }

 private:
  std::unique_ptr<db::Session> inner_;
  std::string marker_;
};

class ExecutorTest : public ::testing::Test {
 protected:
  explicit ExecutorTest(test::TestDatabase::Options options = {.product_schema = false,
                                                               .connect = false})
      : database_(options), module_(Wrap(database_.NewSession(), session_)), scope_(module_) {
    // The module clears the logon values of the session it takes over.
    database_.SetLogon(module_.ossnMain());
    module_.ossnMain().Connect();
  }

  db::Session& Session() { return module_.ossnMain(); }
  db::TcOraScript& Script() { return module_.OraScript(); }

  // Runs one statement on the module's session and commits it.
  void ExecAndCommit(std::string_view sql) {
    Session().Execute(sql);
    Session().Commit();
  }

  // Runs one item of the given kind through an executor.
  static bool Run(TcBaseExecutor& executor, ItemStream::Kind kind, std::string content,
                  const std::string& file_name) {
    ItemStream stream(kind);
    stream.content = std::move(content);
    return executor.Execute(TrExecutorParams{&stream, file_name});
  }

  // Faults for the test to inject; the module owns the session.
  FaultInjectingSession& Faults() { return *session_; }

 private:
  static std::unique_ptr<db::Session> Wrap(std::unique_ptr<db::Session> inner,
                                           FaultInjectingSession*& wrapper) {
    auto session = std::make_unique<FaultInjectingSession>(std::move(inner));
    wrapper = session.get();
    return session;
  }

 protected:
  test::TestDatabase database_;
  FaultInjectingSession* session_ = nullptr;
  db::TdmMain module_;
  db::ScopedDataModule scope_;
};

}  // namespace korvex
