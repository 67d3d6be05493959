/*
 * Asks for a password and, on a fold-out panel, a user name, with both fields prefilled from the
 * caller's strings. Ask runs the dialog modally and carries the values back. One layout routine
 * serves the constructor and the fold button, so the window height and the button row follow the
 * panel.
 */
#include "ui/connection_dialog.h"

#include <QGuiApplication>
#include <QScreen>

#include "ui/qt_text.h"

namespace korvex::ui {

namespace {

constexpr int kMaxLength = 30;
constexpr int kWidth = 300;
constexpr int kUserPanelHeight = 30;

}  // namespace

TfrmConnection::TfrmConnection(const std::string& user, const std::string& password)
    : QDialog(nullptr, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint),
      password_label_(QStringLiteral("Пароль:"), this),
      password_(this),
      user_panel_(this),
      user_label_(QStringLiteral("Користувач:"), &user_panel_),
      user_(&user_panel_),
      more_(QStringLiteral("Більше >>"), this),
      apply_(QStringLiteral("Застосувати"), this),
      cancel_(QStringLiteral("Відмінити"), this) {
  setWindowTitle(QStringLiteral("Зміна параметрів підключення"));
  setObjectName(QStringLiteral("TfrmConnection"));
  password_.setEchoMode(QLineEdit::Password);
  // The mask character is "*", as on every logon form of the product.
  password_.setStyleSheet(QStringLiteral("lineedit-password-character: 42"));
  password_.setMaxLength(kMaxLength);
  // The limit is set first, so a longer value passed in is cut to 30 characters.
  password_.setText(ToQt(password));
  user_.setMaxLength(kMaxLength);
  user_.setText(ToQt(user));
  password_label_.setBuddy(&password_);
  user_label_.setBuddy(&user_);
  apply_.setDefault(true);

  password_label_.setGeometry(12, 14, 80, 21);
  password_.setGeometry(96, 12, 192, 23);
  user_panel_.setGeometry(0, 42, kWidth, kUserPanelHeight);
  user_label_.setGeometry(12, 2, 80, 21);
  user_.setGeometry(96, 0, 192, 23);

  // isHidden tells the panel's own state; isVisible would also be false while the dialog itself is
  // not on screen.
  QObject::connect(&more_, &QPushButton::clicked, this,
                   [this] { ShowUserPanel(user_panel_.isHidden()); });
  QObject::connect(&apply_, &QPushButton::clicked, this, &QDialog::accept);
  QObject::connect(&cancel_, &QPushButton::clicked, this, &QDialog::reject);
  // Gives the window its fixed size, which the centring below reads through rect().
  ShowUserPanel(false);
  password_.setFocus();
  if (QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());
}

void TfrmConnection::ShowUserPanel(bool shown) {
  user_panel_.setVisible(shown);
  more_.setText(shown ? QStringLiteral("Згорнути <<") : QStringLiteral("Більше >>"));
  // The row starts at 80 (42 + 30 + 8) with the panel open and at 50 without it, so the window is
  // 117 or 87 high.
  int row = shown ? 42 + kUserPanelHeight + 8 : 50;
  more_.setGeometry(12, row, 90, 25);
  apply_.setGeometry(110, row, 90, 25);
  cancel_.setGeometry(206, row, 82, 25);
  setFixedSize(kWidth, row + 25 + 12);
}

bool TfrmConnection::Ask(std::string& user, std::string& password) {
  TfrmConnection dialog(user, password);
  if (dialog.exec() != QDialog::Accepted)
    return false;
  // The caller's strings change only after acceptance; cancelling leaves both as they were.
  user = FromQt(dialog.user_.text());
  password = FromQt(dialog.password_.text());
  return true;
}

}  // namespace korvex::ui
