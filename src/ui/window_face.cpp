#include "ui/window_face.h"

#include <QApplication>
#include <QGuiApplication>
#include <exception>
#include <memory>
#include <string>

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

void ShowPreparedWindow() {
  TProgressHelper::Show(kPreparing);
  TfrmPatchWindow window;
  TfrmPatchExecutor flow(window);
  window.Attach(flow);
  if (flow.Prepare(false)) {
    TProgressHelper::Close();
    if (!TerminateRequested())
      window.exec();
    return;
  }
  TProgressHelper::Close();
  std::string reasons = flow.GetLogText();
  if (!reasons.empty())
    ShowMessageDlg(reasons, MsgKind::Error, mbOK);
}

int RunWindow(const char* program) {
  // Qt sees no switch of ours: "-fast" and the like are the program's.
  int argc = 1;
  std::string name = program;
  char* argv[] = {name.data(), nullptr};
  QApplication application(argc, argv);
  QtFace face;
  try {
    if (!IsServerInstalled(Registry())) {
      ShowMessageDlg(kNoServer, MsgKind::Error, mbOK);
      return 0;
    }
    ShowPreparedWindow();
    return 0;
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
