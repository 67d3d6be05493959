#include "process_holdings.h"

#include <chrono>
#include <filesystem>
#include <thread>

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

}  // namespace korvex::test
