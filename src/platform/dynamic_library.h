// Loading shared libraries (dlopen) and finding their entry points, which are extern "C".
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace korvex {

// Whether the library is unloaded when its object goes, or stays until the process ends: some
// (Qt and what it loads) register exit handlers and keep plugins that must outlive any caller.
enum class Residence { UntilReleased, UntilExit };

class DynamicLibrary {
 public:
  // Null when the library cannot be loaded; `error` (if given) receives dlerror's text.
  static std::unique_ptr<DynamicLibrary> Load(const std::string& path, std::string* error = nullptr,
                                              Residence residence = Residence::UntilReleased);
  // Loads a library from its bytes (`image`, e.g. one carried inside the program) through an
  // anonymous memory file named `name`, so nothing is written to disk. Null when the memory file
  // cannot be made or written or the library cannot be loaded; `error` receives why. The memory
  // file stays open while the library is loaded (for ever when it stays until exit).
  static std::unique_ptr<DynamicLibrary> LoadImage(std::string_view image, const std::string& name,
                                                   std::string* error = nullptr,
                                                   Residence residence = Residence::UntilReleased);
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
  DynamicLibrary(void* handle, int image_descriptor, Residence residence)
      : handle_(handle), image_descriptor_(image_descriptor), residence_(residence) {}

  void* handle_;
  // The memory file of a library loaded from bytes, or -1.
  int image_descriptor_;
  Residence residence_;
};

}  // namespace korvex
