// The Qt dialogs on real widgets: the layout rule of the message dialog, Escape, hot keys in the
// Latin and the Cyrillic layout, copying the text, the error and memo dialogs, the connection
// dialog and the splash. Each kind is also saved as a picture.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>

#include "ui/connection_dialog.h"
#include "ui/message_dialogs.h"
#include "ui/qt_text.h"
#include "ui/splash.h"
#include "window_fixture.h"

namespace korvex::test {
namespace {

// A key press as the keyboard sends it: the Qt key, the text it types, the modifiers; delivered
// to the widget with the focus, as a real key press is.
void Press(QWidget& dialog, int key, const QString& text,
           Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  QWidget* target = dialog.focusWidget() != nullptr ? dialog.focusWidget() : &dialog;
  QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
  QApplication::sendEvent(target, &press);
}

struct LayoutCase {
  std::string label;
  MsgKind kind;
  uint16_t buttons;
  std::string text;
};

// The button row and the client size follow the text: a short text leaves the row at 12 and the
// width a·83 + 99; a wide one sets the width to icon + text + 38 and centres the row.
TEST(MessageDialogTest, TheLayoutFollowsTheTextAndTheButtons) {
  const std::vector<LayoutCase> cases = {
      {"warning-short-three-buttons", MsgKind::Warning, mbYesNoCancel, "Так?"},
      {"error-wide-one-button", MsgKind::Error, mbOK,
       "Неможливо створити або редагувати файл /var/lib/korvex/backup/UpdateBackup.bkp."},
      {"information-two-lines", MsgKind::Information, mbOK,
       "Модифікація успішно виконана.\r\nДругий рядок повідомлення."},
      {"confirmation-yes-no", MsgKind::Confirmation, mbYesNo, "Продовжити?"},
      {"custom-wide", MsgKind::Custom, mbOKCancel,
       "Повідомлення без значка, зате з довгим текстом, що задає ширину вікна."},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.label);
    TMsgBtnInfoArray buttons = ButtonsOfSet(c.buttons);
    ui::TfrmMessageDlg dialog("Заголовок", MessageText(c.text), c.kind, buttons);
    dialog.show();
    Screenshot(dialog, "dialog-message-" + c.label);
    QLabel& label = dialog.TextLabel();
    bool custom = c.kind == MsgKind::Custom;
    EXPECT_EQ(label.x(), custom ? 12 : 56);
    EXPECT_EQ(dialog.IconLabel().isVisible(), !custom);
    EXPECT_EQ(dialog.height(), label.height() + 78);
    int a = static_cast<int>(buttons.size()) - 1;
    int text_need = (custom ? 0 : 32) + label.width() + 38;
    int row_need = a * 83 + 99;
    EXPECT_EQ(dialog.width(), std::max(text_need, row_need));
    int row_left = text_need > row_need ? (dialog.width() - a * 83 - 75) / 2 : 12;
    for (size_t i = 0; i < buttons.size(); ++i) {
      EXPECT_EQ(dialog.Button(i).geometry(),
                QRect(row_left + static_cast<int>(i) * 83, dialog.height() - 36, 75, 25));
      EXPECT_EQ(ui::FromQt(dialog.Button(i).text()), buttons[i].Caption);
    }
    // Every line of the text is shown whole, up to the width where lines wrap.
    int widest = 0;
    for (const QString& line : label.text().split(QLatin1Char('\n')))
      widest = std::max(widest, QFontMetrics(label.font()).horizontalAdvance(line));
    EXPECT_GE(label.width(), std::min(widest, 560));
  }
}

struct EscapeCase {
  std::string label;
  MsgKind kind;
  TMsgBtnInfoArray buttons;
  int result;  // mrNone: the dialog stays
};

TEST(MessageDialogTest, EscapeAnswersByTheButtonsAndTheKind) {
  const std::vector<EscapeCase> cases = {
      {"only OK", MsgKind::Information, ButtonsOfSet(mbOK), mrOk},
      {"yes and no", MsgKind::Confirmation, ButtonsOfSet(mbYesNo), mrNo},
      {"with cancel", MsgKind::Confirmation, ButtonsOfSet(mbYesNoCancel), mrCancel},
      {"only yes", MsgKind::Warning, ButtonsOfSet(mbYes), mrCancel},
      {"custom without cancel", MsgKind::Custom, ButtonsOfSet(mbYes | (1 << 5)), mrCancel},
      {"own buttons",
       MsgKind::Confirmation,
       {{0, "&Зберегти", 80, 91}, {0, "&Вихід", 68, 92}},
       mrNone},
  };
  for (const EscapeCase& c : cases) {
    SCOPED_TRACE(c.label);
    ui::TfrmMessageDlg dialog("Заголовок", "Текст.", c.kind, c.buttons);
    dialog.setResult(-1);
    dialog.show();
    Press(dialog, Qt::Key_Escape, {});
    if (c.result == mrNone) {
      EXPECT_TRUE(dialog.isVisible());
      dialog.close();  // the close box follows the same rule
      EXPECT_TRUE(dialog.isVisible());
    } else {
      EXPECT_FALSE(dialog.isVisible());
      EXPECT_EQ(dialog.result(), c.result);
    }
  }
}

struct HotKeyCase {
  std::string label;
  int key;
  QString text;
  Qt::KeyboardModifiers modifiers;
  int result;  // mrNone: nothing clicked
};

// The Ukrainian letters sit on the keys the hot keys name: "Т&ак" on F, "Н&і" on S; a Cyrillic
// layout types the letters, a Latin one the key's own letter, and both click.
TEST(MessageDialogTest, HotKeysWorkInTheLatinAndTheCyrillicLayout) {
  const std::vector<HotKeyCase> cases = {
      {"Latin F", Qt::Key_F, "f", Qt::NoModifier, mrYes},
      {"Cyrillic а", 0x0410, QString::fromUtf8("а"), Qt::NoModifier, mrYes},
      {"Latin S", Qt::Key_S, "s", Qt::NoModifier, mrNo},
      {"Cyrillic і", 0x0406, QString::fromUtf8("і"), Qt::NoModifier, mrNo},
      {"Shift and Cyrillic І", 0x0406, QString::fromUtf8("І"), Qt::ShiftModifier, mrNo},
      {"Latin V for Від&міна", Qt::Key_V, "v", Qt::NoModifier, mrCancel},
      {"Ctrl with F", Qt::Key_F, "", Qt::ControlModifier, mrNone},
      {"another key", Qt::Key_Q, "q", Qt::NoModifier, mrNone},
  };
  for (const HotKeyCase& c : cases) {
    SCOPED_TRACE(c.label);
    ui::TfrmMessageDlg dialog("Заголовок", "Продовжити?", MsgKind::Confirmation,
                              ButtonsOfSet(mbYesNoCancel));
    dialog.setResult(-1);
    dialog.show();
    Press(dialog, c.key, c.text, c.modifiers);
    EXPECT_EQ(dialog.isVisible(), c.result == mrNone);
    if (c.result != mrNone) {
      EXPECT_EQ(dialog.result(), c.result);
    }
  }
  // The closing question's own buttons: "&Зберегти" on P (з), "&Вихід" on D (в).
  ui::TfrmMessageDlg question("Підтвердження", "Зберегти?", MsgKind::Confirmation,
                              {{0, "&Зберегти", 80, 91}, {0, "&Вихід", 68, 92}});
  question.show();
  Press(question, 0x0417, QString::fromUtf8("з"));
  EXPECT_EQ(question.result(), 91);
  question.show();
  Press(question, Qt::Key_D, "d");
  EXPECT_EQ(question.result(), 92);
}

TEST(MessageDialogTest, CtrlCAndCtrlInsertCopyTheMessage) {
  for (int key : {int(Qt::Key_C), int(Qt::Key_Insert), 0x0421 /* Cyrillic С on the C key */}) {
    SCOPED_TRACE(key);
    QGuiApplication::clipboard()->setText("something else");
    ui::TfrmMessageDlg dialog("Помилка", "Файл не збережено.", MsgKind::Error, ButtonsOfSet(mbOK));
    dialog.show();
    Press(dialog, key, key == 0x0421 ? QString::fromUtf8("с") : QString(), Qt::ControlModifier);
    EXPECT_EQ(ui::FromQt(QGuiApplication::clipboard()->text()), "Файл не збережено.");
    EXPECT_TRUE(dialog.isVisible()) << "copying closes nothing";
  }
}

TEST(MessageDialogTest, TheErrorDialogOffersDetailsOnlyWhenThereAreSome) {
  ui::TfrmErrorDlg plain("Помилка", "Операцію перервано.", "");
  plain.show();
  Screenshot(plain, "dialog-error-without-details");
  EXPECT_FALSE(plain.DetailsButton().isEnabled());
  EXPECT_FALSE(plain.DetailsPane().isVisible());

  ui::TfrmErrorDlg detailed("Помилка", "Операцію перервано.", "ERROR: relation does not exist");
  detailed.show();
  ASSERT_TRUE(detailed.DetailsButton().isEnabled());
  int collapsed = detailed.height();
  detailed.DetailsButton().click();
  EXPECT_TRUE(detailed.DetailsPane().isVisible());
  EXPECT_GT(detailed.height(), collapsed);
  Screenshot(detailed, "dialog-error-with-details");
  detailed.DetailsButton().click();
  EXPECT_FALSE(detailed.DetailsPane().isVisible());
  EXPECT_EQ(detailed.height(), collapsed);

  // Ctrl+A with the focus on the OK button, in the Cyrillic layout (Ф is on the A key).
  detailed.OkButton().setFocus();
  Press(detailed, 0x0424, QString::fromUtf8("ф"), Qt::ControlModifier);
  EXPECT_EQ(ui::FromQt(detailed.TextPane().textCursor().selectedText()), "Операцію перервано.");
  detailed.OkButton().click();
  EXPECT_FALSE(detailed.isVisible());
  EXPECT_EQ(detailed.result(), mrOk);
  EXPECT_FALSE(ui::TerminateRequested());
}

TEST(MessageDialogTest, TheMemoDialogShowsALongTextAndSelectsItAll) {
  std::string text;
  for (int line = 1; line <= 40; ++line)
    text += "Рядок журналу " + std::to_string(line) + "\r\n";
  ui::TfrmMessageMemo memo("Журнал", text);
  memo.show();
  Screenshot(memo, "dialog-memo");
  EXPECT_EQ(memo.size(), QSize(483, 398));
  EXPECT_TRUE(memo.TextPane().isReadOnly());
  EXPECT_TRUE(memo.OkButton().isDefault());
  memo.OkButton().setFocus();
  Press(memo, Qt::Key_A, {}, Qt::ControlModifier);
  EXPECT_EQ(memo.TextPane().textCursor().selectedText().size(),
            memo.TextPane().toPlainText().size());
  Press(memo, Qt::Key_Escape, {});
  EXPECT_FALSE(memo.isVisible());
}

TEST(ConnectionDialogTest, TheUserNameWaitsBehindMore) {
  ui::TfrmConnection dialog("orva", "");
  dialog.show();
  EXPECT_EQ(ui::FromQt(dialog.windowTitle()), "Зміна параметрів підключення");
  EXPECT_FALSE(dialog.UserPanelShown());
  EXPECT_EQ(dialog.PasswordEdit().echoMode(), QLineEdit::Password);
  EXPECT_EQ(dialog.PasswordEdit().maxLength(), 30);
  EXPECT_EQ(dialog.UserEdit().maxLength(), 30);
  dialog.MoreButton().click();
  EXPECT_TRUE(dialog.UserPanelShown());
  EXPECT_EQ(ui::FromQt(dialog.MoreButton().text()), "Згорнути <<");
  EXPECT_EQ(ui::FromQt(dialog.UserEdit().text()), "orva");
  dialog.PasswordEdit().setText("secret");
  Screenshot(dialog, "dialog-connection-more");
  dialog.MoreButton().click();
  EXPECT_FALSE(dialog.UserPanelShown());
  EXPECT_EQ(ui::FromQt(dialog.MoreButton().text()), "Більше >>");
}

TEST(SplashTest, OneSplashAtATimeThatNobodyButItsOwnerCloses) {
  ui::TProgressHelper::Show("Підготовка до запуску...");
  QWidget* first = ui::TProgressHelper::Current();
  ASSERT_NE(first, nullptr);
  ui::TProgressHelper::Show("Збереження архівної копії...");
  QWidget* second = ui::TProgressHelper::Current();
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(ui::FromQt(second->windowTitle()), "Збереження архівної копії...");
  EXPECT_EQ(QApplication::topLevelWidgets().count(second), 1);
  EXPECT_FALSE(QApplication::topLevelWidgets().contains(first) && first != second);
  ui::TProgressHelper::SetCaption("Збереження файлу помилки...");
  EXPECT_EQ(ui::FromQt(second->windowTitle()), "Збереження файлу помилки...");
  EXPECT_TRUE(second->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_FALSE(second->close()) << "the user cannot close the splash";
  EXPECT_TRUE(second->isVisible());
  Screenshot(*second, "splash");
  ui::TProgressHelper::Close();
  EXPECT_EQ(ui::TProgressHelper::Current(), nullptr);
  ui::TProgressHelper::Close();  // safe when none is shown
}

}  // namespace
}  // namespace korvex::test
