#include "app/window_mode.h"

#include <QApplication>
#include <QGuiApplication>
#include <cstdlib>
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

namespace korvex {

namespace {

constexpr const char* kNoServer =
    "Встановлення патчу можливе лише на компьютері зі встановленою БД \"Brantel\".";
constexpr const char* kPreparing = "Підготовка до запуску...";

// The Qt dialogs and the message pump for as long as the window mode lasts; the console ones
// after it.
class QtFace {
 public:
  QtFace() : pump_([] { QCoreApplication::processEvents(); }) {
    SetMessageDialogs(std::make_shared<ui::TQtMessageDialogs>());
  }
  ~QtFace() {
    ui::TProgressHelper::Close();
    SetMessageDialogs(nullptr);
  }
  QtFace(const QtFace&) = delete;
  QtFace& operator=(const QtFace&) = delete;

 private:
  ScopedMessagePump pump_;
};

void ShowPreparedWindow() {
  ui::TProgressHelper::Show(kPreparing);
  ui::TfrmPatchWindow window;
  TfrmPatchExecutor flow(window);
  window.Attach(flow);
  if (flow.Prepare(false)) {
    ui::TProgressHelper::Close();
    if (!ui::TerminateRequested())
      window.exec();
    return;
  }
  ui::TProgressHelper::Close();
  std::string reasons = flow.GetLogText();
  if (!reasons.empty())
    ShowMessageDlg(reasons, MsgKind::Error, mbOK);
}

}  // namespace

bool HasDisplay() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && value[0] != '\0')
      return true;
  }
  return false;
}

std::string DisplayNames() {
  std::string names;
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && value[0] != '\0')
      names += (names.empty() ? "" : ", ") + std::string(name) + "=" + value;
  }
  return names;
}

// Qt gives no way to ask whether its platform can start, and ends the process when it cannot: a
// copy of the process starts it first, as the window mode would.
bool WindowSystemOpens(const char* program) {
  return SucceedsInChild([program] {
    int argc = 1;
    std::string name = program;
    char* argv[] = {name.data(), nullptr};
    QGuiApplication probe(argc, argv);
  });
}

int RunWindowMode(const char* program) {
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
    ui::TProgressHelper::Close();
    ShowErrorDlg("", error.what(), "");
    return 1;
  }
}

}  // namespace korvex
