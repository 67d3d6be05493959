#include "ui/window_face.h"

#include <QApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QTimer>
#include <exception>
#include <memory>
#include <string>

#include "platform/interruption.h"
#include "platform/message_pump.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "shared/dialogs.h"
#include "shared/server_registry.h"
#include "ui/message_dialogs.h"
#include "ui/patch_window.h"
#include "ui/splash.h"
#include "update/patch_executor.h"

namespace korvex::ui {

namespace {

constexpr const char* kNoServer =
    "Встановлення патчу можливе лише на компьютері зі встановленою БД \"Brantel\".";
constexpr const char* kPreparing = "Підготовка до запуску...";
constexpr int kInterruptedStatus = -1;
constexpr int kInterruptionPollMs = 100;

// The Qt dialogs and the message pump for as long as the window mode lasts; the console ones
// after it.
class QtFace {
 public:
  QtFace() : pump_([] { QCoreApplication::processEvents(); }) {
    SetMessageDialogs(std::make_shared<TQtMessageDialogs>());
  }
  ~QtFace() {
    TProgressHelper::Close();
    SetMessageDialogs(nullptr);
  }
  QtFace(const QtFace&) = delete;
  QtFace& operator=(const QtFace&) = delete;

 private:
  ScopedMessagePump pump_;
};

// After a signal nobody is left to answer a dialog: each one open is closed as its cancel would
// close it, and the step that asked goes on with that answer.
void RejectOpenDialogs(const TfrmPatchWindow& window) {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    auto* dialog = qobject_cast<QDialog*>(widget);
    if (dialog != nullptr && dialog != &window && dialog->isVisible() && dialog->isModal())
      dialog->reject();
  }
}

// A signal (the administrator's session closing) ends the work as the console commands end it
// (see TfrmPatchExecutor::SetInterruptionWatch), then closes the window: a close asked during a
// step is carried out when the step has returned, after the restore of a failed run.
void CloseOnInterruption(TfrmPatchWindow& window, QTimer& timer) {
  QObject::connect(&timer, &QTimer::timeout, &window, [&window] {
    if (!InterruptRequested())
      return;
    RejectOpenDialogs(window);
    window.close();
  });
  timer.start(kInterruptionPollMs);
}

// Answers whether the patch was installed.
bool ShowPreparedWindow(InterruptionWatch& watch) {
  TProgressHelper::Show(kPreparing);
  TfrmPatchWindow window;
  TfrmPatchExecutor flow(window);
  window.Attach(flow);
  flow.SetInterruptionWatch(watch);
  QTimer interruption_timer;
  CloseOnInterruption(window, interruption_timer);
  bool prepared = false;
  {
    // A logon that waits on a server that never answers is given up on a signal.
    BreakOnInterruption break_on_interruption(watch);
    prepared = flow.Prepare(false);
  }
  if (prepared) {
    TProgressHelper::Close();
    if (!TerminateRequested() && !InterruptRequested())
      window.exec();
    return flow.Installed();
  }
  TProgressHelper::Close();
  std::string reasons = flow.GetLogText();
  if (!reasons.empty() && !InterruptRequested())
    ShowMessageDlg(reasons, MsgKind::Error, mbOK);
  return false;
}

int RunWindow(const char* program) {
  // Qt sees no switch of ours: "-fast" and the like are the program's.
  int argc = 1;
  std::string name = program;
  char* argv[] = {name.data(), nullptr};
  QApplication application(argc, argv);
  QtFace face;
  InterruptionWatch watch;
  try {
    if (!IsServerInstalled(Registry())) {
      ShowMessageDlg(kNoServer, MsgKind::Error, mbOK);
      return 0;
    }
    // A signal that came after the patch was installed (while the verifier heard of the success,
    // or as the window closed) leaves it installed: the status says so, as -execute's does.
    const bool installed = ShowPreparedWindow(watch);
    return InterruptRequested() && !installed ? kInterruptedStatus : 0;
  } catch (const std::exception& error) {
    TProgressHelper::Close();
    ShowErrorDlg("", error.what(), "");
    return 1;
  }
}

}  // namespace

}  // namespace korvex::ui

// Qt gives no way to ask whether its platform can start, and ends the process when it cannot: a
// copy of the process starts it first, as the window mode would.
bool KorvexWindowSystemOpens(const char* program) {
  return korvex::SucceedsInChild([program] {
    int argc = 1;
    std::string name = program;
    char* argv[] = {name.data(), nullptr};
    QGuiApplication probe(argc, argv);
  });
}

int KorvexRunWindowMode(const char* program) {
  return korvex::ui::RunWindow(program);
}
