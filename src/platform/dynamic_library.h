// Loading shared libraries (dlopen) and finding their entry points, which are extern "C".
#pragma once

#include <memory>
#include <string>

namespace korvex {

class DynamicLibrary {
 public:
  // Null when the library cannot be loaded; `error` (if given) receives dlerror's text.
  static std::unique_ptr<DynamicLibrary> Load(const std::string& path,
                                              std::string* error = nullptr);
  ~DynamicLibrary();
  DynamicLibrary(const DynamicLibrary&) = delete;
  DynamicLibrary& operator=(const DynamicLibrary&) = delete;

  // Null when the library has no such entry point.
  void* Symbol(const std::string& name) const;
  template <typename F>
  F* Function(const std::string& name) const {
    return reinterpret_cast<F*>(Symbol(name));
  }

 private:
  explicit DynamicLibrary(void* handle) : handle_(handle) {}
  void* handle_;
};

}  // namespace korvex
