/*
 * Keeps one pump for the whole program in a function-local static, which the scoped class swaps
 * out and later puts back.
 */
#include "platform/message_pump.h"

#include <utility>

namespace korvex {

namespace {

std::function<void()>& InstalledPump() {
  static std::function<void()> pump;
  return pump;
}

bool pumping = false;

}  // namespace

void SetMessagePump(std::function<void()> pump) {
  InstalledPump() = std::move(pump);
}

void PumpMessages() {
  std::function<void()>& pump = InstalledPump();
  if (!pump || pumping)
    return;
  pumping = true;
  // The flag must drop on a throw too, or each later call would return without pumping.
  try {
    pump();
  } catch (...) {
    pumping = false;
    throw;
  }
  pumping = false;
}

ScopedMessagePump::ScopedMessagePump(std::function<void()> pump)
    : previous_(std::move(InstalledPump())) {
  SetMessagePump(std::move(pump));
}

ScopedMessagePump::~ScopedMessagePump() {
  SetMessagePump(std::move(previous_));
}

}  // namespace korvex
