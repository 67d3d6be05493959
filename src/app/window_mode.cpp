#include "app/window_mode.h"

#include <cstdlib>
#include <utility>

namespace korvex {

bool HasDisplay() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && value[0] != '\0')
      return true;
  }
  return false;
}

std::string DisplayNames() {
  std::string names;
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && value[0] != '\0')
      names += (names.empty() ? "" : ", ") + std::string(name) + "=" + value;
  }
  return names;
}

std::unique_ptr<WindowModule> WindowModule::Load(std::string_view image, std::string* error) {
  // Qt is not made to be unloaded, and the leak checker's suppressions name its libraries: the
  // module stays until the process ends, as it would linked in.
  std::unique_ptr<DynamicLibrary> library =
      DynamicLibrary::LoadImage(image, "korvex-window", error, Residence::UntilExit);
  if (library == nullptr)
    return nullptr;
  auto* opens = library->Function<ui::WindowSystemOpensEntry>(ui::kWindowSystemOpensEntry);
  auto* run = library->Function<ui::RunWindowModeEntry>(ui::kRunWindowModeEntry);
  if (opens == nullptr || run == nullptr) {
    if (error != nullptr)
      *error = std::string("немає точки входу ") +
               (opens == nullptr ? ui::kWindowSystemOpensEntry : ui::kRunWindowModeEntry);
    return nullptr;
  }
  return std::unique_ptr<WindowModule>(new WindowModule(std::move(library), opens, run));
}

}  // namespace korvex
