#include "engine/update_handler.h"

#include <filesystem>
#include <system_error>

#include "platform/errors.h"

namespace korvex {

bool TUpdateHandlerMethodMapper::Load(const std::string& path) {
  if (library_)
    return true;
  std::error_code ignored;
  if (!std::filesystem::exists(path, ignored))
    throw Error("Не знайдено файл " + path);
  // dlopen shows no error boxes, so there is nothing to suppress here.
  auto library = DynamicLibrary::Load(path);
  if (!library)
    throw Error("Невдалось завантажити бiблiотеку " + path);
  // Bound into locals first, so a library lacking an entry point is unloaded and not kept.
  auto* set_connection = library->Function<SetConnectionStrFunction>("SetConnectionStr");
  if (set_connection == nullptr)
    throw Error("Невдалося отримати адресу метода SetConnectionStr");
  auto* handle_event = library->Function<HandleEventFunction>("HandleEvent");
  if (handle_event == nullptr)
    throw Error("Невдалося отримати адресу метода HandleEvent");
  library_ = std::move(library);
  set_connection_ = set_connection;
  handle_event_ = handle_event;
  return true;
}

void TUpdateHandlerMethodMapper::SetConnection(const std::string& connection) {
  Check(library_ != nullptr);
  set_connection_(connection.c_str());
}

bool TUpdateHandlerMethodMapper::HandleEvent(uint8_t event, uint8_t flag, int32_t value) {
  Check(library_ != nullptr);
  return handle_event_(event, flag, value) != 0;
}

}  // namespace korvex
