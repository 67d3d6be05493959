// The window mode of the program: the server check, the splash, the update window prepared and
// shown modally, or the reasons it could not be prepared. Needs a display.
#pragma once

#include <string>

namespace korvex {

// Whether a display is named to open windows on (DISPLAY or WAYLAND_DISPLAY set).
bool HasDisplay();
// Whether Qt can open its window system: a display that is named but cannot be reached (no
// server, no access) would make QApplication end the process instead of answering.
bool WindowSystemOpens(const char* program);
// The display variables that are set, as "DISPLAY=:0", for a message that names them.
std::string DisplayNames();
// Runs the window mode; answers the exit status (0, or 1 after an error that ended it).
int RunWindowMode(const char* program);

}  // namespace korvex
