#include "process_holdings.h"

#include <malloc.h>

#include <chrono>
#include <filesystem>
#include <thread>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's own count (sanitizer/allocator_interface.h, which GCC does not install).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace korvex::test {
namespace {

size_t Entries(const char* folder) {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder))
    ++count;
  return count;
}

}  // namespace

ProcessHoldings Holdings() {
  return {Entries("/proc/self/task"), Entries("/proc/self/fd")};
}

ProcessHoldings HoldingsSettledTo(const ProcessHoldings& expected) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  ProcessHoldings now = Holdings();
  while (now != expected && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    now = Holdings();
  }
  return now;
}

size_t LiveHeapBytes() {
#if defined(__SANITIZE_ADDRESS__)
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 info = mallinfo2();
  // Chunks in the arenas and those mapped on their own.
  return info.uordblks + info.hblkhd;
#endif
}

}  // namespace korvex::test
