// The common part of every executor: the item banner, the timing and its log line, the end of a
// run, and the identifier check that guards names taken from a patch.
#include "engine/executors.h"

#include <cstdio>

#include "db/dialect.h"
#include "db/main_data_module.h"
#include "db/ora_script.h"
#include "db/session.h"
#include "platform/text.h"

namespace korvex {

namespace {

// The Windows program logged a time under 0.00069 days (59.616 s) as "under a minute".
constexpr auto kOneMinuteLimit = std::chrono::milliseconds(59616);

}  // namespace

std::string ItemBanner(const std::string& file_name) {
  return std::string(kBannerRule) + "\r\n/* " + file_name + " */\r\n" + std::string(kBannerRule);
}

std::string ElapsedText(std::chrono::steady_clock::duration elapsed) {
  if (elapsed < kOneMinuteLimit)
    return "Час виконання < 1 хвилини\r\n";
  // A steady duration, not a time-of-day difference: a run across midnight or longer than a day
  // still shows its real length (hours go past 23).
  const long long seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
  char clock[32];
  std::snprintf(clock, sizeof clock, "%02lld:%02lld:%02lld", seconds / 3600, seconds / 60 % 60,
                seconds % 60);
  return std::string("Час виконання: ") + clock + "\r\n";
}

bool TcBaseExecutor::Execute(const TrExecutorParams& params) {
  Params = params;
  db::TcOraScript& script = db::OraScript();
  script.Lines.clear();
  script.Output.clear();
  script.Lines.push_back(ItemBanner(params.FileName));
  return true;
}

void TcBaseExecutor::Rollback(const std::string& message) {
  // Recorded first, so the run's reason is kept even when the session fails to roll back.
  db::OraScript().Errors.push_back(message);
  db::Session& session = db::dmMain().ossnMain();
  session.BreakExecution();
  session.Rollback();
}

void TcBaseExecutor::Commit() {
  db::dmMain().ossnMain().Commit();
  db::OraScript().Log.push_back("Модифікація успішно виконана");
}

std::string TcBaseExecutor::ElapsedText() const {
  return korvex::ElapsedText(end_time_ - start_time_);
}

void TcBaseExecutor::MarkStart() {
  start_time_ = std::chrono::steady_clock::now();
}

TcBaseExecutor::TimedRun::TimedRun(TcBaseExecutor& executor, std::function<void()> write)
    : executor_(executor), write_(std::move(write)) {
  executor_.MarkStart();
}

TcBaseExecutor::TimedRun::~TimedRun() noexcept(false) {
  executor_.MarkEnd();
  if (std::uncaught_exceptions() == unwinding_) {
    write_();
    return;
  }
  try {
    write_();
  } catch (...) {
    // The error on its way out is the run's story; this one would end the program.
  }
}

void TcBaseExecutor::MarkEnd() {
  end_time_ = std::chrono::steady_clock::now();
}

}  // namespace korvex
