/*
 * Keeps at most one splash window, created on Show and deleted on Close, behind a single static
 * pointer that the helper's functions share.
 */
#include "ui/splash.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include "ui/copy_animation.h"
#include "ui/qt_text.h"

namespace korvex::ui {

namespace {

class TSplashWindow : public QWidget {
 public:
  explicit TSplashWindow(const std::string& caption)
      : QWidget(nullptr, Qt::Tool | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint |
                             Qt::WindowTitleHint),
        animation_(TCopyAnimation::Kind::MultiFile, this) {
    setWindowTitle(ToQt(caption));
    // The animation fills the client area; the frame's caption bar makes up the rest.
    animation_.move(0, 0);
    // The size is fixed before the move, because centring uses rect().
    setFixedSize(TCopyAnimation::kWidth, TCopyAnimation::kHeight);
    if (QScreen* screen = QGuiApplication::primaryScreen())
      move(screen->availableGeometry().center() - rect().center());
    animation_.Start();
  }

 protected:
  // Nobody closes the splash but its owner.
  void closeEvent(QCloseEvent* event) override { event->ignore(); }

 private:
  TCopyAnimation animation_;
};

// Returns a reference to the pointer, so Show and Close can assign through it.
TSplashWindow*& Shown() {
  static TSplashWindow* splash = nullptr;
  return splash;
}

}  // namespace

void TProgressHelper::Show(const std::string& caption) {
  // Deletes the previous splash first; otherwise its pointer would be overwritten and the window
  // would stay on screen.
  Close();
  Shown() = new TSplashWindow(caption);
  Shown()->show();
}

void TProgressHelper::SetCaption(const std::string& caption) {
  if (Shown() != nullptr)
    Shown()->setWindowTitle(ToQt(caption));
}

void TProgressHelper::Close() {
  // Deleting is what removes the window, since its closeEvent ignores close(). Deleting null does
  // nothing, and resetting the pointer makes a repeated call harmless.
  delete Shown();
  Shown() = nullptr;
}

QWidget* TProgressHelper::Current() {
  return Shown();
}

}  // namespace korvex::ui
