#include "app/startup.h"

#include <clocale>
#include <exception>
#include <string>

#include "app/console_command.h"
#include "app/window_mode.h"
#include "db/main_data_module.h"
#include "platform/command_line.h"
#include "platform/registry.h"
#include "shared/console_output.h"
#include "shared/dialogs.h"
#include "shared/server_registry.h"

namespace korvex {

namespace {

constexpr int kFailureStatus = 1;

// Without a display the window cannot open: the server check still speaks first, then the
// console commands are named.
int RunWithoutDisplay() {
  if (!IsServerInstalled(Registry())) {
    ShowMessageDlg("Встановлення патчу можливе лише на компьютері зі встановленою БД \"Brantel\".",
                   MsgKind::Error, mbOK);
    return 0;
  }
  WriteConsoleErrorLine(
      "Віконний режим потребує дисплея (DISPLAY або WAYLAND_DISPLAY). Без нього скористайтесь "
      "консольними командами: -help, -execute, -extract.");
  return kFailureStatus;
}

int Run(int argc, const char* const* argv) {
  SetCommandLine(argc, argv);
  db::TdmMain data_module;
  db::ScopedDataModule installed(data_module);
  if (RunCommandLine())
    return ExitCode();
  return HasDisplay() ? RunWindowMode(argc > 0 ? argv[0] : "korvex") : RunWithoutDisplay();
}

}  // namespace

int RunProgram(int argc, const char* const* argv) {
  std::setlocale(LC_ALL, "");
  try {
    return Run(argc, argv);
  } catch (const std::exception& error) {
    ShowErrorDlg("", error.what(), "");
    // A command that set its own failure status (-execute: -1) ends with it.
    return ExitCode() != 0 ? ExitCode() : kFailureStatus;
  }
}

}  // namespace korvex
