/*
 * Raises real signals in the running process and checks what `InterruptionWatch` records, which
 * action it starts and what it restores when it ends. A first signal is only noted, so those cases
 * run in the test process itself. A second one ends the process, so those cases run in a
 * death-test child, whose exit code and stderr are compared.
 */
#include "platform/interruption.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace korvex {
namespace {

// Whether `flag` becomes true within a few seconds (the action runs on the watch's thread).
bool Becomes(const std::atomic<bool>& flag) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!flag && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Reading the flag once more counts an action that finished just as the deadline passed.
  return flag;
}

TEST(InterruptionWatchTest, TheFirstSignalIsRecordedAndRunsTheBreakAction) {
  for (auto [number, name] :
       {std::pair{SIGINT, "SIGINT"}, std::pair{SIGTERM, "SIGTERM"}, std::pair{SIGHUP, "SIGHUP"}}) {
    SCOPED_TRACE(name);
    // Declared before the watch so that it is destroyed after it: the action holds a reference to
    // the flag and writes to it from another thread.
    std::atomic<bool> broken{false};
    InterruptionWatch watch;
    EXPECT_FALSE(InterruptRequested()) << "a new watch starts without a request";
    watch.SetBreakAction([&] { broken = true; });
    ASSERT_EQ(raise(number), 0);
    EXPECT_TRUE(Becomes(broken));
    EXPECT_TRUE(InterruptRequested());
    EXPECT_EQ(InterruptSignalName(), name);
    EXPECT_EQ(InterruptionText(), std::string("Модифікацію перервано сигналом ") + name);
  }
}

// With the note of the latest setting on stderr, the earlier one replaced whole.
TEST(InterruptionWatchTest, ASecondSignalEndsTheProcessAtOnceWithItsNote) {
  // The threadsafe style starts the test program afresh for the child instead of continuing from a
  // bare fork, which matters when other threads may be running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The second note is shorter than the first. If the tail of the first were left behind, it would
  // follow the new text and the pattern's closing `$` would not match.
  EXPECT_EXIT(
      {
        InterruptionWatch watch;
        SetImmediateEndNote("the backup lies in a long and winding folder");
        SetImmediateEndNote("the backup lies in /tmp/x.bkp");
        raise(SIGTERM);
        raise(SIGINT);
        // Never reached: the second signal ended the process.
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(255), "the backup lies in /tmp/x\\.bkp\n$");
  SetImmediateEndNote("");
}

// A step's note holds while the step runs; after it, the note it replaced is back.
TEST(InterruptionWatchTest, AScopedNoteHoldsForItsStepThenGivesWayToTheOneBefore) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (bool inside : {true, false}) {
    SCOPED_TRACE(inside);
    EXPECT_EXIT(
        {
          InterruptionWatch watch;
          SetImmediateEndNote("the backup lies in /tmp/x.bkp");
          {
            ScopedImmediateEndNote step("the files are half restored");
            if (inside) {
              // With `inside` true the second signal ends the process here, while the step's note
              // is in force, and the pair of signals further down is not reached.
              raise(SIGTERM);
              raise(SIGINT);
            }
          }
          raise(SIGTERM);
          raise(SIGINT);
          std::_Exit(0);
        },
        ::testing::ExitedWithCode(255),
        inside ? "the files are half restored\n$" : "the backup lies in /tmp/x\\.bkp\n$");
  }
  SetImmediateEndNote("");
}

TEST(InterruptionWatchTest, TheWatchPutsThePreviousHandlersBack) {
  struct sigaction before {};
  sigaction(SIGTERM, nullptr, &before);
  {
    InterruptionWatch watch;
    struct sigaction during {};
    sigaction(SIGTERM, nullptr, &during);
    // Shows that the watch did install a handler; otherwise the last comparison would also hold
    // for a watch that changes nothing.
    EXPECT_NE(during.sa_handler, before.sa_handler);
  }
  struct sigaction after {};
  sigaction(SIGTERM, nullptr, &after);
  EXPECT_EQ(after.sa_handler, before.sa_handler);
}

}  // namespace
}  // namespace korvex
