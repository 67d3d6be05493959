// Interruption of a long run from outside: SIGINT, SIGTERM and SIGHUP while an InterruptionWatch
// lives. The first signal is recorded (InterruptRequested) and the watch's break action runs on a
// thread of the watch, where it may do what a signal handler may not (ask the server to cancel
// the running statement); the run itself notices the request at its next check and ends in
// order. A second signal ends the process at once with status 255. SIGXFSZ is ignored meanwhile,
// so a file at the size limit fails its write (EFBIG) rather than ending the run.
//
// One watch at a time. InterruptRequested and InterruptSignalName may be called from any thread.
#pragma once

#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace korvex {

class InterruptionWatch {
 public:
  // Clears an earlier request, installs the handlers and starts the thread; throws Error when the
  // thread's pipe cannot be made.
  InterruptionWatch();
  // Puts the previous handlers back and ends the thread; a request stays readable.
  ~InterruptionWatch();
  InterruptionWatch(const InterruptionWatch&) = delete;
  InterruptionWatch& operator=(const InterruptionWatch&) = delete;

  // What the first signal does besides being recorded; empty for nothing. Setting it after the
  // signal came does not run it.
  void SetBreakAction(std::function<void()> action);

 private:
  void Watch();

  std::mutex mutex_;
  std::function<void()> action_;
  std::thread thread_;
};

// What a second signal writes to stderr before it ends the process at once: a word on what the
// work leaves behind (where the backup of a database the run may have half changed lies), after
// the line that says the program was ended so, in the console's code set. Empty for nothing; a
// longer note is cut at kMaxImmediateEndNote bytes. Any thread.
inline constexpr std::size_t kMaxImmediateEndNote = 4096;
void SetImmediateEndNote(std::string_view text);

// Sets the note for as long as it lives (a step that leaves more to say), then puts back the one
// it replaced.
class ScopedImmediateEndNote {
 public:
  explicit ScopedImmediateEndNote(std::string_view text);
  ~ScopedImmediateEndNote();
  ScopedImmediateEndNote(const ScopedImmediateEndNote&) = delete;
  ScopedImmediateEndNote& operator=(const ScopedImmediateEndNote&) = delete;

 private:
  std::string previous_;  // as stored: the console's bytes
};

// Whether a signal asked the run to end.
bool InterruptRequested();
// "SIGINT", "SIGTERM" or "SIGHUP" of the request; empty without one.
std::string InterruptSignalName();
// What the run log and the console say of a request: "Модифікацію перервано сигналом SIGTERM".
std::string InterruptionText();
// The same for a command that is no run (-backup, -extract): "Операцію перервано сигналом SIGINT".
std::string OperationInterruptionText();

}  // namespace korvex
