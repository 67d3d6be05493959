#include "update/cmd_progress_updater.h"

#include <algorithm>

#include "platform/command_line.h"
#include "platform/system.h"
#include "shared/console_output.h"

namespace korvex {

namespace {

// -execute LOG STEP: the step after which the run stops is the third parameter.
constexpr size_t kStopStepParam = 3;

}  // namespace

std::unique_ptr<TCMDProgressUpdater> TCMDProgressUpdater::Make(IConsoleProgressHost& window) {
  return std::unique_ptr<TCMDProgressUpdater>(new TCMDProgressUpdater(window));
}

TCMDProgressUpdater& TCMDProgressUpdater::Install(IConsoleProgressHost& window) {
  std::unique_ptr<TCMDProgressUpdater> sink = Make(window);
  TCMDProgressUpdater& installed = *sink;
  window.SetProgressOverride(std::move(sink));
  return installed;
}

void TCMDProgressUpdater::Start(TProgressParam param) {
  Print(param.Text);
}

void TCMDProgressUpdater::Step(TProgressParam param) {
  Print(param.Text);
}

void TCMDProgressUpdater::Print(const std::string& text) {
  if (text == last_text_)
    return;
  last_text_ = text;
  WriteConsoleLine(LongTimeText() + ">> " + last_text_);
}

void TCMDProgressUpdater::ShowStatus(const std::string& text) {
  WriteConsoleLine(text);
}

bool TCMDProgressUpdater::IsStopRequested() {
  return IsStopStep(last_text_);
}

// Every step's text becomes the last printed one, repeated or not.
bool TCMDProgressUpdater::MayStopAfter(const TProgressParam& step) {
  return IsStopStep(step.Text);
}

bool TCMDProgressUpdater::IsStopStep(const std::string& step) {
  std::string stop_step = ParamStr(kStopStepParam);
  // Item texts use "\" (UPD1.0.0.5\010_x.sql); the help's example writes "/", and a shell eats an
  // unquoted "\": either separator names the same step.
  auto slashes = [](std::string text) {
    std::replace(text.begin(), text.end(), '/', '\\');
    return text;
  };
  return !stop_step.empty() && slashes(stop_step) == slashes(step);
}

void TCMDProgressUpdater::Finish(int) {
  WriteConsoleText(".");
}

void TCMDProgressUpdater::SaveLog(const std::string& name, const std::string& text) {
  window_.OwnProgressUpdater().SaveLog(name, text);
}

void TCMDProgressUpdater::SaveLogPieces(const std::string& name, const LogPieces& pieces) {
  window_.OwnProgressUpdater().SaveLogPieces(name, pieces);
}

void TCMDProgressUpdater::SaveLogEntries(const std::string& name,
                                         std::vector<std::string> entries) {
  window_.OwnProgressUpdater().SaveLogEntries(name, std::move(entries));
}

bool TCMDProgressUpdater::Verify() {
  return window_.DataVerifier().Verify();
}

}  // namespace korvex
