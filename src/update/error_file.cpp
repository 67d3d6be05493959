// The error file and the closing rule of the update window.
#include <algorithm>
#include <exception>
#include <filesystem>
#include <string>

#include "platform/file_io.h"
#include "platform/interruption.h"
#include "platform/system.h"
#include "shared/dialogs.h"
#include "shared/target_file.h"
#include "update/patch_executor.h"

namespace korvex {

namespace {

constexpr const char* kSaveTitle = "Збереження файлу помилку";
constexpr const char* kSavingBackup = "Збереження архівної копії...";
constexpr const char* kSavingErrorFile = "Збереження файлу помилки...";
constexpr const char* kErrorFileSaved = "Файл помилки збережено в ";
constexpr const char* kBackupSaved = "Резервна копія БД збережена в ";
constexpr const char* kErrorFileFailed = "Помилка збереження файлу помилки!\r\nФайл помилки ";
constexpr const char* kErrorFileFailedEnd = " не збережено.";
constexpr const char* kCloseQuestion =
    "Увага!\r\nПри модифікації виникли помилки.\r\nПісля виходу з програми журнал виконання "
    "модифікації буде видалено, тому\r\nрекомендується зберегти файл помилки зараз.";

// Results of the two buttons of the closing question; CloseQuery takes any other answer as a wish
// to stay.
constexpr int kSaveAnswer = 91;
constexpr int kExitAnswer = 92;

// The splash closes however the saving ends.
class SplashScope {
 public:
  SplashScope(IPatchExecutorView& view, const std::string& caption) : view_(view) {
    view_.ShowSplash(caption);
  }
  // On a failed save this is the second CloseSplash call, so the view must accept a repeated one.
  ~SplashScope() { view_.CloseSplash(); }
  SplashScope(const SplashScope&) = delete;
  SplashScope& operator=(const SplashScope&) = delete;

 private:
  IPatchExecutorView& view_;
};

// "Backup_" + login + date + ".bkp" in `folder`. A "/" in the login would make the name a path
// elsewhere: it is left out.
std::string BackupCopyPath(const std::filesystem::path& folder, const std::string& login) {
  std::string name = "Backup_" + login + ShortDateText() + ".bkp";
  // Runs over the whole name, so a "/" in the date text goes too: login "a/b" gives "Backup_ab"
  // and the date.
  name.erase(std::remove(name.begin(), name.end(), '/'), name.end());
  return (folder / name).string();
}

}  // namespace

// Saves the run log under a name the user picks and puts a copy of the backup in the same folder.
// The answer depends on the log alone: true once it is copied, even if there was no backup copy.
// Cancelling the dialog or a rejected target answers false before anything is written.
bool TfrmPatchExecutor::SaveErrorFile() {
  TSaveFileRequest request;
  request.title = kSaveTitle;
  request.initial_folder = ExecutableFolder();
  request.file_name = std::string(kRunLogFileName);
  std::optional<std::string> chosen = AskSaveFileName(request);
  if (!chosen || !CheckTargetFile(*chosen))
    return false;

  SplashScope splash(view_, kSavingBackup);
  std::string backup_copy =
      BackupCopyPath(std::filesystem::path(*chosen).parent_path(), params_.SchemeLogin);
  // A false result does not stop the saving; it only keeps the backup line out of the memo.
  bool backup_copied = backup_helper_->CopyBackupTo(backup_copy);
  view_.SetSplashCaption(kSavingErrorFile);
  try {
    CopyFileDurably(GetLogFileName(), *chosen, kUserFileMode);
  } catch (const std::exception&) {
    // Closed by hand because the destructor would run only after the error dialog is answered,
    // leaving the splash up behind it.
    view_.CloseSplash();
    std::string failure = kErrorFileFailed + *chosen + kErrorFileFailedEnd;
    ShowMessageDlg(failure, MsgKind::Error, mbOK);
    AddMemoLine(failure);
    return false;
  }
  AddMemoLine(kErrorFileSaved + *chosen);
  if (backup_copied)
    AddMemoLine(kBackupSaved + backup_copy);
  return true;
}

// Asks nothing and shows no dialog, so it works with nobody present; the memo gets a line only
// when the copy succeeded.
void TfrmPatchExecutor::SaveErrorFileBesideProgram() {
  std::string target = (std::filesystem::path(ExecutableFolder()) / kRunLogFileName).string();
  if (CopyRunLog(GetLogFileName(), target))
    AddMemoLine(kErrorFileSaved + target);
}

void TfrmPatchExecutor::SaveLogClick() {
  // The save must stand first: with the flag first, a click after one successful save would do
  // nothing. The flag on the right keeps that earlier success when a later save is cancelled.
  log_saved_ = SaveErrorFile() || log_saved_;
}

// After a signal nobody answers: the error file goes beside the program, under its usual name.
bool TfrmPatchExecutor::CloseQuery() {
  // Applies even to a run without errors. The flag is set before the copy, so a repeated close
  // query does not write the file again, and closing goes ahead whatever the copy's result.
  if (InterruptRequested() && !log_saved_) {
    log_saved_ = true;
    SaveErrorFileBesideProgram();
    return true;
  }
  if (!HasErrors() || log_saved_)
    return true;
  TMsgBtnInfoArray buttons = {{0, "&Зберегти", 80, kSaveAnswer}, {0, "&Вихід", 68, kExitAnswer}};
  switch (ShowMessageDlgButtons(kCloseQuestion, MsgKind::Confirmation, buttons)) {
    case kSaveAnswer:
      // A cancelled or failed save answers false, so the window stays open and the log can still
      // be saved.
      return SaveErrorFile();
    case kExitAnswer:
      return true;
    default:
      return false;
  }
}

}  // namespace korvex
