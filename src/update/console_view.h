// The view of the update flow in console mode (the -execute command): no widgets, never blocks on
// a question. The status texts a person would read in the window's status line go to standard
// error, because standard output belongs to the command's own lines; the running status, the
// bars, the pages, the buttons and the splash show nothing; the connection dialog answers cancel; a
// text is never too wide for a bar.
#pragma once

#include <string>

#include "update/patch_executor_view.h"

namespace korvex {

class TConsoleView : public IPatchExecutorView, public IProgressFormView {
 public:
  void SetWindowCaption(const std::string&) override {}
  void SetApplicationTitle(const std::string&) override {}
  void SetCaptionText(const std::string&) override {}
  void SetDetailText(const std::string&) override {}
  void ShowStatusText(const std::string& text) override;
  void ShowRunningStatus(const std::string&) override {}
  void AddMemoLine(const std::string&) override {}
  void ShowPage(TPatchPage) override {}
  void SetExecuteEnabled(bool) override {}
  bool DetailsDown() override { return details_down_; }
  void SetDetailsDown(bool down) override { details_down_ = down; }
  void SetDetailsEnabled(bool) override {}
  void Layout() override {}
  void Hide() override {}
  void Close() override {}
  IProgressFormView& ProgressForm() override { return *this; }
  void StartProgressAnimation() override {}
  void ProcessMessages() override {}
  bool AskConnection(std::string&, std::string&) override { return false; }
  void ShowSplash(const std::string&) override {}
  void SetSplashCaption(const std::string&) override {}
  void CloseSplash() override {}

  void SetBarRange(int, int, int) override {}
  void SetBarPosition(int, int) override {}
  void SetBarLabel(int, const std::string&) override {}
  int LabelTextWidth(int, const std::string&) override { return 0; }
  int BarWidth(int) override;

 private:
  bool details_down_ = false;
};

}  // namespace korvex
