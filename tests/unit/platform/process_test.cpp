/*
 * Starts real programs such as `sh`, `sleep` and `seq` and checks the exit codes, captured lines
 * and progress callbacks that come back. The timed cases accept a range of callback counts, since
 * the scheduler decides how many slices fit into a run. The last two tests cover the watcher that
 * runs a command when its maker dies: one forks a child that kills itself, the other uses a pipe
 * to see which files the watcher holds.
 */
#include "platform/process.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "../../support/temp_folder.h"

namespace korvex {
namespace {

using std::chrono::milliseconds;
using Argv = std::vector<std::string>;

// A code the program chose itself comes back as it is, while -1 covers the runs without one: not
// started, killed by a signal, or an empty argument list.
TEST(RunAndWait, AnswersTheExitCode) {
  struct Case {
    const char* label;
    Argv argv;
    int expected;
  };
  const Case cases[] = {
      {"success", {"true"}, 0},
      {"failure", {"false"}, 1},
      {"exit code passed through", {"sh", "-c", "exit 7"}, 7},
      {"missing program", {"korvex-no-such-program"}, -1},
      {"killed by a signal", {"sh", "-c", "kill -9 $$"}, -1},
      {"nothing to run", {}, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(RunAndWait(c.argv), c.expected);
  }
}

TEST(RunAndWait, AMissingProgramSetsErrnoAndCallsNothingBack) {
  std::vector<int> calls;
  EXPECT_EQ(RunAndWait(Argv{"korvex-no-such-program"}, [&](int p) { calls.push_back(p); }), -1);
  // As -1 is also the answer for a killed program, `errno` gives the reason for a failed start.
  EXPECT_EQ(errno, ENOENT);
  EXPECT_TRUE(calls.empty());
}

TEST(RunAndWait, CommandLinesRunThroughTheShell) {
  test::TempFolder folder;
  std::string flag = folder.File("flag");
  // A single string goes to the shell, which the redirection and `&&` depend on; the argument list
  // form bypasses it.
  EXPECT_EQ(RunAndWait("echo made > '" + flag + "' && exit 3"), 3);
  EXPECT_EQ(test::ReadFile(flag), "made\n");
}

// With `sh -c`, the first word after the script becomes `$0`. The second `sh` fills that place, so
// the text under test arrives as `$1` and the output path as `$2`.
TEST(RunAndWait, ArgumentsReachTheProgramUnchanged) {
  test::TempFolder folder;
  std::string out = folder.File("out");
  // A shell-looking argument stays one plain argument: no shell sees it.
  EXPECT_EQ(
      RunAndWait(Argv{"sh", "-c", "printf '%s' \"$1\" > \"$2\"", "sh", "a; rm -rf $HOME", out}), 0);
  EXPECT_EQ(test::ReadFile(out), "a; rm -rf $HOME");
}

// A slice that runs out while the program still works reports 0, except the first one, and the end
// reports 100. `sleep 0.4` with 300 ms slices therefore gives just 100. `sleep 0.6` with 50 ms
// slices gives about eleven zeros, and the wide bounds leave room for a slow machine.
TEST(RunAndWait, CallsBackAfterEverySliceButTheFirstThenWith100) {
  struct Case {
    const char* seconds;
    milliseconds slice;
    size_t least_zeros;
    size_t most_zeros;
  };
  const Case cases[] = {
      {"0", milliseconds(300), 0, 0},    // ends within the first slice
      {"0.4", milliseconds(300), 0, 0},  // ends within the second: the first slice calls nothing
      {"0.6", milliseconds(50), 3, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    std::vector<int> calls;
    EXPECT_EQ(RunAndWait(
                  Argv{"sleep", c.seconds}, [&](int p) { calls.push_back(p); }, c.slice),
              0);
    // Fatal on purpose: `back` and `pop_back` need at least one element.
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back(), 100);
    calls.pop_back();
    EXPECT_GE(calls.size(), c.least_zeros);
    EXPECT_LE(calls.size(), c.most_zeros);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), 0), static_cast<long>(calls.size()));
  }
}

TEST(RunCaptured, CapturesStdoutAndStderrLineByLine) {
  struct Case {
    const char* label;
    std::string command_line;
    int expected;
    std::vector<std::string> lines;
  };
  // A failing command answers -1 here instead of its own code, so `exit 4` is not passed through,
  // yet its output is kept. `cat` ends at once only because it finds its input empty.
  const Case cases[] = {
      {"both streams", "echo out; echo err >&2", 0, {"out", "err"}},
      {"CR LF lines", "printf 'a\\r\\nb\\r\\n'", 0, {"a", "b"}},
      {"last line without LF", "printf 'a\\n\\nb'", 0, {"a", "", "b"}},
      {"no output", "true", 0, {}},
      {"failure keeps the output", "echo why; exit 4", -1, {"why"}},
      {"stdin is empty", "cat", 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The old entry must vanish even when the command prints nothing, which shows that the vector
    // is replaced and not appended to.
    std::vector<std::string> output{"stale"};
    EXPECT_EQ(RunCaptured(c.command_line, &output), c.expected);
    EXPECT_EQ(output, c.lines);
  }
  EXPECT_EQ(RunCaptured(Argv{"korvex-no-such-program"}, nullptr), -1);
}

TEST(RunCaptured, TakesMoreOutputThanAPipeHolds) {
  // A reader that waits before reading would leave seq blocked on a full pipe; timeout then ends
  // it, and the failed exit shows the fault instead of a hung test.
  const Argv big{"timeout", "60", "seq", "1", "300000"};
  std::vector<std::string> output;
  ASSERT_EQ(RunCaptured(big, &output), 0);
  ASSERT_EQ(output.size(), 300000u);
  EXPECT_EQ(output.front(), "1");
  EXPECT_EQ(output[149999], "150000");
  EXPECT_EQ(output.back(), "300000");
  // With nowhere to store the lines, the output still must not pile up in an unread pipe, or `seq`
  // would block.
  EXPECT_EQ(RunCaptured(big, nullptr), 0);
}

// Differs from `RunAndWait`: a 0 comes right at the start, and each poll then passes its own
// number, counted from 0. `sleep 0.4` polled every 300 ms gives 0, 0, 100, where the second 0 is
// the first poll.
TEST(RunCaptured, CallsBackWithZeroThenThePollCounterThen100) {
  struct Case {
    const char* seconds;
    milliseconds poll;
    size_t least_polls;
    size_t most_polls;
  };
  const Case cases[] = {
      {"0", milliseconds(300), 0, 0},
      {"0.4", milliseconds(300), 1, 1},
      {"0.6", milliseconds(50), 4, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    std::vector<int> calls;
    RunCaptured(
        Argv{"sleep", c.seconds}, nullptr, [&](int p) { calls.push_back(p); }, c.poll);
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls.front(), 0);
    EXPECT_EQ(calls.back(), 100);
    // Drops the opening 0 and the closing 100; the range is valid because at least two calls were
    // asserted above.
    std::vector<int> polls(calls.begin() + 1, calls.end() - 1);
    EXPECT_GE(polls.size(), c.least_polls);
    EXPECT_LE(polls.size(), c.most_polls);
    for (size_t i = 0; i < polls.size(); ++i)
      EXPECT_EQ(polls[i], static_cast<int>(i));
  }

  // The opening 0 is reported before the failed start is known, and no 100 follows it.
  std::vector<int> missing;
  RunCaptured(Argv{"korvex-no-such-program"}, nullptr, [&](int p) { missing.push_back(p); });
  EXPECT_EQ(missing, std::vector<int>{0});
}

// The watcher runs its command only when the process that made it dies first.
TEST(RunIfThisProcessDies, RunsWhenTheProcessDiesAndNotWhenTheObjectEnds) {
  test::TempFolder folder;
  const std::string ended = folder.File("ended");
  {
    RunIfThisProcessDies watch(Argv{"touch", ended});
    ASSERT_TRUE(watch.Armed());
  }
  // The watcher was killed and reaped before the object's end returned.
  EXPECT_FALSE(std::filesystem::exists(ended));

  const std::string died = folder.File("died");
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    RunIfThisProcessDies watch(Argv{"touch", died});
    // SIGKILL cannot be caught, so the child ends without running the watch's destructor, which
    // would have called the command off.
    raise(SIGKILL);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status));
  bool ran = false;
  // The watcher acts on its own after the child is gone, so the file may appear late; 200 tries of
  // 50 ms allow ten seconds.
  for (int i = 0; i < 200 && !ran; ++i) {
    ran = std::filesystem::exists(died);
    if (!ran)
      std::this_thread::sleep_for(milliseconds(50));
  }
  EXPECT_TRUE(ran) << "the watcher did not run its command";

  EXPECT_FALSE(RunIfThisProcessDies(Argv{}).Armed());
}

// A server the watcher starts must not hold this process's files: the watcher keeps none open,
// so a pipe whose write end only this process closes ends for its reader.
TEST(RunIfThisProcessDies, KeepsNoneOfTheProcesssFilesOpen) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  // Created after the pipe, so that the watcher could have inherited both ends.
  RunIfThisProcessDies watch(Argv{"true"});
  ASSERT_TRUE(watch.Armed());
  close(ends[1]);
  pollfd reader{ends[0], POLLIN, 0};
  // With the last write end closed, `poll` reports the hang-up and returns 1, and the read below
  // gives 0 for end of file. A copy held by the watcher would make `poll` time out after five
  // seconds and return 0.
  ASSERT_EQ(poll(&reader, 1, 5000), 1) << "the watcher holds the write end";
  char byte = 0;
  EXPECT_EQ(read(ends[0], &byte, 1), 0);
  close(ends[0]);
}

}  // namespace
}  // namespace korvex
