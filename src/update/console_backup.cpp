/*
 * Runs a cold backup or a restore with no window on screen. WithEngines builds the pieces both
 * engines share and passes them to the work of one call. While it runs, the engine's notes and
 * progress come back through the two adapter classes, which turn them into console lines and
 * dialogs. The result is true only if each engine step answered true.
 */
#include "update/console_backup.h"

#include "backup/db_backup.h"
#include "backup/db_restore.h"
#include "platform/registry.h"
#include "platform/system.h"
#include "shared/console_output.h"
#include "shared/dialogs.h"
#include "shared/server_registry.h"
#include "update/console_view.h"
#include "update/patch_executor.h"
#include "update/silent_backup_helper.h"

namespace korvex {

void TConsoleBackupMessages::ShowError(const std::string& text) {
  ShowMessageDlg("Операцію перервано. \r\n" + text, MsgKind::Error, mbOK);
}

void TConsoleBackupMessages::LogMessage(const std::string& text) {
  WriteConsoleLine(text);
}

int TConsoleBackupMessages::AskQuestion(const std::string& text) {
  return ShowMessageDlg(text, MsgKind::Confirmation, mbYesNo);
}

// The korvex:: prefix is needed: inside the class the bare name finds this method and hides the
// free function.
std::string TConsoleBackupMessages::GetServerRegistryKey() {
  return korvex::GetServerRegistryKey(Registry());
}

void TConsoleShowProgress::StartProgress(const std::string& total_caption, const std::string&) {
  total_caption_ = total_caption;
  // No percentage gives -1 from 0 up, so the first one after a start is printed, even 0.
  shown_tens_ = -1;
  Print(total_caption);
}

void TConsoleShowProgress::SetDetailCaption(const std::string& text) {
  Print(text);
}

void TConsoleShowProgress::SetTotalPosition(int percent) {
  // Integer division groups by ten: after 40, the values 41 to 49 are dropped, and 53 prints as
  // 53%.
  if (percent / 10 == shown_tens_)
    return;
  shown_tens_ = percent / 10;
  Print(total_caption_ + ": " + std::to_string(percent) + "%");
}

void TConsoleShowProgress::Print(const std::string& text) {
  // Compared without the time, so a text repeated in a row stays one line however late it comes.
  if (text == last_text_)
    return;
  last_text_ = text;
  WriteConsoleLine(LongTimeText() + ">> " + text);
}

namespace {

// The engines over the main session with the installer's logon (from its embedded parameters);
// nobody can be asked for other logon data at a console.
template <class Work>
bool WithEngines(const Work& work) {
  TConsoleView view;
  // The window's constructor sets the installer's logon on the session that connect uses next.
  // Locals end in reverse order, so the view must be declared before the window that refers to it.
  TfrmPatchExecutor window(view);
  TManageBaseConnect connect(window.GetSession(), {});
  TConsoleBackupMessages messages;
  TConsoleShowProgress progress;
  return work(progress, connect, messages);
}

}  // namespace

bool BackupToFile(const std::string& file) {
  return WithEngines([&file](IShowProgress& progress, IManageBaseConnect& connect,
                             IApplicationParams& messages) {
    TcDBBackup backup(&progress, connect, messages, nullptr);
    // The order matters: a refused name stops before preparation, and nothing executes unless
    // preparation succeeded.
    return backup.CheckArchiveFileName(file) && backup.IsPrepare(file, "") && backup.IsExecute();
  });
}

bool RestoreFromFile(const std::string& file) {
  return WithEngines(
      [&file](IShowProgress& progress, IManageBaseConnect& connect, IApplicationParams& messages) {
        TcDBRestore restore(&progress, connect, messages, nullptr);
        return restore.IsPrepare(file) && restore.IsExecute();
      });
}

}  // namespace korvex
