#include "platform/dynamic_library.h"

#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/errors.h"
#include "platform/file_io.h"

namespace korvex {

namespace {

void* Open(const std::string& path, std::string* error, Residence residence) {
  dlerror();
  const int mode = RTLD_NOW | RTLD_LOCAL | (residence == Residence::UntilExit ? RTLD_NODELETE : 0);
  void* handle = dlopen(path.c_str(), mode);
  if (handle == nullptr && error != nullptr) {
    const char* text = dlerror();
    *error = text != nullptr ? text : path;
  }
  return handle;
}

}  // namespace

std::unique_ptr<DynamicLibrary> DynamicLibrary::Load(const std::string& path, std::string* error,
                                                     Residence residence) {
  void* handle = Open(path, error, residence);
  if (handle == nullptr)
    return nullptr;
  return std::unique_ptr<DynamicLibrary>(new DynamicLibrary(handle, -1, residence));
}

std::unique_ptr<DynamicLibrary> DynamicLibrary::LoadImage(std::string_view image,
                                                          const std::string& name,
                                                          std::string* error, Residence residence) {
  // The loader maps the memory file as it would a library's file (MFD_CLOEXEC: no child inherits
  // it).
  const int descriptor = memfd_create(name.c_str(), MFD_CLOEXEC);
  if (descriptor < 0) {
    if (error != nullptr)
      *error = name + ": " + std::strerror(errno);
    return nullptr;
  }
  PosixFile file = PosixFile::Adopt(name, descriptor);
  try {
    file.Append(image);
  } catch (const Error& failure) {
    if (error != nullptr)
      *error = failure.what();
    return nullptr;
  }
  void* handle = Open("/proc/self/fd/" + std::to_string(descriptor), error, residence);
  if (handle == nullptr)
    return nullptr;
  // The loader knows the library by its path and answers a later load of the same path with it:
  // the descriptor's number must not be taken by another memory file while the library is loaded.
  return std::unique_ptr<DynamicLibrary>(new DynamicLibrary(handle, file.Release(), residence));
}

DynamicLibrary::~DynamicLibrary() {
  dlclose(handle_);
  if (image_descriptor_ >= 0 && residence_ == Residence::UntilReleased)
    close(image_descriptor_);
}

void* DynamicLibrary::Symbol(const std::string& name) const {
  return dlsym(handle_, name.c_str());
}

}  // namespace korvex
