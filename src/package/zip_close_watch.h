// Progress and cancel for one zip_close, shared by every archive writer. libzip reports from its
// own C frames, which an exception must not cross: a progress call that throws cancels the close,
// and the writer rethrows it once zip_close has returned. Lives on the stack of the closing call;
// libzip keeps its address until the archive ends.
#pragma once

#include <zip.h>

#include <exception>
#include <functional>
#include <utility>

namespace korvex {

class ZipCloseWatch {
 public:
  // `progress` gets 0.0..1.0 in steps of about `precision` and answers false to cancel; when it is
  // empty nothing is registered.
  ZipCloseWatch(zip_t* archive, std::function<bool(double)> progress, double precision)
      : progress_(std::move(progress)) {
    if (!progress_)
      return;
    zip_register_progress_callback_with_state(archive, precision, &OnProgress, nullptr, this);
    zip_register_cancel_callback_with_state(archive, &OnCancel, nullptr, this);
  }
  ZipCloseWatch(const ZipCloseWatch&) = delete;
  ZipCloseWatch& operator=(const ZipCloseWatch&) = delete;

  bool Cancelled() const { return cancelled_; }
  // Rethrows what a progress call threw, if it threw.
  void RethrowCallbackError() const {
    if (callback_error_)
      std::rethrow_exception(callback_error_);
  }

 private:
  static void OnProgress(zip_t*, double done, void* state) {
    auto* watch = static_cast<ZipCloseWatch*>(state);
    if (watch->cancelled_)
      return;
    try {
      watch->cancelled_ = !watch->progress_(done);
    } catch (...) {
      watch->callback_error_ = std::current_exception();
      watch->cancelled_ = true;
    }
  }
  static int OnCancel(zip_t*, void* state) {
    return static_cast<ZipCloseWatch*>(state)->cancelled_ ? 1 : 0;
  }

  std::function<bool(double)> progress_;
  bool cancelled_ = false;
  std::exception_ptr callback_error_;
};

}  // namespace korvex
