// The update-handler library ("uh.dll" of the Windows program; a shared library here) that verifies
// the data at fixed stages of an update. Entry points are extern "C":
//   void SetConnectionStr(const char* connection);                       //
//   "user/password@database" unsigned char HandleEvent(unsigned char event, unsigned char flag,
//   int32_t value);
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/dynamic_library.h"

namespace korvex {

class TUpdateHandlerMethodMapper {
 public:
  // Loads the library and binds both entry points; answers true at once when one is loaded.
  // Raises Error "Не знайдено файл %s", "Невдалось завантажити бiблiотеку %s" or
  // "Невдалося отримати адресу метода %s".
  bool Load(const std::string& path);
  void SetConnection(const std::string& connection);
  bool HandleEvent(uint8_t event, uint8_t flag, int32_t value);

 private:
  using SetConnectionStrFunction = void(const char*);
  using HandleEventFunction = unsigned char(unsigned char, unsigned char, int32_t);

  std::unique_ptr<DynamicLibrary> library_;
  SetConnectionStrFunction* set_connection_ = nullptr;
  HandleEventFunction* handle_event_ = nullptr;
};

}  // namespace korvex
