// The window mode of the program: the server check, the splash, the update window prepared and
// shown modally, or the reasons it could not be prepared. Needs a display.
#pragma once

namespace korvex {

// Whether a display is there to open windows on (DISPLAY or WAYLAND_DISPLAY set).
bool HasDisplay();
// Runs the window mode; answers the exit status (0, or 1 after an error that ended it).
int RunWindowMode(const char* program);

}  // namespace korvex
