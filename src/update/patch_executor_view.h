// What a person sees of the update flow, as the flow object drives it: the window's caption and
// the application title, the caption and detail labels, the status line, the memo, the three
// pages, the execute and details buttons, the layout, and the embedded progress form with its two
// labelled bars. The Qt window implements it with widgets; console mode uses a view without any
// (console_view.h). Message dialogs are not part of the view: they go through shared/dialogs.h.
// All calls come on the one thread the flow runs on.
#pragma once

#include <string>

namespace korvex {

// The two bars of the progress form.
inline constexpr int kTotalBar = 0;   // overall, the lower bar
inline constexpr int kDetailBar = 1;  // detail, the upper bar

// The progress form's two labels and bars, and the measuring the labelled-text rule needs.
class IProgressFormView {
 public:
  virtual ~IProgressFormView() = default;
  virtual void SetBarRange(int bar, int min, int max) = 0;
  virtual void SetBarPosition(int bar, int position) = 0;
  virtual void SetBarLabel(int bar, const std::string& text) = 0;
  // Width in pixels of `text` in the font of the bar's label.
  virtual int LabelTextWidth(int bar, const std::string& text) = 0;
  // Width in pixels of the bar.
  virtual int BarWidth(int bar) = 0;
};

enum class TPatchPage { Info, Progress, Log };

class IPatchExecutorView {
 public:
  virtual ~IPatchExecutorView() = default;

  virtual void SetWindowCaption(const std::string& text) = 0;
  virtual void SetApplicationTitle(const std::string& text) = 0;
  // lblCaption and lblDetail, texts already decoded.
  virtual void SetCaptionText(const std::string& text) = 0;
  virtual void SetDetailText(const std::string& text) = 0;

  // The status line. A status text (ShowStatus: readiness, outcomes) is something a person must
  // see; the running status (the animation and the percent line) only shows that work goes on.
  virtual void ShowStatusText(const std::string& text) = 0;
  virtual void ShowRunningStatus(const std::string& text) = 0;
  // One line appended to the memo.
  virtual void AddMemoLine(const std::string& text) = 0;

  virtual void ShowPage(TPatchPage page) = 0;
  virtual void SetExecuteEnabled(bool enabled) = 0;
  virtual bool DetailsDown() = 0;
  virtual void SetDetailsDown(bool down) = 0;
  virtual void SetDetailsEnabled(bool enabled) = 0;
  // Collapses or expands the window by the state of the details button.
  virtual void Layout() = 0;
  virtual void Hide() = 0;
  virtual void Close() = 0;

  virtual IProgressFormView& ProgressForm() = 0;
  // Starts the progress form's animation and makes the form visible.
  virtual void StartProgressAnimation() = 0;
  // Repaints the progress form and lets pending window messages be handled.
  virtual void ProcessMessages() = 0;

  // The connection dialog, filled with `user` and `password`; on OK answers true with the
  // entered values, on cancel false.
  virtual bool AskConnection(std::string& user, std::string& password) = 0;

  // The start-up splash over a long step without its own progress (saving the error file): shown
  // with a caption (replacing one already shown), recaptioned, closed (also when none is shown).
  virtual void ShowSplash(const std::string& caption) = 0;
  virtual void SetSplashCaption(const std::string& caption) = 0;
  virtual void CloseSplash() = 0;
};

}  // namespace korvex
