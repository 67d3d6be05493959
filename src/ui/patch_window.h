// The update window: the caption, the status line and the two run-time buttons on the top panel,
// and below them the page control with the information page, the progress page (the embedded
// progress form) and the result page (the memo and the error-file buttons). It is the view the
// update flow drives (TfrmPatchExecutor); it hands the flow the button clicks and every close
// request. Sizes are in pixels at 96 dpi; Qt scales them on high-density screens.
//
// One thread: the flow runs inside the click of "Виконати" and lets window messages through while
// it waits, so the window repaints and takes close requests meanwhile; a close requested during the
// run is carried out (by the closing rule) once the run has returned.
#pragma once

#include <QDialog>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QStackedWidget>
#include <QToolButton>

#include "ui/progress_form.h"
#include "update/patch_executor_view.h"

namespace korvex {
class TfrmPatchExecutor;
}

namespace korvex::ui {

// A flat button that, while enabled, paints a raised edge around itself before its own face.
class TSpeedButtonEx : public QToolButton {
 public:
  TSpeedButtonEx(const QString& caption, QWidget* parent);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

class TfrmPatchWindow : public QDialog, public IPatchExecutorView {
 public:
  TfrmPatchWindow();
  ~TfrmPatchWindow() override;

  // The flow whose clicks and close requests this window hands on; it must outlive the window's
  // use. Until attached, "Виконати" does nothing and closing is not asked.
  void Attach(TfrmPatchExecutor& flow);
  // Whether the window has closed (by the closing rule) or was hidden by a successful run.
  bool Closed() const { return closed_; }
  bool Running() const { return running_; }

  // IPatchExecutorView
  void SetWindowCaption(const std::string& text) override;
  void SetApplicationTitle(const std::string& text) override;
  void SetCaptionText(const std::string& text) override;
  void SetDetailText(const std::string& text) override;
  void ShowStatusText(const std::string& text) override;
  void ShowRunningStatus(const std::string& text) override;
  void AddMemoLine(const std::string& text) override;
  void ShowPage(TPatchPage page) override;
  void SetExecuteEnabled(bool enabled) override;
  bool DetailsDown() override;
  void SetDetailsDown(bool down) override;
  void SetDetailsEnabled(bool enabled) override;
  void Layout() override;
  void Hide() override;
  void Close() override;
  IProgressFormView& ProgressForm() override { return progress_; }
  void StartProgressAnimation() override;
  void ProcessMessages() override;
  bool AskConnection(std::string& user, std::string& password) override;
  void ShowSplash(const std::string& caption) override;
  void SetSplashCaption(const std::string& caption) override;
  void CloseSplash() override;

  // The widgets, for tests and screenshots.
  QLabel& CaptionLabel() { return caption_; }
  QLabel& StatusLabel() { return status_; }
  QFrame& StatusPanel() { return status_panel_; }
  QFrame& TopPanel() { return top_; }
  QLabel& DetailLabel() { return detail_; }
  QPlainTextEdit& Memo() { return memo_; }
  TSpeedButtonEx& ExecuteButton() { return execute_; }
  TSpeedButtonEx& DetailsButton() { return details_; }
  QToolButton& SaveLogButton() { return save_log_; }
  QToolButton& SendLogButton() { return send_log_; }
  QToolButton& ExitButton() { return exit_; }
  QStackedWidget& Pages() { return pages_; }
  TfrmProgress& Progress() { return progress_; }
  TPatchPage Page() const { return static_cast<TPatchPage>(pages_.currentIndex()); }

  void done(int result) override;

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void ExecuteClick();
  bool RequestClose();
  void PlaceStatusPanel();
  void ArrangePage(QWidget& page, QWidget& content);

  TfrmPatchExecutor* flow_ = nullptr;
  QFrame top_;
  QLabel caption_;
  QFrame status_panel_;
  QLabel status_;
  TSpeedButtonEx execute_;
  TSpeedButtonEx details_;
  QWidget client_;
  QStackedWidget pages_;
  QWidget info_page_;
  QLabel detail_;
  QWidget progress_page_;
  QGroupBox progress_box_;
  TfrmProgress progress_;
  QWidget log_page_;
  QGroupBox log_box_;
  QPlainTextEdit memo_;
  QWidget log_tools_;
  QToolButton save_log_;
  QToolButton send_log_;
  QToolButton exit_;
  bool running_ = false;
  bool close_pending_ = false;
  bool closing_ = false;
  bool closed_ = false;
};

}  // namespace korvex::ui
