// TfrmConnection, the connection dialog "Зміна параметрів підключення": a masked password field
// and, on a panel that "Більше >>" shows and "Згорнути <<" hides, the user name; "Застосувати"
// accepts, "Відмінити" cancels. Both fields take at most 30 characters.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>
#include <string>

namespace korvex::ui {

class TfrmConnection : public QDialog {
 public:
  TfrmConnection(const std::string& user, const std::string& password);

  // The dialog, modal; on "Застосувати" answers true with the entered values.
  static bool Ask(std::string& user, std::string& password);

  QLineEdit& PasswordEdit() { return password_; }
  QLineEdit& UserEdit() { return user_; }
  QPushButton& MoreButton() { return more_; }
  QPushButton& ApplyButton() { return apply_; }
  QPushButton& CancelButton() { return cancel_; }
  bool UserPanelShown() const { return !user_panel_.isHidden(); }

 private:
  void ShowUserPanel(bool shown);

  QLabel password_label_;
  QLineEdit password_;
  QWidget user_panel_;
  QLabel user_label_;
  QLineEdit user_;
  QPushButton more_;
  QPushButton apply_;
  QPushButton cancel_;
};

}  // namespace korvex::ui
