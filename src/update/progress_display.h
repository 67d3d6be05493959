// The window's progress display: the progress form's two bars and the status line as the backup
// and restore engines drive them (IShowProgress) and as the patch engine's range and step reports
// move them, with the running-status animation ("Оновлення триває" and 0 to 4 dots, in turn)
// after each engine report. A display without a bound controller moves no bar.
#pragma once

#include <memory>
#include <string>

#include "engine/engine_interfaces.h"
#include "shared/interfaces.h"
#include "update/patch_executor_view.h"
#include "update/progress_controler.h"

namespace korvex {

class TProgressDisplay : public IShowProgress {
 public:
  explicit TProgressDisplay(IPatchExecutorView& view) : view_(view) {}

  // A fresh controller without captions, as a step of the run starts.
  void Bind();

  void StartProgress(const std::string& total_caption, const std::string& detail_caption) override;
  void SetTotalRange(int min, int max, int position) override;
  void SetDetailRange(int min, int max, int position) override;
  void SetTotalCaption(const std::string& text) override;
  void SetDetailCaption(const std::string& text) override;
  // Also the status line: "Архів: 50% (file)", or "Архів: 50% " without a detail caption.
  void SetTotalPosition(int percent) override;
  void SetDetailPosition(int percent) override;
  bool IsCanceled() override { return false; }
  void FinishProgress() override;

  // The engine's reports: Start sets the range of bar 0 or 1, Step moves it to `Value` and
  // shows `Text`, Finish moves the detail bar and empties its label.
  void Start(const TProgressParam& param);
  void Step(const TProgressParam& param);
  void Finish(int value);

 private:
  void Replace(const std::string& total_caption, const std::string& detail_caption);
  void SetRange(int bar, int min, int max, int position);
  void SetPercent(int bar, int percent);
  void RunningStatus();

  IPatchExecutorView& view_;
  std::unique_ptr<TProgressControler> controler_;
  std::string total_caption_;
  std::string detail_caption_;
  int status_dots_ = 0;
};

}  // namespace korvex
