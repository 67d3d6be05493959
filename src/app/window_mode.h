// The window mode of the program. Its face (ui/window_face.h) is a module carried inside the
// program's image and loaded only here, when the window mode starts, so the console commands never
// load Qt. Needs a display.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "platform/dynamic_library.h"
#include "ui/window_face.h"

namespace korvex {

// Whether a display is named to open windows on (DISPLAY or WAYLAND_DISPLAY set).
bool HasDisplay();
// The display variables that are set, as "DISPLAY=:0", for a message that names them.
std::string DisplayNames();

// The bytes of the window module built into the program.
std::string_view WindowModuleImage();

class WindowModule {
 public:
  // The module loaded from `image`; null with `error` set when it cannot be, e.g. on a server
  // without Qt's libraries or when an entry point is missing.
  static std::unique_ptr<WindowModule> Load(std::string_view image, std::string* error);

  // Whether Qt can open its window system (see ui/window_face.h).
  bool WindowSystemOpens(const char* program) const { return opens_(program); }
  // Runs the window mode; answers the exit status.
  int Run(const char* program) const { return run_(program); }

 private:
  WindowModule(std::unique_ptr<DynamicLibrary> library, ui::WindowSystemOpensEntry* opens,
               ui::RunWindowModeEntry* run)
      : library_(std::move(library)), opens_(opens), run_(run) {}

  std::unique_ptr<DynamicLibrary> library_;
  ui::WindowSystemOpensEntry* opens_;
  ui::RunWindowModeEntry* run_;
};

}  // namespace korvex
