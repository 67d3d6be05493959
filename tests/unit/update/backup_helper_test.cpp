// The backup helper's choice of the archive's place when the backup cannot be prepared where it
// was meant to go, and its answers with the backup switched off. No server is installed here, so
// every preparation is refused and the helper falls back to the folder check and the file choice.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "../../support/backup_cluster.h"
#include "../../support/scoped_environment.h"
#include "../../support/temp_folder.h"
#include "db/engines.h"
#include "shared/dialogs.h"
#include "update/silent_backup_helper.h"

namespace korvex {
namespace {

// Answers the save-file dialog with a given file and records the other dialogs' texts.
class ChoosingDialogs : public IMessageDialogs {
 public:
  explicit ChoosingDialogs(std::optional<std::string> choice) : choice_(std::move(choice)) {}
  int ShowButtons(const std::string&, const std::string& text, MsgKind,
                  const TMsgBtnInfoArray&) override {
    // Every message is answered with mrOk, so the cases differ only in the file choice.
    shown.push_back(text);
    return mrOk;
  }
  void ShowError(const std::string&, const std::string&, const std::string&) override {}
  void ShowMemo(const std::string&, const std::string&) override {}
  std::optional<std::string> AskSaveFileName(const TSaveFileRequest& request) override {
    // Stays empty until the file choice is offered, so a test can tell "never asked" from "asked
    // and cancelled", which both leave no chosen file.
    asked = request;
    return choice_;
  }

  std::vector<std::string> shown;
  std::optional<TSaveFileRequest> asked;

 private:
  std::optional<std::string> choice_;
};

// The backup flag is the only state here and the other answers are neutral constants, so the need
// argument decides how the helper behaves.
class Executor : public IPatchExecutor {
 public:
  explicit Executor(bool need) : need_(need) {}
  void SetNeedBackup(bool need) override { need_ = need; }
  bool GetNeedBackup() override { return need_; }
  std::string GetLogFileName() override { return {}; }
  std::string GetLogText() override { return {}; }
  bool HasErrors() override { return false; }
  std::string ConnectionError() override { return {}; }
  std::string NothingToDo() override { return {}; }
  bool WasRefused() override { return false; }
  bool Prepare(bool) override { return true; }
  void Execute() override {}

 private:
  bool need_;
};

class BackupHelperTest : public ::testing::Test {
 protected:
  // KORVEX_REGISTRY points at a file that is never written, which makes the machine look as if it
  // had no server. The initializer of registry_ calls folder_.File, so folder_ must stay declared
  // before it: members are built in the order of their declarations.
  BackupHelperTest()
      : registry_("KORVEX_REGISTRY", folder_.File("none.ini")),
        session_(db::CreateSession(db::kPostgresEngine)) {}
  ~BackupHelperTest() override { SetMessageDialogs(nullptr); }

  std::shared_ptr<ChoosingDialogs> Dialogs(std::optional<std::string> choice) {
    auto dialogs = std::make_shared<ChoosingDialogs>(std::move(choice));
    SetMessageDialogs(dialogs);
    return dialogs;
  }
  std::unique_ptr<TSilentBackupHelper> Helper(bool need, const std::string& work_folder) {
    // Each call destroys the executor given to the helper before, so a test must be done with one
    // helper before it asks for the next.
    executor_ = std::make_unique<Executor>(need);
    return std::make_unique<TSilentBackupHelper>(*session_, TAskLogonParameters{}, sink_,
                                                 *executor_, progress_, work_folder);
  }

  test::TempFolder folder_;
  test::ScopedEnvironment registry_;
  std::unique_ptr<db::Session> session_;
  test::RecordingAppParams sink_;
  TcNullIShowProgressImp progress_;
  std::unique_ptr<Executor> executor_;
};

TEST_F(BackupHelperTest, AnUnusableFolderLeadsToTheFileChoice) {
  // A folder below a file can never be made.
  std::string blocked = folder_.Write("file", "x") + "/work/";
  // The message names the folder without its closing slash, so the last character is cut off:
  // ".../file/work/" is shown as ".../file/work".
  const std::string unusable = MessageText(
      "Директорiя \"" + blocked.substr(0, blocked.size() - 1) +
      "\" не icнyє або вона недоступна для запису.\r\nОберiть директорiю для збереження файла "
      "резевної копiї.");
  struct Case {
    std::string label;
    std::optional<std::string> choice;
    bool answer;
    std::vector<std::string> shown;
  };
  // "copy.BKP" is refused, so the extension check minds letter case. The folder "chosen" does not
  // exist beforehand, yet a file in it is accepted. A cancelled choice adds no message of its own,
  // while a wrong extension adds a second one.
  const std::vector<Case> cases = {
      {"cancelled", std::nullopt, false, {unusable}},
      {"another extension",
       folder_.File("copy.BKP"),
       false,
       {unusable, MessageText("Операцію перервано. Розширення файла має бути .bkp")}},
      {"a usable file", folder_.File("chosen/copy.bkp"), true, {unusable}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto dialogs = Dialogs(c.choice);
    auto helper = Helper(true, blocked);
    EXPECT_EQ(helper->PrepareBackupLocation(), c.answer);
    EXPECT_EQ(dialogs->shown, c.shown);
    ASSERT_TRUE(dialogs->asked.has_value());
    EXPECT_EQ(dialogs->asked->filter, "Архіви БД (*.bkp)|*.bkp|Всі файли (*.*)|*.*");
    EXPECT_EQ(dialogs->asked->default_extension, "bkp");
    EXPECT_EQ(dialogs->asked->file_name, "UpdateBackup.bkp");
    // Only an accepted choice changes the archive's name. After a cancel or a wrong extension it
    // is still the work folder with kBackupFileName appended, and no separator is put between them
    // because the folder already ends in one.
    EXPECT_EQ(helper->ArchiveFileName(),
              c.answer ? *c.choice : blocked + std::string(kBackupFileName));
    EXPECT_TRUE(sink_.HasError("На даному компьютері не встановлений сервер БД"));
  }
}

TEST_F(BackupHelperTest, AUsableFolderLetsTheRunGoOnWithoutABackup) {
  auto dialogs = Dialogs(std::nullopt);
  // This folder does not exist yet either, but nothing stands in the way of making it, unlike one
  // below a plain file.
  auto helper = Helper(true, folder_.File("work") + "/");
  EXPECT_TRUE(helper->PrepareBackupLocation());
  EXPECT_FALSE(dialogs->asked.has_value()) << "nobody needs to choose another file";
  // PrepareBackupLocation answered true just above, so its true means that the run may go on, not
  // that a backup is ready. Backup() is what reveals the difference.
  EXPECT_FALSE(helper->Backup()) << "a backup that was never prepared is not taken";
  EXPECT_FALSE(helper->Restore()) << "there is nothing to restore from";
  EXPECT_FALSE(helper->CopyBackupTo(folder_.File("copy.bkp")));
}

TEST_F(BackupHelperTest, WithTheBackupOffEveryStepSucceedsAndNothingIsCopied) {
  auto dialogs = Dialogs(std::nullopt);
  auto helper = Helper(false, folder_.File("work") + "/");
  EXPECT_TRUE(helper->PrepareBackupLocation());
  // With the flag off the two steps answer true without doing anything, the reverse of the test
  // above, so a backup nobody wanted does not look like a failed one. CopyBackupTo still answers
  // false, as there is no archive to copy.
  EXPECT_TRUE(helper->Backup());
  EXPECT_TRUE(helper->Restore());
  EXPECT_FALSE(helper->CopyBackupTo(folder_.File("copy.bkp")));
  // No line at all reaches the sink, so the absent server is not reported when no backup is
  // wanted.
  EXPECT_TRUE(sink_.lines.empty()) << sink_.Text();
  EXPECT_TRUE(dialogs->shown.empty());
}

}  // namespace
}  // namespace korvex
