// Patches for the runner and algorithm tests, made as a vendor makes them: a description written in
// Windows-1251 from a few keys, items copied from a fixture folder or written by the test, and the
// folder packed into a real encrypted archive with PackPatchFolder. Beside them the two partners
// the runner talks to: a progress sink that records what it is handed (and can ask to stop), and
// the window's connection interface over a session.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "../../support/temp_folder.h"
#include "db/session.h"
#include "engine/engine_interfaces.h"
#include "package/patch_packer.h"
#include "platform/password.h"
#include "platform/text.h"

namespace korvex::test {

inline constexpr const char* kPatchPassword = "Zx3#patch";

// The keys of a description; an absent key leaves its element out.
struct Description {
  std::optional<std::string> program_name = "ORVA";
  std::optional<std::string> type = "3";
  std::optional<std::string> user = "orva";
  std::optional<std::string> begin = "1.0.0.4";
  std::optional<std::string> end = "1.0.0.7";
  std::optional<std::string> param_name = "PROGRAM_VERSION_ORVA";
  std::optional<std::string> module;
  std::optional<std::string> main_module;
  // The inner XML of ALGORITHM.
  std::optional<std::string> algorithm =
      R"(<VER_DIR MASK="UPD*">10<REPORTS>20</REPORTS></VER_DIR>)";

  // The description's bytes, Windows-1251 as its declaration says.
  std::string Bytes() const {
    const auto element = [](const char* name, const std::optional<std::string>& value) {
      return value ? "<" + std::string(name) + ">" + *value + "</" + name + ">" : std::string();
    };
    std::string version;
    if (begin || end) {
      version = "<RANGE>" + element("BEGIN", begin) + element("END", end) + "</RANGE>";
    }
    version += element("MAIN_MODULE", main_module);
    const std::string xml =
        "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\r\n<!-- Опис патча -->\r\n<PATCH>" +
        element("PROGRAM_NAME", program_name) + element("TYPE", type) +
        (user ? "<DATABASE>" + element("USER", user) + "</DATABASE>" : std::string()) +
        "<VERSION>" + version + "</VERSION><UPD_PROGRAM_VERSION>1</UPD_PROGRAM_VERSION>" +
        element("PROG_VER_PARAM_NAME", param_name) + element("MODULE", module) +
        element("ALGORITHM", algorithm) + "</PATCH>\r\n";
    return Utf8ToCp1251(xml);
  }
};

// A patch folder in a private temporary folder, packed on request.
class PatchBuilder {
 public:
  // Starts from a copy of tests/fixtures/patches/<fixture>, or empty.
  explicit PatchBuilder(const std::string& fixture = {}) {
    std::filesystem::create_directory(Folder());
    if (!fixture.empty()) {
      std::filesystem::copy(std::string(KORVEX_SOURCE_DIR) + "/tests/fixtures/patches/" + fixture,
                            Folder(), std::filesystem::copy_options::recursive);
    }
  }

  // Writes a file of the patch ("init.ini", "UPD1.0.0.5/010_x.sql").
  PatchBuilder& Add(const std::string& name, const std::string& bytes) {
    temp_.Write("patch/" + name, bytes);
    return *this;
  }
  PatchBuilder& Describe(const Description& description) {
    return Add("init.ini", description.Bytes());
  }
  // The encrypted archive, as an installer carries it for the password kPatchPassword.
  std::string Pack() {
    const std::string archive = temp_.File("patch.pdt");
    PackPatchFolder(Folder(), archive, ArchivePassword(kPatchPassword));
    return archive;
  }

 private:
  std::string Folder() const { return temp_.File("patch"); }
  TempFolder temp_;
};

// Records every report; asks to stop once a step with `stop_after` as its text was reported.
class RecordingProgress : public IProgressUpdater {
 public:
  void Start(TProgressParam param) override { starts.push_back(std::move(param)); }
  void Step(TProgressParam param) override {
    if (!stop_after.empty() && param.Text == stop_after)
      stop_ = true;
    if (on_step)
      on_step(param);
    steps.push_back(std::move(param));
  }
  void ShowStatus(const std::string& text) override { statuses.push_back(text); }
  bool IsStopRequested() override {
    const bool stop = stop_;
    if (stop_once)
      stop_ = false;
    return stop;
  }
  void Finish(int value) override { finished.push_back(value); }
  void SaveLog(const std::string& name, const std::string& text) override {
    logs.emplace_back(name, text);
  }

  // The texts of the steps reported for one bar.
  std::vector<std::string> StepTexts(uint8_t bar) const {
    std::vector<std::string> texts;
    for (const TProgressParam& step : steps) {
      if (step.Bar == bar)
        texts.push_back(step.Text);
    }
    return texts;
  }
  std::vector<std::string> LogNames() const {
    std::vector<std::string> names;
    for (const auto& log : logs)
      names.push_back(log.first);
    return names;
  }
  // The text of the last log handed over under `name`; empty when there is none.
  std::string Log(const std::string& name) const {
    for (auto log = logs.rbegin(); log != logs.rend(); ++log) {
      if (log->first == name)
        return log->second;
    }
    return {};
  }

  std::string stop_after;
  // Answers the stop request once only, as a sink that forgets it.
  bool stop_once = false;
  // Called with each step as it is reported, to look at the run at that moment.
  std::function<void(const TProgressParam&)> on_step;
  std::vector<TProgressParam> starts;
  std::vector<TProgressParam> steps;
  std::vector<std::string> statuses;
  std::vector<int> finished;
  std::vector<std::pair<std::string, std::string>> logs;

 private:
  bool stop_ = false;
};

// A progress object that also verifies the data before each version folder, answering in turn.
class VerifyingProgress : public RecordingProgress, public IDataVerifier {
 public:
  explicit VerifyingProgress(std::vector<bool> answers) : answers_(std::move(answers)) {}
  bool Verify() override { return answers_.at(asked_++); }
  size_t Asked() const { return asked_; }

 private:
  std::vector<bool> answers_;
  size_t asked_ = 0;
};

// A window whose database cannot be reached: reading a patch must not need it.
class UnreachableConnection : public IParamServerConnection {
 public:
  db::Session& GetSession() override { throw std::logic_error("no database here"); }
  bool Connect() override { return false; }
  bool IsLogonUser(const std::string&) override { return false; }
};

// The window's connection interface over one session.
class SessionConnection : public IParamServerConnection {
 public:
  explicit SessionConnection(db::Session& session) : session_(session) {}
  db::Session& GetSession() override { return session_; }
  bool Connect() override {
    try {
      session_.Connect();
    } catch (const std::exception&) {
      // A failed attempt answers false, as the window does.
    }
    return session_.Connected();
  }
  bool IsLogonUser(const std::string& user) override {
    return session_.Connected() && SameText(session_.LogonUsername(), user);
  }

 private:
  db::Session& session_;
};

}  // namespace korvex::test
