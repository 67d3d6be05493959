#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/message_pump.h"
#include "platform/text.h"

extern char** environ;

namespace korvex {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Without a pidfd (old kernels) the end of the child is noticed by waking this often.
constexpr milliseconds kFallbackTick(10);

std::vector<std::string> ShellCommand(const std::string& command_line) {
  return {"/bin/sh", "-c", command_line};
}

// argv as exec takes it, ending in a null pointer; the texts must outlive it.
std::vector<char*> ArgumentPointers(const std::vector<std::string>& argv) {
  std::vector<char*> pointers;
  for (const std::string& arg : argv)
    pointers.push_back(const_cast<char*>(arg.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

// Starts argv[0] from PATH with stdin on /dev/null and, when `output` is a descriptor, stdout and
// stderr on it. Answers the pid, or -1 with errno set.
pid_t Spawn(const std::vector<std::string>& argv, int output) {
  if (argv.empty()) {
    errno = EINVAL;
    return -1;
  }
  std::vector<char*> args = ArgumentPointers(argv);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (output >= 0) {
    posix_spawn_file_actions_adddup2(&actions, output, 1);
    posix_spawn_file_actions_adddup2(&actions, output, 2);
  }
  pid_t pid = -1;
  int error = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) {
    errno = error;
    return -1;
  }
  return pid;
}

// Waits for one child in slices, reading its output pipe (if any) meanwhile so a child that writes
// more than the pipe holds never blocks. A child still running when the waiter ends (a callback
// threw) is left to run: stopping a server tool halfway could do more harm than the wait.
class ChildWaiter {
 public:
  ChildWaiter(pid_t pid, int pipe) : pid_(pid), pipe_(pipe) {
    pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (pipe_ >= 0)
      fcntl(pipe_, F_SETFL, fcntl(pipe_, F_GETFL) | O_NONBLOCK);
  }
  ~ChildWaiter() {
    if (pidfd_ >= 0)
      close(pidfd_);
    if (pipe_ >= 0)
      close(pipe_);
  }
  ChildWaiter(const ChildWaiter&) = delete;
  ChildWaiter& operator=(const ChildWaiter&) = delete;

  // True when the child has ended within the slice.
  bool WaitSlice(milliseconds slice) {
    Clock::time_point deadline = Clock::now() + slice;
    while (!Reaped()) {
      auto remaining = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
      if (remaining.count() <= 0)
        return false;
      pollfd fds[2];
      nfds_t count = 0;
      if (pidfd_ >= 0)
        fds[count++] = {pidfd_, POLLIN, 0};
      if (pipe_ >= 0)
        fds[count++] = {pipe_, POLLIN, 0};
      // Short polls let the window's messages through while a server tool runs.
      milliseconds timeout = std::min(remaining, pidfd_ >= 0 ? kPumpInterval : kFallbackTick);
      if (poll(fds, count, static_cast<int>(timeout.count())) > 0)
        Drain();
      PumpMessages();
    }
    Drain();  // what the child wrote just before it ended
    return true;
  }

  // The exit code, or -1 after a signal.
  int ExitCode() const { return exit_code_; }
  const std::string& Output() const { return output_; }

 private:
  bool Reaped() {
    if (reaped_)
      return true;
    int status = 0;
    pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == 0 || (done == -1 && errno == EINTR))
      return false;
    // -1 also when the child was reaped elsewhere: there is no exit code to report.
    exit_code_ = done > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    reaped_ = true;
    return true;
  }

  // Reads what the pipe holds now; its end (every writer gone) closes it.
  void Drain() {
    char buffer[65536];
    while (pipe_ >= 0) {
      ssize_t got = read(pipe_, buffer, sizeof buffer);
      if (got > 0) {
        output_.append(buffer, static_cast<size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        if (got == 0) {
          close(pipe_);
          pipe_ = -1;
        }
        return;
      }
    }
  }

  pid_t pid_;
  int pipe_;
  int pidfd_ = -1;
  int exit_code_ = -1;
  bool reaped_ = false;
  std::string output_;
};

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines = Split(text, '\n');
  if (!lines.empty() && lines.back().empty())
    lines.pop_back();
  for (std::string& line : lines) {
    if (line.ends_with('\r'))
      line.pop_back();
  }
  return lines;
}

}  // namespace

int RunAndWait(const std::vector<std::string>& argv, const ProcessCallback& callback,
               milliseconds slice) {
  pid_t pid = Spawn(argv, -1);
  if (pid < 0)
    return -1;
  ChildWaiter child(pid, -1);
  for (int slices = 0; !child.WaitSlice(slice); ++slices) {
    if (slices > 0 && callback)
      callback(0);
  }
  if (callback)
    callback(100);
  return child.ExitCode();
}

int RunAndWait(const std::string& command_line, const ProcessCallback& callback,
               milliseconds slice) {
  return RunAndWait(ShellCommand(command_line), callback, slice);
}

// The watcher is a shell: `read` returns once the pipe on its stdin ends, which happens only when
// this process has gone (the write end is close-on-exec: only a fork of this process that does not
// exec would hold it too). The object's end kills the watcher first.
RunIfThisProcessDies::RunIfThisProcessDies(const std::vector<std::string>& argv) {
  if (argv.empty())
    return;
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0)
    return;
  std::vector<std::string> watcher = {
      "/bin/sh", "-c", "trap '' INT TERM HUP; read -r line; exec \"$@\"", "korvex-watcher"};
  watcher.insert(watcher.end(), argv.begin(), argv.end());
  std::vector<char*> args = ArgumentPointers(watcher);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ends[0], 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // A server it starts would otherwise hold this process's files open for as long as it runs.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  pid_t pid = -1;
  int error = posix_spawn(&pid, args[0], &actions, &attributes, args.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  close(ends[0]);
  if (error != 0) {
    close(ends[1]);
    return;
  }
  pid_ = pid;
  alive_ = ends[1];
}

RunIfThisProcessDies::~RunIfThisProcessDies() {
  if (pid_ <= 0)
    return;
  kill(pid_, SIGKILL);
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  close(alive_);
}

int RunCaptured(const std::vector<std::string>& argv, std::vector<std::string>* output,
                const ProcessCallback& callback, milliseconds poll) {
  if (callback)
    callback(0);
  int pipe_ends[2];
  if (pipe2(pipe_ends, O_CLOEXEC) != 0)
    return -1;
  pid_t pid = Spawn(argv, pipe_ends[1]);
  close(pipe_ends[1]);
  if (pid < 0) {
    int error = errno;
    close(pipe_ends[0]);
    errno = error;
    return -1;
  }
  ChildWaiter child(pid, pipe_ends[0]);
  for (int polls = 0; !child.WaitSlice(poll); ++polls) {
    if (callback)
      callback(polls);
  }
  if (callback)
    callback(100);
  if (output != nullptr)
    *output = Lines(child.Output());
  return child.ExitCode() == 0 ? 0 : -1;
}

int RunCaptured(const std::string& command_line, std::vector<std::string>* output,
                const ProcessCallback& callback, milliseconds poll) {
  return RunCaptured(ShellCommand(command_line), output, callback, poll);
}

bool SucceedsInChild(const std::function<void()>& attempt) {
  const pid_t child = fork();
  if (child < 0)
    return false;
  if (child == 0) {
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0)
      dup2(null, STDERR_FILENO);
    // The copy must not run this process's exit handlers, flush its buffers twice or go on with
    // its caller's work after an exception.
    try {
      attempt();
    } catch (...) {
      _exit(1);
    }
    _exit(0);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR)
      return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace korvex
