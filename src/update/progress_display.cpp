/*
 * Drives the progress form's two bars and the status line from two sources: the percentage calls
 * of IShowProgress and the engine's Start, Step and Finish reports. Both move the bars through one
 * controller, which Bind and StartProgress replace and FinishProgress frees; with none bound the
 * bars stay still while the status line goes on. The captions remembered here serve the status
 * line, since the controller keeps its own for the labels.
 */
#include "update/progress_display.h"

namespace korvex {

namespace {

// A report carries its own bar number, while the controller holds captions for just two bars, so
// Start and Step check the number here before passing it on.
bool IsBar(int bar) {
  return bar == kTotalBar || bar == kDetailBar;
}

}  // namespace

// The old controller goes first: freeing it clears the labels the new one is about to show.
void TProgressDisplay::Replace(const std::string& total_caption,
                               const std::string& detail_caption) {
  controler_.reset();
  controler_ =
      std::make_unique<TProgressControler>(view_.ProgressForm(), total_caption, detail_caption);
}

void TProgressDisplay::Bind() {
  Replace("", "");
}

void TProgressDisplay::StartProgress(const std::string& total_caption,
                                     const std::string& detail_caption) {
  Replace(total_caption, detail_caption);
  total_caption_ = total_caption;
}

void TProgressDisplay::SetRange(int bar, int min, int max, int position) {
  if (controler_ != nullptr) {
    controler_->SetRange(bar, min, max, position);
    controler_->SetText(bar, std::to_string(position) + "%");
  }
  view_.ProcessMessages();
}

void TProgressDisplay::SetTotalRange(int min, int max, int position) {
  SetRange(kTotalBar, min, max, position);
}

void TProgressDisplay::SetDetailRange(int min, int max, int position) {
  SetRange(kDetailBar, min, max, position);
}

void TProgressDisplay::SetTotalCaption(const std::string& text) {
  if (controler_ != nullptr)
    controler_->SetCaption(kTotalBar, text);
}

void TProgressDisplay::SetDetailCaption(const std::string& text) {
  if (controler_ != nullptr)
    controler_->SetCaption(kDetailBar, text);
  detail_caption_ = text;
}

void TProgressDisplay::SetPercent(int bar, int percent) {
  if (controler_ == nullptr)
    return;
  controler_->SetPosition(bar, percent);
  controler_->SetText(bar, std::to_string(percent) + "%");
}

void TProgressDisplay::SetTotalPosition(int percent) {
  SetPercent(kTotalBar, percent);
  std::string detail = detail_caption_.empty() ? "" : "(" + detail_caption_ + ")";
  view_.ShowRunningStatus(total_caption_ + ": " + std::to_string(percent) + "% " + detail);
}

void TProgressDisplay::SetDetailPosition(int percent) {
  SetPercent(kDetailBar, percent);
}

void TProgressDisplay::FinishProgress() {
  controler_.reset();
}

void TProgressDisplay::Start(const TProgressParam& param) {
  // `Value` is the upper end of the range here, whereas in Step it is the position.
  if (IsBar(param.Bar))
    SetRange(param.Bar, param.Min, param.Value, param.Position);
  RunningStatus();
}

void TProgressDisplay::Step(const TProgressParam& param) {
  if (IsBar(param.Bar) && controler_ != nullptr) {
    controler_->SetPosition(param.Bar, param.Value);
    controler_->SetText(param.Bar, param.Text);
    view_.ProcessMessages();
  }
  RunningStatus();
}

void TProgressDisplay::Finish(int value) {
  if (controler_ != nullptr) {
    controler_->SetPosition(kDetailBar, value);
    controler_->SetText(kDetailBar, "");
  }
  RunningStatus();
}

void TProgressDisplay::RunningStatus() {
  view_.ShowRunningStatus("Оновлення триває" + std::string(status_dots_, '.'));
  // The counter moves on after the text is shown: five calls from 0 show 0, 1, 2, 3 and 4 dots,
  // and the sixth shows none again.
  if (++status_dots_ > 4)
    status_dots_ = 0;
  view_.ProcessMessages();
}

}  // namespace korvex
