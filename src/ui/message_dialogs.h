// The Qt message dialogs behind the dialog seam of shared/dialogs.h: TfrmMessageDlg (icon, text
// and a row of buttons, laid out by the text's size), TfrmErrorDlg (a text pane with a collapsible
// details pane), TfrmMessageMemo (a long text), and the save-file dialog. Hot keys work in the
// Latin and in the Cyrillic keyboard layout. All of them are modal and run on the window thread.
#pragma once

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <string>
#include <vector>

#include "shared/dialogs.h"

class QKeyEvent;

namespace korvex::ui {

// The key code of a key press as the hot keys name keys (the Windows key codes): a Latin letter or
// digit is its own code; a Cyrillic letter is the code of the key that carries it in the
// Ukrainian layout (а is on F: 70). 0 for any other key.
int KeyCodeOf(const QKeyEvent& event);

// Whether the user asked, through the error dialog's "Припинити роботу", to end the program.
bool TerminateRequested();

class TfrmMessageDlg : public QDialog {
 public:
  // `text` is shown as given (the punctuation rule has been applied by the caller).
  TfrmMessageDlg(const std::string& caption, const std::string& text, MsgKind kind,
                 const TMsgBtnInfoArray& buttons);

  QPushButton& Button(size_t index) { return *buttons_[index]; }
  size_t ButtonCount() const { return buttons_.size(); }
  QLabel& TextLabel() { return text_; }
  QLabel& IconLabel() { return icon_; }

  void reject() override;

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void Arrange();

  MsgKind kind_;
  TMsgBtnInfoArray infos_;
  std::string text_value_;
  QLabel icon_;
  QLabel text_;
  std::vector<QPushButton*> buttons_;
};

class TfrmErrorDlg : public QDialog {
 public:
  TfrmErrorDlg(const std::string& caption, const std::string& text, const std::string& details);

  QPlainTextEdit& TextPane() { return text_; }
  QPlainTextEdit& DetailsPane() { return details_; }
  QPushButton& DetailsButton() { return details_button_; }
  QPushButton& OkButton() { return ok_; }
  QCheckBox& StopBox() { return stop_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void ShowDetails(bool shown);

  QPlainTextEdit text_;
  QPlainTextEdit details_;
  QPushButton details_button_;
  QPushButton ok_;
  QCheckBox stop_;
};

class TfrmMessageMemo : public QDialog {
 public:
  TfrmMessageMemo(const std::string& caption, const std::string& text);

  QPlainTextEdit& TextPane() { return text_; }
  QPushButton& OkButton() { return ok_; }

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QPlainTextEdit text_;
  QPushButton ok_;
};

class TQtMessageDialogs : public IMessageDialogs {
 public:
  int ShowButtons(const std::string& caption, const std::string& text, MsgKind kind,
                  const TMsgBtnInfoArray& buttons) override;
  void ShowError(const std::string& caption, const std::string& text,
                 const std::string& details) override;
  void ShowMemo(const std::string& caption, const std::string& text) override;
  std::optional<std::string> AskSaveFileName(const TSaveFileRequest& request) override;
};

// "Caption|pattern|Caption|pattern" as Qt's name filters ("Caption (pattern)").
QStringList NameFilters(const std::string& filter);

}  // namespace korvex::ui
