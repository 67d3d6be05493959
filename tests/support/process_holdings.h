// What the test process holds, for tests that show a piece of work leaves nothing behind: its
// threads and its open files, and the bytes it has allocated.
#pragma once

#include <cstddef>

namespace korvex::test {

struct ProcessHoldings {
  size_t threads = 0;
  size_t files = 0;
  bool operator==(const ProcessHoldings&) const = default;
};

// As /proc/self shows them now.
ProcessHoldings Holdings();
// The holdings once they equal `expected`, or the last seen after two seconds: a joined thread's
// entry leaves /proc a moment after the join returns.
ProcessHoldings HoldingsSettledTo(const ProcessHoldings& expected);
// The bytes allocated on the heap and not freed yet, by every thread (under AddressSanitizer, as
// its allocator counts them).
size_t LiveHeapBytes();

}  // namespace korvex::test
