// TProgressHelper: the start-up splash, a small window that stays on top, centred, with a caption
// and the many-files copy animation, which the user cannot close. Class operations only; one
// splash at most is shown at a time. Single-threaded (the window thread).
#pragma once

#include <QString>
#include <string>

class QWidget;

namespace korvex::ui {

class TProgressHelper {
 public:
  TProgressHelper() = delete;

  // Closes a splash already shown, then shows a new one with `caption`; returns at once.
  static void Show(const std::string& caption);
  // Recaptions the splash shown; nothing when none is.
  static void SetCaption(const std::string& caption);
  // Closes the splash; safe when none is shown.
  static void Close();
  // The splash shown now, or null (for tests and screenshots).
  static QWidget* Current();
};

}  // namespace korvex::ui
