/*
 * Checks the message dialogs, from the pure rules for texts, button sets and Escape up to the
 * functions the program calls. Those functions prepare the text, caption and buttons, pass them to
 * the installed IMessageDialogs and return its answer. One group of tests installs a recorder to
 * see what arrives there; another installs nothing and checks the console form on stderr. The
 * installed dialogs and the application title are shared by the process, so a test must set or
 * restore what it depends on.
 */
#include "shared/dialogs.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace korvex {
namespace {

TEST(MessageTextTest, FinalPunctuationFollowsTheRule) {
  struct Case {
    std::string text;
    std::string shown;
  };
  // The expected texts fit one rule: the closing run of marks and blanks is cut off, then "?" is
  // added if that run held one, else ".". So "Продовжити?! . " ends in "?", but a question mark
  // followed by another word does not count. An empty text still gets its full stop.
  const std::vector<Case> cases = {
      {"Файл збережено", "Файл збережено."},
      {"Файл збережено!", "Файл збережено."},
      {"Продовжити?!", "Продовжити?"},
      {"Продовжити?! . ", "Продовжити?"},
      {"Зачекайте...", "Зачекайте."},
      {"Чи є зміни? Так", "Чи є зміни? Так."},
      {"", "."},
      {"  ", "."},
      {"?", "?"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MessageText(c.text), c.shown) << "[" << c.text << "]";
}

// A comparable copy of the button fields the tests care about. The defaulted operator== lets whole
// vectors be compared with EXPECT_EQ.
struct Button {
  std::string caption;
  uint16_t hot_key;
  int result;
  bool operator==(const Button&) const = default;
};

std::vector<Button> Describe(const TMsgBtnInfoArray& buttons) {
  std::vector<Button> result;
  for (const TMsgButtonInfo& b : buttons)
    result.push_back({b.Caption, b.HotKey, b.ModalResult});
  return result;
}

TEST(ButtonsOfSetTest, TheSetsTheProgramUses) {
  const Button yes{"Т&ак", 70, mrYes}, no{"Н&і", 83, mrNo}, ok{"О&К", 82, mrOk},
      cancel{"Від&міна", 86, mrCancel};
  struct Case {
    uint16_t set;
    std::vector<Button> buttons;
  };
  // The set is a bit mask with 1 for yes, 2 for no, 4 for OK and 8 for cancel, so 11 = 1 + 2 + 8
  // and 12 = 4 + 8.
  const std::vector<Case> cases = {
      {1, {yes}}, {3, {yes, no}}, {4, {ok}}, {11, {yes, no, cancel}}, {12, {ok, cancel}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Describe(ButtonsOfSet(c.set)), c.buttons) << c.set;
}

TEST(ButtonsOfSetTest, HigherBitsKeepBitOrder) {
  std::vector<Button> expected = {
      {"П&овторити", 74, mrRetry}, {"Так для &всіх", 68, mrYesToAll}, {"Допомо&га", 85, mrNone}};
  // The bits are written from high to low on purpose: the buttons must still come out from the
  // lowest bit up. The help button has mrNone as its result.
  EXPECT_EQ(Describe(ButtonsOfSet((1 << 12) | (1 << 9) | (1 << 5))), expected);
  EXPECT_TRUE(ButtonsOfSet(0).empty());
}

TEST(EscapeTest, ButtonAndResultOfEscape) {
  // Builds buttons that differ only in their result, since the Escape rules look at nothing else.
  auto with = [](std::vector<int> results) {
    TMsgBtnInfoArray buttons;
    for (int result : results)
      buttons.push_back({0, "b", 0, result});
    return buttons;
  };
  struct Case {
    std::string label;
    MsgKind kind;
    TMsgBtnInfoArray buttons;
    int button;
    int result;
  };
  // The button is an index, or -1 for none. Cancel is preferred, then the last no, then an OK that
  // stands alone. With -1 the result is mrCancel for a single button or the custom kind, and
  // mrNone otherwise: a lone Yes gives mrCancel, while OK with Yes under Warning gives mrNone.
  const std::vector<Case> cases = {
      {"Yes alone closes as cancel", MsgKind::Warning, ButtonsOfSet(1), -1, mrCancel},
      {"Yes/No answers no", MsgKind::Confirmation, ButtonsOfSet(3), 1, mrNo},
      {"OK alone answers OK", MsgKind::Error, ButtonsOfSet(4), 0, mrOk},
      {"Yes/No/Cancel answers cancel", MsgKind::Confirmation, ButtonsOfSet(11), 2, mrCancel},
      {"OK/Cancel answers cancel", MsgKind::Confirmation, ButtonsOfSet(12), 1, mrCancel},
      {"cancel wins over an earlier no", MsgKind::Warning, with({mrNo, mrCancel, mrNo}), 1,
       mrCancel},
      {"the last no of several", MsgKind::Warning, with({mrYes, mrNo, mrNo}), 2, mrNo},
      {"OK among others is no Escape button", MsgKind::Warning, with({mrOk, mrYes}), -1, mrNone},
      {"custom kind closes as cancel", MsgKind::Custom, with({mrYes, mrRetry}), -1, mrCancel},
      {"no Escape at all", MsgKind::Information, with({mrYes, mrRetry}), -1, mrNone},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EscapeButton(c.buttons), c.button) << c.label;
    EXPECT_EQ(EscapeResult(c.kind, c.buttons), c.result) << c.label;
  }
}

// Records what reaches the dialogs and answers a fixed result.
class RecordingDialogs : public IMessageDialogs {
 public:
  // Each call overwrites what the one before it left, so a test must look at the fields before it
  // opens the next dialog.
  int ShowButtons(const std::string& caption, const std::string& text, MsgKind kind,
                  const TMsgBtnInfoArray& buttons) override {
    caption_ = caption;
    text_ = text;
    kind_ = kind;
    buttons_ = buttons;
    return answer_;
  }
  void ShowError(const std::string& caption, const std::string& text,
                 const std::string& details) override {
    caption_ = caption;
    text_ = text;
    details_ = details;
  }
  void ShowMemo(const std::string& caption, const std::string& text) override {
    caption_ = caption;
    text_ = text;
  }
  std::optional<std::string> AskSaveFileName(const TSaveFileRequest& request) override {
    // Of the whole request only the title is kept, in the field that also holds captions.
    caption_ = request.title;
    return chosen_;
  }

  // Empty stands for a user who chose no file.
  std::optional<std::string> chosen_;
  // Tests that check the returned answer set another value first, so that this default cannot pass
  // by chance.
  int answer_ = mrYes;
  std::string caption_, text_, details_;
  MsgKind kind_ = MsgKind::Warning;
  TMsgBtnInfoArray buttons_;
};

class DialogFunctionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Ownership is shared: the test keeps its own pointer to read the fields while the dialog
    // functions use the same object.
    dialogs_ = std::make_shared<RecordingDialogs>();
    SetMessageDialogs(dialogs_);
  }
  void TearDown() override {
    // A null pointer brings back the console dialogs, so later tests do not reach this recorder.
    SetMessageDialogs(nullptr);
    SetApplicationTitle("Korvex");
  }
  std::shared_ptr<RecordingDialogs> dialogs_;
};

TEST_F(DialogFunctionsTest, EmptyCaptionIsTheKindsCaption) {
  // The custom kind has no caption of its own and falls back to the application title, which is
  // why a distinct title is set first.
  SetApplicationTitle("Патч 1.0.0.2");
  struct Case {
    MsgKind kind;
    std::string caption;
  };
  const std::vector<Case> cases = {
      {MsgKind::Warning, "Увага"},          {MsgKind::Error, "Помилка"},
      {MsgKind::Information, "Інформація"}, {MsgKind::Confirmation, "Підтвердження"},
      {MsgKind::Custom, "Патч 1.0.0.2"},
  };
  for (const Case& c : cases) {
    ShowMessageDlg("текст", c.kind, mbOK);
    EXPECT_EQ(dialogs_->caption_, c.caption);
  }
  // A caption given by the caller wins over that of the kind.
  ShowMessageDlg("текст", MsgKind::Error, mbOK, "Свій заголовок");
  EXPECT_EQ(dialogs_->caption_, "Свій заголовок");
}

TEST_F(DialogFunctionsTest, TextAndButtonsReachTheDialogAndTheAnswerComesBack) {
  dialogs_->answer_ = mrNo;
  EXPECT_EQ(ShowMessageDlg("Продовжити?!", MsgKind::Confirmation, mbYesNo), mrNo);
  // The text has already been through the punctuation rule when it reaches the dialog.
  EXPECT_EQ(dialogs_->text_, "Продовжити?");
  EXPECT_EQ(dialogs_->kind_, MsgKind::Confirmation);
  EXPECT_EQ(Describe(dialogs_->buttons_), Describe(ButtonsOfSet(mbYesNo)));

  // The result 100 belongs to the caller's own button and must come back unchanged.
  TMsgBtnInfoArray own = {{0, "&Зберегти", 80, 100}};
  dialogs_->answer_ = 100;
  EXPECT_EQ(ShowMessageDlgButtons("Зберегти файл помилок", MsgKind::Warning, own), 100);
  EXPECT_EQ(dialogs_->text_, "Зберегти файл помилок.");
  EXPECT_EQ(Describe(dialogs_->buttons_), Describe(own));
}

TEST_F(DialogFunctionsTest, AskSaveChangesAsksYesNoCancel) {
  dialogs_->answer_ = mrCancel;
  EXPECT_EQ(AskSaveChanges("звіт"), mrCancel);
  EXPECT_EQ(dialogs_->text_, "Зберегти зміни в [звіт]?");
  EXPECT_EQ(dialogs_->kind_, MsgKind::Confirmation);
  EXPECT_EQ(dialogs_->caption_, "Підтвердження");
  // 11 is the yes, no and cancel set, so the user can also back out of the question.
  EXPECT_EQ(Describe(dialogs_->buttons_), Describe(ButtonsOfSet(11)));
}

TEST_F(DialogFunctionsTest, ErrorDialogWithoutCaptionIsTitledAsAnError) {
  ShowErrorDlg("", "Невдача", "подробиці");
  EXPECT_EQ(dialogs_->caption_, "Помилка");
  // Unlike ordinary messages, the error text gets no full stop added.
  EXPECT_EQ(dialogs_->text_, "Невдача");
  EXPECT_EQ(dialogs_->details_, "подробиці");
}

TEST_F(DialogFunctionsTest, SaveFileChoiceComesFromTheInstalledDialogs) {
  dialogs_->chosen_ = "/srv/backup/copy.bkp";
  EXPECT_EQ(AskSaveFileName({"Резервна копія", "Архіви БД (*.bkp)|*.bkp", "bkp", "/srv", "a.bkp"}),
            "/srv/backup/copy.bkp");
  EXPECT_EQ(dialogs_->caption_, "Резервна копія");
  dialogs_->chosen_.reset();
  // No choice is passed on as an empty optional, not as an empty path.
  EXPECT_EQ(AskSaveFileName({}), std::nullopt);
}

TEST(ConsoleDialogsTest, NobodyChoosesAFileAtTheConsole) {
  SetMessageDialogs(nullptr);
  // Even a request that names a folder and a file gets no answer; the suggested name is not taken
  // as the user's choice.
  EXPECT_EQ(AskSaveFileName({"Файл помилок", "*.out|*.out", "out", "/tmp", "patch.out"}),
            std::nullopt);
}

TEST(ConsoleDialogsTest, PrintsToStderrAndAnswersWhatEscapeWould) {
  SetMessageDialogs(nullptr);
  struct Case {
    uint16_t set;
    int answer;
  };
  // The three sets lead to the three kinds of Escape answer: no, a lone OK, and cancel.
  for (const Case& c : std::vector<Case>{{mbYesNo, mrNo}, {mbOK, mrOk}, {mbOKCancel, mrCancel}}) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    int answer = ShowMessageDlg("Продовжити роботу", MsgKind::Warning, c.set);
    std::string err = ::testing::internal::GetCapturedStderr();
    // Standard output has to stay empty so that messages do not mix with a program's real output.
    // Fetching the text also ends the capture, which must happen before the next round can start a
    // new one.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(answer, c.answer) << c.set;
    EXPECT_EQ(err, "Увага\nПродовжити роботу.\n");
  }
}

TEST(ConsoleDialogsTest, ErrorShowsItsDetailsOnlyWhenGiven) {
  SetMessageDialogs(nullptr);
  ::testing::internal::CaptureStderr();
  // Both calls share one capture. The first shows that empty details add no blank line; the second
  // puts them on a line after the text.
  ShowErrorDlg("Невдача", "Немає зв'язку", "");
  ShowErrorDlg("Невдача", "Немає зв'язку", "порт 5432");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Невдача\nНемає зв'язку\nНевдача\nНемає зв'язку\nпорт 5432\n");
}

}  // namespace
}  // namespace korvex
