/*
 * Writes status texts as error lines and answers the largest int for any bar.
 */
#include "update/console_view.h"

#include <limits>

#include "shared/console_output.h"

namespace korvex {

void TConsoleView::ShowStatusText(const std::string& text) {
  WriteConsoleErrorLine(text);
}

int TConsoleView::BarWidth(int) {
  return std::numeric_limits<int>::max();
}

}  // namespace korvex
