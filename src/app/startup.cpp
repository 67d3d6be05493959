#include "app/startup.h"

#include <clocale>
#include <csignal>
#include <exception>
#include <memory>
#include <string>

#include "app/console_command.h"
#include "app/window_mode.h"
#include "db/main_data_module.h"
#include "platform/command_line.h"
#include "platform/registry.h"
#include "platform/system.h"
#include "shared/console_output.h"
#include "shared/dialogs.h"
#include "shared/server_registry.h"

namespace korvex {

namespace {

constexpr int kFailureStatus = 1;

constexpr const char* kNoDisplay = "Віконний режим потребує дисплея (DISPLAY або WAYLAND_DISPLAY).";
constexpr const char* kUseConsole =
    " Без нього скористайтесь консольними командами: -help, -execute, -extract.";

// Without a display the window cannot open: the server check still speaks first, then `why`
// and the console commands are named.
int RunWithoutDisplay(const std::string& why) {
  if (!IsServerInstalled(Registry())) {
    ShowMessageDlg("Встановлення патчу можливе лише на компьютері зі встановленою БД \"Brantel\".",
                   MsgKind::Error, mbOK);
    return 0;
  }
  WriteConsoleErrorLine(why + kUseConsole);
  return kFailureStatus;
}

// The window module is loaded only once a display is named: without one, or on a server without
// Qt's libraries, the console commands are named instead.
int RunWindowOrExplain(const char* program) {
  if (!HasDisplay())
    return RunWithoutDisplay(kNoDisplay);
  std::string error;
  std::unique_ptr<WindowModule> window = WindowModule::Load(WindowModuleImage(), &error);
  if (window == nullptr)
    return RunWithoutDisplay("Віконний режим не зміг завантажити бібліотеки Qt (" + error + ").");
  if (!window->WindowSystemOpens(program))
    return RunWithoutDisplay("Віконний режим не зміг відкрити дисплей (" + DisplayNames() + ").");
  return window->Run(program);
}

int Run(int argc, const char* const* argv) {
  SetCommandLine(argc, argv);
  db::TdmMain data_module;
  db::ScopedDataModule installed(data_module);
  if (RunCommandLine())
    return ExitCode();
  return RunWindowOrExplain(argc > 0 ? argv[0] : "korvex");
}

}  // namespace

int RunProgram(int argc, const char* const* argv) {
  std::setlocale(LC_ALL, "");
  // A file that reaches the size limit (ulimit -f) fails its write with an error naming it, as on
  // a full disk, instead of the signal killing the program with a temporary file left behind.
  std::signal(SIGXFSZ, SIG_IGN);
  PinSystemTimeZone();
  try {
    return Run(argc, argv);
  } catch (const std::exception& error) {
    ShowErrorDlg("", error.what(), "");
    // A command that set its own failure status (-execute: -1) ends with it.
    return ExitCode() != 0 ? ExitCode() : kFailureStatus;
  }
}

}  // namespace korvex
