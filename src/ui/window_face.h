// The entry points of the window face. The window and Qt are a module of their own that the
// program carries inside its image and loads only when the window mode starts: linked into the
// program, Qt and its libraries would be loaded by every console command at start-up, and a server
// without Qt could not run the installer at all. The module holds this folder only; the core it
// calls is the program's own, one copy of it. The entries are extern "C" so the loader finds them
// by name.
#pragma once

extern "C" {

// Whether Qt can open its window system: a display that is named but cannot be reached (no server,
// no access) would make QApplication end the process instead of answering.
bool KorvexWindowSystemOpens(const char* program);
// Runs the window mode: the server check, the splash, the update window prepared and shown
// modally, or the reasons it could not be prepared. Answers the exit status (0, or 1 after an error
// that ended it).
int KorvexRunWindowMode(const char* program);
}

namespace korvex::ui {

inline constexpr const char* kWindowSystemOpensEntry = "KorvexWindowSystemOpens";
inline constexpr const char* kRunWindowModeEntry = "KorvexRunWindowMode";
using WindowSystemOpensEntry = bool(const char*);
using RunWindowModeEntry = int(const char*);

}  // namespace korvex::ui
