/*
 * Shows the message, error, memo and save-file dialogs behind the interface that the shared
 * functions call. Each Show method builds a dialog on the stack and runs it modally; the result
 * passed to done() comes back from exec(). One helper turns key events from Latin and Cyrillic
 * layouts into key codes for the hot keys, copying and select-all. A request to end the program is
 * kept in a process-wide flag, since it must outlive the dialog that set it.
 */
#include "ui/message_dialogs.h"

#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>
#include <map>

#include "ui/icons.h"
#include "ui/qt_text.h"

namespace korvex::ui {

namespace {

constexpr int kButtonWidth = 75;
constexpr int kButtonHeight = 25;
constexpr int kButtonPitch = 83;
constexpr int kMargin = 16;
// Longer lines wrap: a message is read, not scrolled sideways.
constexpr int kMaxTextWidth = 560;

// Set by the error dialog and not cleared in here, so one request holds for the rest of the run.
bool terminate_requested = false;

// The Cyrillic letters of the Ukrainian layout (with the Russian ones it shares keys with) and the
// key codes of the keys that carry them.
const std::map<char32_t, int>& CyrillicKeys() {
  static const std::map<char32_t, int> keys = {
      {U'й', 'Q'}, {U'ц', 'W'}, {U'у', 'E'}, {U'к', 'R'}, {U'е', 'T'}, {U'н', 'Y'},
      {U'г', 'U'}, {U'ш', 'I'}, {U'щ', 'O'}, {U'з', 'P'}, {U'х', 219}, {U'ї', 221},
      {U'ъ', 221}, {U'ф', 'A'}, {U'і', 'S'}, {U'ы', 'S'}, {U'в', 'D'}, {U'а', 'F'},
      {U'п', 'G'}, {U'р', 'H'}, {U'о', 'J'}, {U'л', 'K'}, {U'д', 'L'}, {U'ж', 186},
      {U'є', 222}, {U'э', 222}, {U'я', 'Z'}, {U'ч', 'X'}, {U'с', 'C'}, {U'м', 'V'},
      {U'и', 'B'}, {U'т', 'N'}, {U'ь', 'M'}, {U'б', 188}, {U'ю', 190}, {U'ґ', 220},
  };
  return keys;
}

// Call this after the size is final: the position is worked out from rect(), and a later resize
// would leave the window off centre.
void CentreOnScreen(QWidget& widget) {
  if (QScreen* screen = QGuiApplication::primaryScreen())
    widget.move(screen->availableGeometry().center() - widget.rect().center());
}

bool IsCopyKey(const QKeyEvent& event) {
  return event.modifiers() == Qt::ControlModifier &&
         (event.key() == Qt::Key_C || event.key() == Qt::Key_Insert || KeyCodeOf(event) == 'C');
}

void ReadOnlyPane(QPlainTextEdit& pane) {
  pane.setReadOnly(true);
  // Follows setReadOnly because that call picks interaction flags of its own; selection with the
  // keyboard is wanted here too.
  pane.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
}

// Ctrl+A, whatever has the focus and whichever layout is active, selects the whole text pane.
bool SelectAllKey(const QKeyEvent& event, QPlainTextEdit& pane) {
  if (event.modifiers() != Qt::ControlModifier || KeyCodeOf(event) != 'A')
    return false;
  pane.selectAll();
  return true;
}

}  // namespace

int KeyCodeOf(const QKeyEvent& event) {
  // Qt's codes for A to Z and 0 to 9 equal their ASCII values, so they are returned as they are.
  int key = event.key();
  if ((key >= Qt::Key_A && key <= Qt::Key_Z) || (key >= Qt::Key_0 && key <= Qt::Key_9))
    return key;
  // Under a Cyrillic layout the typed letter decides: "Н" is lowered to "н" and gives 'Y'. Empty
  // text, text longer than one unit, or a letter outside the table gives 0.
  QString text = event.text().toLower();
  if (text.size() != 1)
    return 0;
  auto found = CyrillicKeys().find(text.at(0).unicode());
  return found == CyrillicKeys().end() ? 0 : found->second;
}

bool TerminateRequested() {
  return terminate_requested;
}

TfrmMessageDlg::TfrmMessageDlg(const std::string& caption, const std::string& text, MsgKind kind,
                               const TMsgBtnInfoArray& buttons)
    : QDialog(nullptr, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint),
      kind_(kind),
      infos_(buttons),
      text_value_(text),
      icon_(this),
      text_(this) {
  setWindowTitle(ToQt(caption));
  setObjectName(QStringLiteral("TfrmMessageDlg"));
  icon_.setPixmap(KindIcon(kind));
  icon_.setVisible(kind != MsgKind::Custom);
  text_.setTextFormat(Qt::PlainText);
  text_.setWordWrap(true);
  text_.setText(ToQt(text));
  for (size_t i = 0; i < buttons.size(); ++i) {
    auto* button = new QPushButton(ToQt(buttons[i].Caption), this);
    // With auto-default off, Enter keeps answering with the first button even after Tab has moved
    // the focus.
    button->setAutoDefault(false);
    int result = buttons[i].ModalResult;
    // A button whose result is none (help) does not close the dialog.
    if (result != mrNone)
      QObject::connect(button, &QPushButton::clicked, this, [this, result] { done(result); });
    // buttons_ and infos_ stay in step by index; the hot-key search relies on it.
    buttons_.push_back(button);
  }
  if (!buttons_.empty()) {
    buttons_.front()->setDefault(true);
    buttons_.front()->setFocus();
  }
  Arrange();
  CentreOnScreen(*this);
}

void TfrmMessageDlg::Arrange() {
  bool custom = kind_ == MsgKind::Custom;
  int icon_width = custom ? 0 : kIconSize;
  int label_left = custom ? 12 : 56;
  // Measures with the label's own font, wrapped at 560; the height of 10000 merely leaves room for
  // long text.
  QRect needed = QFontMetrics(text_.font())
                     .boundingRect(QRect(0, 0, kMaxTextWidth, 10000),
                                   Qt::TextWordWrap | Qt::TextExpandTabs, text_.text());
  text_.setGeometry(label_left, kMargin, needed.width(), needed.height());
  icon_.setGeometry(kMargin, kMargin, kIconSize, kIconSize);

  int a = std::max<int>(0, static_cast<int>(buttons_.size()) - 1);
  // The button row keeps 12 on each side: two buttons need 83 + 87 + 12 = 182. Beside an icon,
  // text 300 wide needs 32 + 300 + 38 = 370, so the window takes 370 and the row starts at (370 -
  // 83 - 75) / 2 = 106.
  int row_need = a * kButtonPitch + 87 + 12;
  int text_need = icon_width + needed.width() + 38;
  int client_width = row_need;
  int row_left = 12;
  if (text_need > row_need) {
    client_width = text_need;
    row_left = (client_width - a * kButtonPitch - kButtonWidth) / 2;
  }
  int client_height = needed.height() + 78;
  for (size_t i = 0; i < buttons_.size(); ++i) {
    buttons_[i]->setGeometry(row_left + static_cast<int>(i) * kButtonPitch, client_height - 36,
                             kButtonWidth, kButtonHeight);
  }
  setFixedSize(client_width, client_height);
}

// Escape and the close box answer by the Escape rule; without an answer the dialog stays.
void TfrmMessageDlg::reject() {
  // QDialog's own reject would close with result 0, which equals mrNone, so done() is given the
  // real answer instead. Closing the window also leads here, and Qt keeps it open if it is still
  // visible afterwards.
  int result = EscapeResult(kind_, infos_);
  if (result != mrNone)
    done(result);
}

void TfrmMessageDlg::keyPressEvent(QKeyEvent* event) {
  if (IsCopyKey(*event)) {
    QGuiApplication::clipboard()->setText(ToQt(text_value_));
    return;
  }
  if (event->key() == Qt::Key_Escape) {
    reject();
    return;
  }
  if (!(event->modifiers() & Qt::ControlModifier)) {
    int code = KeyCodeOf(*event);
    // 0 means both "no known key" and "no hot key", so it must not be matched: an unknown key
    // would press the first button lacking one. When two buttons share a key, the first wins.
    for (size_t i = 0; code != 0 && i < infos_.size(); ++i) {
      if (infos_[i].HotKey == code) {
        buttons_[i]->click();
        return;
      }
    }
  }
  QDialog::keyPressEvent(event);
}

TfrmErrorDlg::TfrmErrorDlg(const std::string& caption, const std::string& text,
                           const std::string& details)
    : QDialog(nullptr, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint),
      text_(this),
      details_(this),
      details_button_(QStringLiteral("Детальніше"), this),
      ok_(QStringLiteral("OK"), this),
      stop_(QStringLiteral("Припинити роботу"), this) {
  setWindowTitle(ToQt(caption));
  setObjectName(QStringLiteral("TfrmErrorDlg"));
  ReadOnlyPane(text_);
  ReadOnlyPane(details_);
  text_.setPlainText(ToQt(text));
  details_.setPlainText(ToQt(details));
  text_.setGeometry(8, 8, 404, 112);
  details_.setGeometry(8, 164, 404, 140);
  details_.hide();
  details_button_.setEnabled(!details.empty());
  details_button_.setCheckable(true);
  ok_.setDefault(true);
  QObject::connect(&details_button_, &QPushButton::toggled, this,
                   [this](bool shown) { ShowDetails(shown); });
  QObject::connect(&ok_, &QPushButton::clicked, this, [this] {
    // The tick counts only when OK is pressed; leaving by Escape discards it.
    if (stop_.isChecked()) {
      // exit() ends only event loops that are already running, so the flag is set as well for code
      // that asks later.
      terminate_requested = true;
      QCoreApplication::exit(1);
    }
    done(mrOk);
  });
  ShowDetails(false);
  CentreOnScreen(*this);
}

void TfrmErrorDlg::keyPressEvent(QKeyEvent* event) {
  if (!SelectAllKey(*event, text_))
    QDialog::keyPressEvent(event);
}

void TfrmErrorDlg::ShowDetails(bool shown) {
  details_.setVisible(shown);
  // The bar sits 8 below the lowest pane shown: 8 + 112 + 8 = 128, or 164 + 140 + 8 = 312. The
  // window is then 161 or 345 high.
  int bar_top = shown ? 312 : 128;
  stop_.setGeometry(8, bar_top + 4, 160, 20);
  details_button_.setGeometry(222, bar_top, 95, kButtonHeight);
  ok_.setGeometry(325, bar_top, 87, kButtonHeight);
  setFixedSize(420, bar_top + kButtonHeight + 8);
}

TfrmMessageMemo::TfrmMessageMemo(const std::string& caption, const std::string& text)
    : QDialog(nullptr), text_(this), ok_(QStringLiteral("Ok"), this) {
  setWindowTitle(ToQt(caption));
  setObjectName(QStringLiteral("TfrmMessageMemo"));
  ReadOnlyPane(text_);
  text_.setPlainText(ToQt(text));
  text_.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  text_.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  QPalette white = text_.palette();
  white.setColor(QPalette::Base, Qt::white);
  text_.setPalette(white);
  ok_.setDefault(true);
  // Escape is the cancel key of QDialog already; Ok answers it as well as the click.
  QObject::connect(&ok_, &QPushButton::clicked, this, [this] { done(mrOk); });
  // Only a starting size: this dialog can be resized, and resizeEvent places the pane and the
  // button.
  resize(483, 398);
  CentreOnScreen(*this);
}

void TfrmMessageMemo::keyPressEvent(QKeyEvent* event) {
  if (!SelectAllKey(*event, text_))
    QDialog::keyPressEvent(event);
}

void TfrmMessageMemo::resizeEvent(QResizeEvent*) {
  // At 483 by 398 the pane ends at 357 and the button spans 365 to 390, leaving 8 above and below
  // it.
  text_.setGeometry(8, 8, width() - 16, height() - 49);
  ok_.setGeometry((width() - kButtonWidth) / 2, height() - 33, kButtonWidth, kButtonHeight);
}

int TQtMessageDialogs::ShowButtons(const std::string& caption, const std::string& text,
                                   MsgKind kind, const TMsgBtnInfoArray& buttons) {
  TfrmMessageDlg dialog(caption, text, kind, buttons);
  return dialog.exec();
}

void TQtMessageDialogs::ShowError(const std::string& caption, const std::string& text,
                                  const std::string& details) {
  TfrmErrorDlg dialog(caption, text, details);
  dialog.exec();
}

void TQtMessageDialogs::ShowMemo(const std::string& caption, const std::string& text) {
  TfrmMessageMemo dialog(caption, text);
  dialog.exec();
}

QStringList NameFilters(const std::string& filter) {
  QStringList parts = ToQt(filter).split(QLatin1Char('|'));
  QStringList filters;
  // Parts are taken in pairs, and a last one without a partner is dropped. "Text|*.txt" becomes
  // "Text (*.txt)", while a caption that already ends in "(*.txt)" is kept, so the pattern is not
  // shown twice. An empty filter yields an empty list.
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    QString caption = parts[i];
    QString pattern = parts[i + 1];
    QString shown = QStringLiteral("(%1)").arg(pattern);
    filters << (caption.endsWith(shown) ? caption : caption + QLatin1Char(' ') + shown);
  }
  return filters;
}

// Qt's own dialog everywhere, so it looks and behaves the same on every desktop. Replacing an
// existing file is asked by the target-file check that follows, not twice.
std::optional<std::string> TQtMessageDialogs::AskSaveFileName(const TSaveFileRequest& request) {
  QFileDialog dialog(nullptr, ToQt(request.title), ToQt(request.initial_folder));
  dialog.setObjectName(QStringLiteral("SaveFileDialog"));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setOptions(QFileDialog::DontUseNativeDialog | QFileDialog::DontConfirmOverwrite);
  QStringList filters = NameFilters(request.filter);
  // With no filters in the request, the dialog keeps Qt's default.
  if (!filters.empty())
    dialog.setNameFilters(filters);
  dialog.setDefaultSuffix(ToQt(request.default_extension));
  dialog.selectFile(ToQt(request.file_name));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().empty())
    return std::nullopt;
  return FromQt(dialog.selectedFiles().front());
}

}  // namespace korvex::ui
