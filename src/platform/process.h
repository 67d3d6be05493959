// Starting programs and waiting for them (posix_spawn), with the polling slices and progress
// callbacks of the Windows program kept so long waits can keep a display alive.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace korvex {

// Called with 0 after every waiting slice but the first (RunAndWait) or with the poll counter
// (RunCaptured), and with 100 when the process has ended.
using ProcessCallback = std::function<void(int)>;

// Pass argv as std::vector<std::string>{...}: a braced list of one or two texts would also fit the
// command-line overloads, and the compiler refuses the call as ambiguous.
//
// Runs argv[0] (searched on PATH) with the arguments, no shell involved, stdin from /dev/null.
// Answers the exit code, or -1 when the program cannot be started (errno tells why; no callback is
// made then) or dies from a signal. A slice that ends with the program still running calls back
// with 0, except the first such slice; the end of the program calls back with 100.
int RunAndWait(const std::vector<std::string>& argv, const ProcessCallback& callback = {},
               std::chrono::milliseconds slice = std::chrono::milliseconds(5000));
// Runs a command line through /bin/sh -c: for command lines an administrator configured.
int RunAndWait(const std::string& command_line, const ProcessCallback& callback = {},
               std::chrono::milliseconds slice = std::chrono::milliseconds(5000));

// Runs the program with stdout and stderr captured into `output` (one entry per line, a CR before
// the LF dropped, the bytes as the program wrote them; may be null); answers 0 when it exited with
// 0, else -1 (also when it cannot be started, with errno set). The pipe is read while waiting, so
// any amount of output is taken. The callback gets 0 first, then the poll counter (0, 1, ...) after
// each poll slice that ends with the program still running, and 100 once it has ended; a program
// that cannot be started gets only the first 0.
int RunCaptured(const std::vector<std::string>& argv, std::vector<std::string>* output,
                const ProcessCallback& callback = {},
                std::chrono::milliseconds poll = std::chrono::milliseconds(2000));
int RunCaptured(const std::string& command_line, std::vector<std::string>* output,
                const ProcessCallback& callback = {},
                std::chrono::milliseconds poll = std::chrono::milliseconds(2000));

// While it lives, a watcher process waits on this one and, should this process die first (SIGKILL,
// a crash, the immediate end on a second signal), runs argv. The watcher is in a session of its own
// and ignores SIGINT, SIGTERM and SIGHUP, so what ends this process's terminal leaves it to do its
// work; it keeps none of this process's files open. Ending the object ends the watcher without
// running argv. An empty argv, or a watcher that cannot be started, watches nothing (Armed).
class RunIfThisProcessDies {
 public:
  explicit RunIfThisProcessDies(const std::vector<std::string>& argv);
  ~RunIfThisProcessDies();
  RunIfThisProcessDies(const RunIfThisProcessDies&) = delete;
  RunIfThisProcessDies& operator=(const RunIfThisProcessDies&) = delete;

  bool Armed() const { return pid_ > 0; }

 private:
  int pid_ = -1;
  int alive_ = -1;  // the write end of the pipe whose end the watcher waits for
};

// Runs `attempt` in a forked copy of this process, its stderr on /dev/null and without a core
// dump; answers whether `attempt` returned there (false when it raised, the copy died or none
// could be made). For trying what a library ends the process on
// instead of reporting (Qt's qFatal when its window system cannot be opened). Call it before the
// process starts threads: the copy has only the calling one.
bool SucceedsInChild(const std::function<void()>& attempt);

}  // namespace korvex
