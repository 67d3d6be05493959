// The message dialogs every layer asks its questions through. The data and rules here (standard
// buttons, the punctuation of a message text, which button answers Escape) are shared by the
// console implementation below and by the Qt dialogs of the window. Callers use the free functions;
// the program installs the implementation that fits its mode (console by default).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvex {

enum class MsgKind : uint8_t {
  Warning = 0,
  Error = 1,
  Information = 2,
  Confirmation = 3,
  Custom = 4
};

// Modal results.
inline constexpr int mrNone = 0;
inline constexpr int mrOk = 1;
inline constexpr int mrCancel = 2;
inline constexpr int mrAbort = 3;
inline constexpr int mrRetry = 4;
inline constexpr int mrIgnore = 5;
inline constexpr int mrYes = 6;
inline constexpr int mrNo = 7;
inline constexpr int mrAll = 8;
inline constexpr int mrNoToAll = 9;
inline constexpr int mrYesToAll = 10;

struct TMsgButtonInfo {
  uint8_t Kind = 0;  // not read by the dialog
  std::string Caption;
  uint16_t HotKey = 0;  // key code of the key carrying the underlined Cyrillic letter
  int32_t ModalResult = mrNone;
};
using TMsgBtnInfoArray = std::vector<TMsgButtonInfo>;

// The thirteen standard buttons; bit i of a button set selects entry i.
extern const std::array<TMsgButtonInfo, 13> kStandardButtons;
inline constexpr uint16_t mbYes = 1 << 0;
inline constexpr uint16_t mbNo = 1 << 1;
inline constexpr uint16_t mbOK = 1 << 2;
inline constexpr uint16_t mbCancel = 1 << 3;
inline constexpr uint16_t mbYesNo = mbYes | mbNo;                   // 3
inline constexpr uint16_t mbYesNoCancel = mbYes | mbNo | mbCancel;  // 11
inline constexpr uint16_t mbOKCancel = mbOK | mbCancel;             // 12

// Buttons of a set, left to right in bit order.
TMsgBtnInfoArray ButtonsOfSet(uint16_t set);
// Trailing ".", "!", "?" and blanks removed, then "?" appended when a "?" was removed, else ".".
std::string MessageText(std::string_view text);
// "Увага", "Помилка", "Інформація", "Підтвердження"; the application title for custom.
std::string DefaultCaption(MsgKind kind);
// Index of the button that answers Escape, or -1: the first cancel button, else the last no
// button, else the first button when it is the only one and is OK.
int EscapeButton(const TMsgBtnInfoArray& buttons);
// What pressing Escape answers: the Escape button's result; without one, cancel when the kind is
// custom or there is exactly one button; otherwise none (the dialog stays until a button is
// chosen).
int EscapeResult(MsgKind kind, const TMsgBtnInfoArray& buttons);

// The application title, used as the caption of custom dialogs (the window sets it from the
// patch parameters).
void SetApplicationTitle(std::string title);
const std::string& ApplicationTitle();

// A save-file dialog: `filter` in the form "Caption|pattern|Caption|pattern" (the first entry is
// selected), the extension added to a name typed without one, the folder shown first and the name
// proposed.
struct TSaveFileRequest {
  std::string title;
  std::string filter;
  std::string default_extension;  // without the dot
  std::string initial_folder;
  std::string file_name;
};

class IMessageDialogs {
 public:
  virtual ~IMessageDialogs() = default;
  // `caption` is already resolved (never empty); `text` already follows the punctuation rule.
  virtual int ShowButtons(const std::string& caption, const std::string& text, MsgKind kind,
                          const TMsgBtnInfoArray& buttons) = 0;
  virtual void ShowError(const std::string& caption, const std::string& text,
                         const std::string& details) = 0;
  virtual void ShowMemo(const std::string& caption, const std::string& text) = 0;
  // The chosen file's full path, or nothing when the dialog was cancelled.
  virtual std::optional<std::string> AskSaveFileName(const TSaveFileRequest& request) = 0;
};

// Console mode: prints the caption and the text to stderr and answers what Escape would.
class ConsoleMessageDialogs : public IMessageDialogs {
 public:
  int ShowButtons(const std::string& caption, const std::string& text, MsgKind kind,
                  const TMsgBtnInfoArray& buttons) override;
  void ShowError(const std::string& caption, const std::string& text,
                 const std::string& details) override;
  void ShowMemo(const std::string& caption, const std::string& text) override;
  // Nobody can choose a file at a console: answers as a cancelled dialog.
  std::optional<std::string> AskSaveFileName(const TSaveFileRequest& request) override;
};

// Installs the implementation used by the functions below; null restores the console one.
void SetMessageDialogs(std::shared_ptr<IMessageDialogs> dialogs);
IMessageDialogs& MessageDialogs();

int ShowMessageDlg(std::string_view text, MsgKind kind, uint16_t buttons,
                   std::string_view caption = {});
int ShowMessageDlgButtons(std::string_view text, MsgKind kind, const TMsgBtnInfoArray& buttons,
                          std::string_view caption = {});
int AskSaveChanges(std::string_view name);
void ShowErrorDlg(std::string_view caption, std::string_view text, std::string_view details);
void ShowMessageMemo(std::string_view caption, std::string_view text);
std::optional<std::string> AskSaveFileName(const TSaveFileRequest& request);

}  // namespace korvex
