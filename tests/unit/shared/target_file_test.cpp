/*
 * Runs CheckTargetFile against real files and a scripted user, checking its answer, the dialogs it
 * raises and what it leaves on disk. A test installs its dialogs through Script(), makes the call,
 * then reads the recorded texts, kinds and button counts. The dialogs are a global setting, so
 * they must be in place before the call and are taken away after each test.
 */
#include "shared/target_file.h"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "../../support/temp_folder.h"
#include "shared/dialogs.h"

namespace korvex {
namespace {

namespace fs = std::filesystem;

// Answers the questions from a script and records every dialog shown.
class ScriptedDialogs : public IMessageDialogs {
 public:
  struct Shown {
    std::string text;
    MsgKind kind;
    size_t buttons;
  };

  explicit ScriptedDialogs(std::deque<int> answers) : answers_(std::move(answers)) {}
  int ShowButtons(const std::string&, const std::string& text, MsgKind kind,
                  const TMsgBtnInfoArray& buttons) override {
    shown.push_back({text, kind, buttons.size()});
    // Messages that ask nothing return here without using up an answer, so a script lists only the
    // replies to confirmations.
    if (kind != MsgKind::Confirmation)
      return mrOk;
    // A question beyond the end of the script fails the test but still gets mrCancel, because
    // front() on an empty deque is undefined.
    if (answers_.empty())
      ADD_FAILURE() << "unexpected question: " << text;
    int answer = answers_.empty() ? mrCancel : answers_.front();
    if (!answers_.empty())
      answers_.pop_front();
    return answer;
  }
  void ShowError(const std::string&, const std::string&, const std::string&) override {}
  void ShowMemo(const std::string&, const std::string&) override {}
  std::optional<std::string> AskSaveFileName(const TSaveFileRequest&) override {
    return std::nullopt;
  }

  std::vector<Shown> shown;

 private:
  std::deque<int> answers_;
};

class CheckTargetFileTest : public ::testing::Test {
 protected:
  std::shared_ptr<ScriptedDialogs> Script(std::deque<int> answers) {
    auto dialogs = std::make_shared<ScriptedDialogs>(std::move(answers));
    SetMessageDialogs(dialogs);
    return dialogs;
  }
  void TearDown() override { SetMessageDialogs(nullptr); }

  test::TempFolder folder_;
};

TEST_F(CheckTargetFileTest, MissingFolderIsMadeOnlyWithConsent) {
  struct Case {
    int answer;
    bool result;
  };
  for (const Case& c : std::vector<Case>{{mrCancel, false}, {mrOk, true}}) {
    // The answer's number in the name gives each case a folder of its own, so neither finds one
    // left by the other. Two levels are absent, so the parent has to be made as well.
    std::string target_folder = folder_.File("out-" + std::to_string(c.answer) + "/deep");
    std::string target = target_folder + "/log.zip";
    auto dialogs = Script({c.answer});

    EXPECT_EQ(CheckTargetFile(target), c.result);
    ASSERT_EQ(dialogs->shown.size(), 1u);
    EXPECT_EQ(dialogs->shown[0].text,
              "Директорія " + target_folder + " не існує.\r\nСтворити директорію?");
    EXPECT_EQ(dialogs->shown[0].kind, MsgKind::Confirmation);
    EXPECT_EQ(dialogs->shown[0].buttons, 2u);  // OK and Cancel
    EXPECT_EQ(fs::exists(target_folder), c.result);
    EXPECT_FALSE(fs::exists(target)) << "the test file must not stay behind";
  }
}

TEST_F(CheckTargetFileTest, ExistingFileIsReplacedOnlyWithConsentAndKeptUntilThen) {
  struct Case {
    int answer;
    bool result;
  };
  for (const Case& c : std::vector<Case>{{mrCancel, false}, {mrOk, true}}) {
    std::string target = folder_.Write("old.zip", "previous log");
    auto dialogs = Script({c.answer});

    EXPECT_EQ(CheckTargetFile(target), c.result);
    ASSERT_EQ(dialogs->shown.size(), 1u);
    EXPECT_EQ(dialogs->shown[0].text, "Файл " + target + " вже існує.\r\nБажаєте перезаписати?");
    // The old content must survive even after mrOk: the check may try whether the file can be
    // written, but must not empty it.
    EXPECT_EQ(test::ReadFile(target), "previous log");
  }
}

TEST_F(CheckTargetFileTest, NewFileInAnExistingFolderNeedsNoQuestion) {
  auto dialogs = Script({});
  std::string target = folder_.File("new.zip");
  EXPECT_TRUE(CheckTargetFile(target));
  EXPECT_TRUE(dialogs->shown.empty());
  EXPECT_FALSE(fs::exists(target));
}

TEST_F(CheckTargetFileTest, RefusalsAreReported) {
  std::string blocker = folder_.Write("plain-file", "x");
  fs::create_directory(folder_.File("a-folder"));
  struct Case {
    std::string label;
    std::string target;
    std::deque<int> answers;
    std::string error;
  };
  // The blocker is a plain file, so no folder can be made below it, and a-folder is a directory,
  // so it cannot be opened for writing as a file. The /proc case has an empty script: its refusal
  // must come before any offer to create the folder, or the unexpected question would fail the
  // test.
  const std::vector<Case> cases = {
      {"folder cannot be made", blocker + "/sub/log.zip", {mrOk}, "Неможливо створити директорію."},
      {"target cannot be written",
       folder_.File("a-folder"),
       {mrOk},
       "Неможливо створити або редагувати файл " + folder_.File("a-folder") + "."},
      {"file system without free space",
       "/proc/korvex-target/log.zip",
       {},
       "Диск заповнено або він захищений від запису."},
  };
  for (const Case& c : cases) {
    auto dialogs = Script(c.answers);
    EXPECT_FALSE(CheckTargetFile(c.target)) << c.label;
    ASSERT_FALSE(dialogs->shown.empty()) << c.label;
    // The last dialog is compared because a confirmation may come before the error.
    EXPECT_EQ(dialogs->shown.back().text, c.error) << c.label;
    EXPECT_EQ(dialogs->shown.back().kind, MsgKind::Error) << c.label;
  }
}

}  // namespace
}  // namespace korvex
