/*
 * Shows messages, errors, memos and file name requests through one replaceable IMessageDialogs
 * object. The free functions settle caption, text and buttons, then call the object
 * MessageDialogs() returns. That object and the application title are process-wide state, changed
 * by SetMessageDialogs and SetApplicationTitle. The initial console object writes to standard
 * error and answers at once with what EscapeResult picks.
 */
#include "shared/dialogs.h"

#include <utility>

#include "shared/console_output.h"

namespace korvex {

// ButtonsOfSet uses the index as a bit number, so reordering entries changes which button each bit
// selects.
const std::array<TMsgButtonInfo, 13> kStandardButtons = {{
    {0, "Т&ак", 70, mrYes},
    {0, "Н&і", 83, mrNo},
    {0, "О&К", 82, mrOk},
    {0, "Від&міна", 86, mrCancel},
    {0, "П&рипинити", 72, mrAbort},
    {0, "П&овторити", 74, mrRetry},
    {0, "Про&пустити", 71, mrIgnore},
    {0, "В&сі", 67, mrAll},
    {0, "Ні &для всіх", 76, mrNoToAll},
    {0, "Так для &всіх", 68, mrYesToAll},
    {0, "Де&тальніше", 78, mrOk},
    {0, "За&крити", 82, mrNo},
    {0, "Допомо&га", 85, mrNone},
}};

namespace {

// Until the window sets it from the patch parameters, custom dialogs carry the program's name.
std::string& TitleStorage() {
  static std::string title = "Korvex";
  return title;
}

std::shared_ptr<IMessageDialogs>& InstalledDialogs() {
  // Created on first use, so a call made before any SetMessageDialogs still finds an object.
  static std::shared_ptr<IMessageDialogs> dialogs = std::make_shared<ConsoleMessageDialogs>();
  return dialogs;
}

bool IsTrailingPunctuation(char c) {
  return c == '.' || c == '!' || c == '?' || c == ' ';
}

}  // namespace

// The buttons come in table order: set 0x5, bits 0 and 2, gives "Т&ак" and then "О&К". An empty
// set gives no buttons.
TMsgBtnInfoArray ButtonsOfSet(uint16_t set) {
  TMsgBtnInfoArray buttons;
  for (size_t bit = 0; bit < kStandardButtons.size(); ++bit) {
    if (set & (1u << bit))
      buttons.push_back(kStandardButtons[bit]);
  }
  return buttons;
}

// Replaces the whole run of closing marks and spaces by one mark, "?" if the run held one:
// "Готово..." becomes "Готово." and "Так?!" becomes "Так?". An empty text becomes ".".
std::string MessageText(std::string_view text) {
  size_t end = text.size();
  bool question = false;
  while (end > 0 && IsTrailingPunctuation(text[end - 1])) {
    question = question || text[end - 1] == '?';
    --end;
  }
  std::string result(text.substr(0, end));
  result += question ? '?' : '.';
  return result;
}

std::string DefaultCaption(MsgKind kind) {
  switch (kind) {
    case MsgKind::Warning:
      return "Увага";
    case MsgKind::Error:
      return "Помилка";
    case MsgKind::Information:
      return "Інформація";
    case MsgKind::Confirmation:
      return "Підтвердження";
    case MsgKind::Custom:
      break;
  }
  // Reached for Custom, which has no fixed caption.
  return ApplicationTitle();
}

// Index of the button that stands for dismissing the dialog: the first mrCancel, else the last
// mrNo, else a lone mrOk, else -1. "Т&ак", "Н&і", "Від&міна" gives 2.
int EscapeButton(const TMsgBtnInfoArray& buttons) {
  for (size_t i = 0; i < buttons.size(); ++i) {
    if (buttons[i].ModalResult == mrCancel)
      return static_cast<int>(i);
  }
  // Counts from size down to 1 and reads i - 1, because an unsigned index cannot go below zero.
  for (size_t i = buttons.size(); i > 0; --i) {
    if (buttons[i - 1].ModalResult == mrNo)
      return static_cast<int>(i - 1);
  }
  if (buttons.size() == 1 && buttons[0].ModalResult == mrOk)
    return 0;
  return -1;
}

int EscapeResult(MsgKind kind, const TMsgBtnInfoArray& buttons) {
  int index = EscapeButton(buttons);
  if (index >= 0)
    return buttons[index].ModalResult;
  // With no dismissing button, a custom dialog or a single button still counts as cancelled;
  // otherwise mrNone tells that nothing was chosen.
  if (kind == MsgKind::Custom || buttons.size() == 1)
    return mrCancel;
  return mrNone;
}

void SetApplicationTitle(std::string title) {
  TitleStorage() = std::move(title);
}

const std::string& ApplicationTitle() {
  return TitleStorage();
}

int ConsoleMessageDialogs::ShowButtons(const std::string& caption, const std::string& text,
                                       MsgKind kind, const TMsgBtnInfoArray& buttons) {
  WriteConsoleErrorLine(caption);
  WriteConsoleErrorLine(text);
  // Nothing is read from the user; the caller gets the dismissing answer immediately.
  return EscapeResult(kind, buttons);
}

void ConsoleMessageDialogs::ShowError(const std::string& caption, const std::string& text,
                                      const std::string& details) {
  WriteConsoleErrorLine(caption);
  WriteConsoleErrorLine(text);
  // Empty details would otherwise print a blank line.
  if (!details.empty())
    WriteConsoleErrorLine(details);
}

void ConsoleMessageDialogs::ShowMemo(const std::string& caption, const std::string& text) {
  WriteConsoleErrorLine(caption);
  WriteConsoleErrorLine(text);
}

std::optional<std::string> ConsoleMessageDialogs::AskSaveFileName(const TSaveFileRequest&) {
  // No value means that no file name was chosen.
  return std::nullopt;
}

// A null pointer brings back the console dialogs, so the stored pointer is never null. The
// previous object is destroyed if this was its last owner.
void SetMessageDialogs(std::shared_ptr<IMessageDialogs> dialogs) {
  InstalledDialogs() = dialogs ? std::move(dialogs) : std::make_shared<ConsoleMessageDialogs>();
}

// The reference may dangle after the next SetMessageDialogs, so fetch it for each use.
IMessageDialogs& MessageDialogs() {
  return *InstalledDialogs();
}

int ShowMessageDlgButtons(std::string_view text, MsgKind kind, const TMsgBtnInfoArray& buttons,
                          std::string_view caption) {
  std::string resolved = caption.empty() ? DefaultCaption(kind) : std::string(caption);
  return MessageDialogs().ShowButtons(resolved, MessageText(text), kind, buttons);
}

int ShowMessageDlg(std::string_view text, MsgKind kind, uint16_t buttons,
                   std::string_view caption) {
  return ShowMessageDlgButtons(text, kind, ButtonsOfSet(buttons), caption);
}

int AskSaveChanges(std::string_view name) {
  // The closing "?" matters: MessageText would end the text with "." without it.
  std::string text = "Зберегти зміни в [" + std::string(name) + "]?";
  return ShowMessageDlg(text, MsgKind::Confirmation, mbYesNoCancel);
}

// An error dialog without a caption is titled as every other error message.
void ShowErrorDlg(std::string_view caption, std::string_view text, std::string_view details) {
  std::string resolved = caption.empty() ? DefaultCaption(MsgKind::Error) : std::string(caption);
  // Unlike ShowMessageDlgButtons, this passes the text on without MessageText, so its punctuation
  // stays.
  MessageDialogs().ShowError(resolved, std::string(text), std::string(details));
}

void ShowMessageMemo(std::string_view caption, std::string_view text) {
  MessageDialogs().ShowMemo(std::string(caption), std::string(text));
}

std::optional<std::string> AskSaveFileName(const TSaveFileRequest& request) {
  return MessageDialogs().AskSaveFileName(request);
}

}  // namespace korvex
