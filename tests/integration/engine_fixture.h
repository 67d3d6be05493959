// The patch engine on a real PostgreSQL database: each test gets a role of its own with a product
// schema at version 1.0.0.4, a data module of its own whose session is logged on as that role,
// and patches packed from tests/fixtures/patches the way korvex-pack packs them.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "../support/pg_test.h"
#include "../unit/engine/runner_patch.h"
#include "db/main_data_module.h"
#include "db/session.h"
#include "engine/algorithm_patch.h"
#include "engine/runner_path.h"
#include "platform/interruption.h"

namespace korvex::test {

using Settings = std::vector<std::pair<std::string, std::string>>;

// The item steps among the detail-bar steps (service scripts report there too).
inline std::vector<std::string> ItemSteps(const RecordingProgress& progress) {
  std::vector<std::string> items;
  for (const std::string& text : progress.StepTexts(1)) {
    if (text.starts_with("UPD"))
      items.push_back(text);
  }
  return items;
}

// Signals caught as the console's -execute catches them, the first one cancelling the statement the
// session runs. The request outlives the watch, so a new one (which starts without a request)
// clears it at the end: later tests in this process must not find a run interrupted.
class CaughtSignals {
 public:
  explicit CaughtSignals(db::Session& session) {
    watch_.emplace();
    watch_->SetBreakAction([&session] { session.BreakExecution(); });
  }
  ~CaughtSignals() {
    watch_.reset();
    watch_.emplace();
  }
  CaughtSignals(const CaughtSignals&) = delete;
  CaughtSignals& operator=(const CaughtSignals&) = delete;

 private:
  std::optional<InterruptionWatch> watch_;
};

class EngineTest : public ::testing::Test {
 protected:
  // The session of the data module, as `wrap` makes it of a new session to the test database.
  using SessionWrap = std::function<std::unique_ptr<db::Session>(std::unique_ptr<db::Session>)>;

  EngineTest() : EngineTest([](std::unique_ptr<db::Session> session) { return session; }) {}
  explicit EngineTest(const SessionWrap& wrap)
      : database_(TestDatabase::Options{.product_schema = true, .connect = false}),
        module_(wrap(database_.NewSession())),
        scope_(module_),
        connection_(module_.ossnMain()) {
    database_.SetLogon(module_.ossnMain());
    module_.ossnMain().Connect();
  }

  void SetSetting(const std::string& id, const std::string& value) {
    database_.Admin("insert into dict_setting (setting_id, setting_value) values ('" + id + "', '" +
                    value + "')");
  }
  // Every row of dict_setting, as another session sees it: only what was committed.
  Settings CommittedSettings() {
    Settings settings;
    for (const db::Row& row : database_.AdminRows(
             "select setting_id, setting_value from dict_setting order by setting_id")) {
      settings.emplace_back(row.at(0).value_or("(null)"), row.at(1).value_or("(null)"));
    }
    return settings;
  }
  bool TableExists(const std::string& name) {
    return database_.AdminValue("select count(*) from pg_tables where tablename = '" + name +
                                "'") == "1";
  }

  // A main-program description for this test's role.
  Description Describe() const {
    Description description;
    description.user = database_.Role();
    return description;
  }
  std::unique_ptr<TcRunnerPath> Open(const std::string& archive, IProgressUpdater& progress) {
    return std::make_unique<TcRunnerPath>(&progress, &connection_, kPatchPassword, archive);
  }
  // The runner and the algorithm it fed; the algorithm goes first, it uses the runner's archive.
  struct Installed {
    std::unique_ptr<TcRunnerPath> runner;
    std::unique_ptr<TcAlgorithmPatch> algorithm;
  };
  // Packs `builder` with `description`, checks the conditions and installs the patch. The
  // algorithm is made directly rather than by the factory (which makes two per process), so the
  // tests do not depend on one another.
  Installed InstallPatch(PatchBuilder& builder, const Description& description,
                         RecordingProgress& progress) {
    Installed installed = PreparePatch(builder.Describe(description).Pack(), progress);
    installed.algorithm->Execute();
    return installed;
  }
  // The same up to the run: the algorithm made, not yet executed.
  Installed PreparePatch(const std::string& archive, RecordingProgress& progress) {
    Installed installed;
    installed.runner = Open(archive, progress);
    EXPECT_TRUE(installed.runner->CheckConditions()) << installed.runner->LastMessage();
    TParamStruct params;
    installed.runner->FillParamStruct({kFieldDocument, kFieldZip, kFieldInstalledVersion,
                                       kFieldIniFileName, kFieldProductName, kFieldFinalVersion},
                                      params);
    installed.algorithm = std::make_unique<TcAlgorithmPatch>(params, &progress);
    return installed;
  }

  TestDatabase database_;
  db::TdmMain module_;
  db::ScopedDataModule scope_;
  SessionConnection connection_;
};

}  // namespace korvex::test
