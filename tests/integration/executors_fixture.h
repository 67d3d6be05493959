// The executors' integration fixture: a data module of the test's own over a fresh TestDatabase
// (its own role and database on the shared cluster), installed as the process's module for the
// test, so the executors run on a real server and report into this module's script component.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "../support/pg_test.h"
#include "db/main_data_module.h"
#include "db/ora_script.h"
#include "db/session.h"
#include "engine/executors.h"

namespace korvex {

class ExecutorTest : public ::testing::Test {
 protected:
  ExecutorTest() : module_(database_.NewSession()), scope_(module_) {
    // The module clears the logon values of the session it takes over.
    database_.SetLogon(module_.ossnMain());
    module_.ossnMain().Connect();
  }

  db::Session& Session() { return module_.ossnMain(); }
  db::TcOraScript& Script() { return module_.OraScript(); }

  // Runs statements on the module's session and commits them.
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

  test::TestDatabase database_{
      test::TestDatabase::Options{.product_schema = false, .connect = false}};
  db::TdmMain module_;
  db::ScopedDataModule scope_;
};

}  // namespace korvex
