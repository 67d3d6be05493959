// What keeps a window alive while the one thread of the program waits: a long statement on the
// server, a logon, an external process. Whoever waits calls PumpMessages at least every
// kPumpInterval; the window mode installs a pump that lets pending window messages through
// (repaints, the close box, timers of its animations). Without a pump, waiting just waits.
// Single-threaded: install and pump on the thread that owns the window.
#pragma once

#include <chrono>
#include <functional>

namespace korvex {

inline constexpr std::chrono::milliseconds kPumpInterval{50};

// Installs `pump`; an empty function removes it.
void SetMessagePump(std::function<void()> pump);
// Runs the installed pump, if any. A pump already running is not entered again: a waiting call
// made from inside a handler the pump runs waits plainly.
void PumpMessages();

// Installs a pump for its lifetime and puts the previous one back after it.
class ScopedMessagePump {
 public:
  explicit ScopedMessagePump(std::function<void()> pump);
  ~ScopedMessagePump();
  ScopedMessagePump(const ScopedMessagePump&) = delete;
  ScopedMessagePump& operator=(const ScopedMessagePump&) = delete;

 private:
  std::function<void()> previous_;
};

}  // namespace korvex
