/*
 * Shows the update window and connects it to an attached flow. A click on the execute button calls
 * the flow's Execute on the window thread, and page, button and layout changes come back through
 * the view methods here. Two flags steer that traffic: running_ blocks a second run and postpones
 * closing, and closed_ keeps the flow from being asked again. Every geometry change goes through
 * PlaceStatusPanel, which reads the state of the details button, so a change of that state needs a
 * Layout call to become visible.
 */
#include "ui/patch_window.h"

#include <qdrawutil.h>
#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <exception>

#include "shared/dialogs.h"
#include "ui/connection_dialog.h"
#include "ui/qt_text.h"
#include "ui/splash.h"
#include "update/patch_executor.h"

namespace korvex::ui {

namespace {

constexpr int kClientWidth = 482;
constexpr int kTopHeight = 78;
constexpr int kStatusHeight = 15;
constexpr int kClientHeight = 195;
constexpr int kButtonLeft = 384;
constexpr int kButtonWidth = 81;
constexpr int kButtonHeight = 24;
constexpr int kExecuteTop = 7;
// Works out to 36, so the button ends at 60 and still fits the 63 pixels left to the top panel
// when the status line moves to a page.
constexpr int kDetailsTop = kExecuteTop + kButtonHeight + 5;
constexpr int kCaptionPixels = 19;
constexpr int kPageMargin = 4;
constexpr int kLogToolsHeight = 30;

void FlatButton(QToolButton& button, const QString& caption) {
  button.setText(caption);
  button.setAutoRaise(true);
  button.setToolButtonStyle(Qt::ToolButtonTextOnly);
}

}  // namespace

TSpeedButtonEx::TSpeedButtonEx(const QString& caption, QWidget* parent) : QToolButton(parent) {
  FlatButton(*this, caption);
}

void TSpeedButtonEx::paintEvent(QPaintEvent* event) {
  if (isEnabled()) {
    // The painter lives only inside this block: it must be finished before the base class opens
    // its own on the same widget.
    QPainter painter(this);
    QBrush fill = palette().brush(QPalette::Button);
    qDrawShadePanel(&painter, rect(), palette(), false, 1, &fill);
  }
  QToolButton::paintEvent(event);
}

// The widgets are members and also parent and child of each other. Members are destroyed in
// reverse order of declaration, so a child declared after its parent is gone before that parent
// could delete it; keep this order when adding widgets.
TfrmPatchWindow::TfrmPatchWindow()
    : QDialog(nullptr, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      top_(this),
      caption_(&top_),
      status_panel_(&top_),
      status_(&status_panel_),
      execute_(QStringLiteral("Виконати"), &top_),
      details_(QStringLiteral("Детальніше"), &top_),
      client_(this),
      pages_(&client_),
      info_page_(&pages_),
      detail_(&info_page_),
      progress_page_(&pages_),
      progress_box_(QStringLiteral("Прогрес виконання"), &progress_page_),
      progress_(&progress_box_),
      log_page_(&pages_),
      log_box_(QStringLiteral("Результат виконання"), &log_page_),
      memo_(&log_box_),
      log_tools_(&log_box_),
      save_log_(&log_tools_),
      send_log_(&log_tools_),
      exit_(&log_tools_) {
  setObjectName(QStringLiteral("TfrmPatchExecutor"));
  setModal(true);

  QFont caption_font = caption_.font();
  caption_font.setPixelSize(kCaptionPixels);
  caption_.setFont(caption_font);
  caption_.setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  caption_.setWordWrap(true);
  caption_.setGeometry(8, 0, kButtonLeft - 16, kTopHeight - kStatusHeight);
  for (QLabel* label : {&caption_, &status_, &detail_})
    label->setTextFormat(Qt::PlainText);
  status_panel_.setFrameStyle(QFrame::Panel | QFrame::Sunken);
  status_panel_.setLineWidth(1);
  execute_.setGeometry(kButtonLeft, kExecuteTop, kButtonWidth, kButtonHeight);
  details_.setGeometry(kButtonLeft, kDetailsTop, kButtonWidth, kButtonHeight);
  details_.setCheckable(true);
  execute_.setEnabled(false);

  // The order of these calls gives the pages their indexes, and ShowPage and Page() cast between
  // TPatchPage and the index. Both orders have to change together.
  pages_.addWidget(&info_page_);
  pages_.addWidget(&progress_page_);
  pages_.addWidget(&log_page_);
  client_.setGeometry(0, kTopHeight, kClientWidth, kClientHeight);
  pages_.setGeometry(0, 0, kClientWidth, kClientHeight);
  detail_.setWordWrap(true);
  detail_.setAlignment(Qt::AlignLeft | Qt::AlignTop);

  int box_width = kClientWidth - 2 * kPageMargin;
  // With a 482 pixel client the box is 474 wide and the bars are 474 - 16 - 5 = 453.
  progress_.SetBarWidth(box_width - 2 * 8 - 5);
  progress_.CancelButton().hide();
  // Stays hidden until StartProgressAnimation shows it.
  progress_.hide();

  memo_.setReadOnly(true);
  memo_.setLineWrapMode(QPlainTextEdit::NoWrap);
  memo_.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  memo_.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  FlatButton(save_log_, QStringLiteral("Зберегти файл помилки..."));
  FlatButton(send_log_, QStringLiteral("Надіслати до технічної підтримки"));
  FlatButton(exit_, QStringLiteral("Вихід"));
  send_log_.hide();

  QObject::connect(&execute_, &QToolButton::clicked, this, [this] { ExecuteClick(); });
  // A checkable button has already toggled when clicked arrives, so Layout reads the new state.
  QObject::connect(&details_, &QToolButton::clicked, this, [this] { Layout(); });
  // The log is only worth saving once the run has returned.
  QObject::connect(&save_log_, &QToolButton::clicked, this, [this] {
    if (flow_ != nullptr && !running_)
      flow_->SaveLogClick();
  });
  QObject::connect(&exit_, &QToolButton::clicked, this, [this] { close(); });

  // The page and the fixed size are set before the window is centred, because rect() below must
  // already have the final size.
  ShowPage(TPatchPage::Info);
  Layout();
  if (QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());
}

// The status panel may sit on a page, which would free it as its child: it goes home first.
TfrmPatchWindow::~TfrmPatchWindow() {
  status_panel_.setParent(&top_);
}

// Keeps only the address; the window does not own the flow.
void TfrmPatchWindow::Attach(TfrmPatchExecutor& flow) {
  flow_ = &flow;
}

void TfrmPatchWindow::SetWindowCaption(const std::string& text) {
  setWindowTitle(ToQt(text));
}

void TfrmPatchWindow::SetApplicationTitle(const std::string& text) {
  QCoreApplication::setApplicationName(ToQt(text));
}

void TfrmPatchWindow::SetCaptionText(const std::string& text) {
  caption_.setText(ToQt(text));
}

void TfrmPatchWindow::SetDetailText(const std::string& text) {
  detail_.setText(ToQt(text));
}

// Writes the same label as ShowRunningStatus, so whichever is called last is what the user sees.
void TfrmPatchWindow::ShowStatusText(const std::string& text) {
  status_.setText(ToQt(text));
}

void TfrmPatchWindow::ShowRunningStatus(const std::string& text) {
  status_.setText(ToQt(text));
}

void TfrmPatchWindow::AddMemoLine(const std::string& text) {
  memo_.appendPlainText(ToQt(text));
}

// The animation plays only while its page is shown, that is while a step runs.
void TfrmPatchWindow::ShowPage(TPatchPage page) {
  pages_.setCurrentIndex(static_cast<int>(page));
  if (page != TPatchPage::Progress)
    progress_.Animation().Stop();
  // With the details open the status panel is a child of the page shown before, so it has to be
  // moved to the new one.
  PlaceStatusPanel();
}

void TfrmPatchWindow::SetExecuteEnabled(bool enabled) {
  execute_.setEnabled(enabled);
}

bool TfrmPatchWindow::DetailsDown() {
  return details_.isChecked();
}

// setChecked does not emit clicked, so the window keeps its size until the caller runs Layout.
void TfrmPatchWindow::SetDetailsDown(bool down) {
  details_.setChecked(down);
}

void TfrmPatchWindow::SetDetailsEnabled(bool enabled) {
  details_.setEnabled(enabled);
}

// Fits the content into the page and leaves room for the status panel only if that panel is
// currently a child of this page. A page 195 high gives its content 195 - 2 - 2 - 15 = 176 pixels
// with the panel and 191 without it.
void TfrmPatchWindow::ArrangePage(QWidget& page, QWidget& content) {
  bool with_status = status_panel_.parentWidget() == &page;
  int bottom = with_status ? kStatusHeight : 0;
  content.setGeometry(kPageMargin, 2, page.width() - 2 * kPageMargin,
                      page.height() - 2 - kPageMargin / 2 - bottom);
  if (with_status)
    status_panel_.setGeometry(0, page.height() - kStatusHeight, page.width(), kStatusHeight);
}

// Collapsed, the status line closes the top panel; expanded, it moves to the bottom of the page
// shown (and follows when another page is shown), and the top panel loses its height.
void TfrmPatchWindow::PlaceStatusPanel() {
  QWidget* page = pages_.currentWidget();
  QWidget* parent = details_.isChecked() ? page : &top_;
  if (status_panel_.parentWidget() != parent) {
    status_panel_.setParent(parent);
    // setParent hides a widget, so it must be shown again after each move.
    status_panel_.show();
  }
  int top_height = details_.isChecked() ? kTopHeight - kStatusHeight : kTopHeight;
  top_.setGeometry(0, 0, kClientWidth, top_height);
  if (parent == &top_)
    status_panel_.setGeometry(0, top_height - kStatusHeight, kClientWidth, kStatusHeight);
  status_.setGeometry(3, 0, kClientWidth - 6, kStatusHeight - 2);
  // The pages come after the reparenting, which ArrangePage checks, and before the inner widgets,
  // whose sizes are taken from the boxes set here.
  ArrangePage(info_page_, detail_);
  ArrangePage(progress_page_, progress_box_);
  ArrangePage(log_page_, log_box_);
  progress_.setGeometry(2, 16, progress_box_.width() - 4, progress_box_.height() - 18);
  // The tools row is placed from the bottom of the box and the memo takes what is left: a box 176
  // high puts the tools at 144 and gives the memo 126.
  int tools_top = log_box_.height() - kLogToolsHeight - 2;
  memo_.setGeometry(6, 18, log_box_.width() - 12, tools_top - 18);
  log_tools_.setGeometry(2, tools_top, log_box_.width() - 4, kLogToolsHeight);
  save_log_.setGeometry(4, 3, 170, kButtonHeight);
  send_log_.setGeometry(178, 3, 210, kButtonHeight);
  exit_.setGeometry(log_tools_.width() - 4 - kButtonWidth, 3, kButtonWidth, kButtonHeight);
}

// The frame of the window is the window manager's: the client area is the top panel, and the page
// control below it when the details are shown.
void TfrmPatchWindow::Layout() {
  // Must run first, since it sets the height of top_ that the next lines read. The window is then
  // 78 high when collapsed and 63 + 195 = 258 when expanded.
  PlaceStatusPanel();
  client_.move(0, top_.height());
  int height = top_.height() + (details_.isChecked() ? kClientHeight : 0);
  setFixedSize(kClientWidth, height);
}

void TfrmPatchWindow::Hide() {
  // Set so that a later close, including one postponed during the run, goes through without asking
  // CloseQuery.
  closed_ = true;
  hide();
}

// During a run this only records the request, as closeEvent refuses it until ExecuteClick has
// finished.
void TfrmPatchWindow::Close() {
  close();
}

void TfrmPatchWindow::StartProgressAnimation() {
  progress_.Animation().Start();
  progress_.setVisible(true);
}

void TfrmPatchWindow::ProcessMessages() {
  // repaint draws at once instead of waiting for a paint event. The processEvents call below may
  // deliver clicks and close requests in the middle of a run, which is why ExecuteClick and
  // RequestClose check running_.
  progress_.repaint();
  QCoreApplication::processEvents();
}

bool TfrmPatchWindow::AskConnection(std::string& user, std::string& password) {
  return TfrmConnection::Ask(user, password);
}

void TfrmPatchWindow::ShowSplash(const std::string& caption) {
  TProgressHelper::Show(caption);
}

void TfrmPatchWindow::SetSplashCaption(const std::string& caption) {
  TProgressHelper::SetCaption(caption);
}

void TfrmPatchWindow::CloseSplash() {
  TProgressHelper::Close();
}

void TfrmPatchWindow::showEvent(QShowEvent* event) {
  Layout();
  QDialog::showEvent(event);
}

void TfrmPatchWindow::ExecuteClick() {
  // Messages processed during a run can bring a second click here; it is dropped.
  if (flow_ == nullptr || running_)
    return;
  running_ = true;
  try {
    flow_->Execute();
  } catch (const std::exception& error) {
    // Nothing may leave a click handler; what the run did not report itself is shown here.
    ShowErrorDlg("", error.what(), "");
  }
  // Reached after a normal return and after a reported exception alike. It is cleared only once
  // the error dialog has closed, so a close requested while that dialog is up is postponed too.
  running_ = false;
  if (close_pending_) {
    // Cleared before close(), which goes through RequestClose again and now, with running_ false,
    // can reach CloseQuery.
    close_pending_ = false;
    close();
  }
}

// During a run the request is remembered and carried out when the run has returned.
bool TfrmPatchWindow::RequestClose() {
  if (running_) {
    close_pending_ = true;
    return false;
  }
  // The flow may veto the close. Once closed_ is set it is not asked again.
  if (flow_ != nullptr && !closed_ && !flow_->CloseQuery())
    return false;
  closed_ = true;
  return true;
}

// Escape reaches the dialog here without a close event, so the closing rule is applied here as
// well. When closeEvent is the caller, closing_ says that the rule has already been passed.
void TfrmPatchWindow::done(int result) {
  if (!closing_ && !RequestClose())
    return;
  QDialog::done(result);
}

void TfrmPatchWindow::closeEvent(QCloseEvent* event) {
  if (!RequestClose()) {
    event->ignore();
    return;
  }
  // QDialog::closeEvent rejects a visible dialog, which calls done(). The flag lets that nested
  // call through without a second RequestClose.
  closing_ = true;
  QDialog::closeEvent(event);
  closing_ = false;
  event->accept();
}

}  // namespace korvex::ui
