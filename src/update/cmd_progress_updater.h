// The console's progress sink for the -execute command. It prints a timed line ("10:15:30>> text")
// for every range or step report whose text differs from the last one printed, prints status texts
// as lines and a "." for each Finish, answers a stop request once the last printed text equals the
// third command-line parameter exactly, and hands named logs to the window's own sink, which
// writes the run log archive. It also passes the window's data check through, so a patch that
// asks for verification is verified before each version folder in console mode as well.
#pragma once

#include <memory>
#include <string>

#include "engine/engine_interfaces.h"

namespace korvex {

// What the console sink needs of the window it serves.
class IConsoleProgressHost {
 public:
  virtual ~IConsoleProgressHost() = default;
  // The window's own sink.
  virtual IProgressUpdater& OwnProgressUpdater() = 0;
  virtual IDataVerifier& DataVerifier() = 0;
  // Puts `sink` in place of the window's own sink for the runner made later; the window owns it.
  virtual void SetProgressOverride(std::unique_ptr<IProgressUpdater> sink) = 0;
};

class TCMDProgressUpdater : public IProgressUpdater, public IDataVerifier {
 public:
  // Makes the console sink for `window` and installs it as the window's ProgressOverride.
  static TCMDProgressUpdater& Install(IConsoleProgressHost& window);
  // The console sink for `window`, for a caller that puts it behind a sink of its own.
  static std::unique_ptr<TCMDProgressUpdater> Make(IConsoleProgressHost& window);

  void Start(TProgressParam param) override;
  void Step(TProgressParam param) override;
  void ShowStatus(const std::string& text) override;
  bool IsStopRequested() override;
  // Exact: the run stops after the step that the third parameter names, and after no other.
  bool MayStopAfter(const TProgressParam& step) override;
  void Finish(int value) override;
  void SaveLog(const std::string& name, const std::string& text) override;
  void SaveLogPieces(const std::string& name, const LogPieces& pieces) override;
  void SaveLogEntries(const std::string& name, std::vector<std::string> entries) override;
  bool Verify() override;

 private:
  explicit TCMDProgressUpdater(IConsoleProgressHost& window) : window_(window) {}
  void Print(const std::string& text);
  // Whether `step` is the step named by the third parameter.
  static bool IsStopStep(const std::string& step);

  IConsoleProgressHost& window_;
  std::string last_text_;
};

}  // namespace korvex
