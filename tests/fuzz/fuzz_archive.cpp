// The archive reader over any bytes: opening, listing and extracting every entry either succeed
// or raise the program's own error.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "package/zip_archive.h"
#include "platform/errors.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvex;
  try {
    std::unique_ptr<ZipReader> zip =
        ZipReader::OpenMemory(std::string(reinterpret_cast<const char*>(data), size));
    zip->SetPassword("fuzz");
    for (size_t i = 0; i < zip->Count(); ++i) {
      if (zip->Entry(i).size > (1u << 20))
        continue;  // a claimed size is no reason to inflate a huge entry here
      try {
        zip->Extract(i);
      } catch (const Error&) {
      }
    }
  } catch (const Error&) {
  }
  return 0;
}
