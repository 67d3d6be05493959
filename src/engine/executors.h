// The executors of patch items. The algorithm hands every item to the executor of its kind; the
// executors report only through the shared script component's error list and log (a run has failed
// as soon as the error list holds anything), so their Boolean answers are informative only.
// Executors work on the process's data module (db::dmMain()): its session and its script component.
#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace korvex {

// The algorithm's two reused item streams: script text for SCRIPT, raw bytes for the other kinds.
struct ItemStream {
  enum class Kind { Script, Bytes };
  explicit ItemStream(Kind k) : kind(k) {}
  Kind kind;
  std::string content;
  // When set, the item's bytes are in this private temporary file instead of `content` (for an
  // executor that TakesItemAsFile); the runner removes it after the item.
  std::string file;
};

struct TrExecutorParams {
  ItemStream* Data = nullptr;  // not owned
  std::string FileName;        // the item's entry name in the archive, "\\" separators
};

class TcBaseExecutor {
 public:
  virtual ~TcBaseExecutor() = default;
  // Runs one item. The base is the common start: keeps the parameters, clears the script
  // component's lines and output, and puts the item banner first in its lines.
  virtual bool Execute(const TrExecutorParams& params);
  // Ends a failed or stopped run: breaks a call still running, rolls back, records `message`.
  virtual void Rollback(const std::string& message);
  // Ends a successful run: commits and logs "Модифікація успішно виконана".
  virtual void Commit();
  // Whether the executor reads its items from a file (ItemStream::file), so an item of hundreds
  // of MB is never held in memory whole.
  virtual bool TakesItemAsFile() const { return false; }

 protected:
  // "Час виконання < 1 хвилини\r\n" under 59.616 seconds, else "Час виконання: hh:mm:ss\r\n".
  std::string ElapsedText() const;
  void MarkStart();
  void MarkEnd();

  // Times a run from its making to the end of its scope, however the scope ends (an error
  // included), then calls `write`, so that the run's log lines reach the run log on every exit
  // path. While an error unwinds, a failure of `write` itself gives way to that error.
  class TimedRun {
   public:
    TimedRun(TcBaseExecutor& executor, std::function<void()> write);
    ~TimedRun() noexcept(false);
    TimedRun(const TimedRun&) = delete;
    TimedRun& operator=(const TimedRun&) = delete;

   private:
    TcBaseExecutor& executor_;
    std::function<void()> write_;
    int unwinding_ = std::uncaught_exceptions();
  };

  TrExecutorParams Params;

 private:
  std::chrono::steady_clock::time_point start_time_{};
  std::chrono::steady_clock::time_point end_time_{};
};

// The rule line that frames banners and framed messages: a slash, 58 asterisks and a slash.
inline constexpr std::string_view kBannerRule =
    "/**********************************************************/";
// kBannerRule, "\r\n/* name */\r\n", kBannerRule.
std::string ItemBanner(const std::string& file_name);
// The elapsed-time line for a duration.
std::string ElapsedText(std::chrono::steady_clock::duration elapsed);

// SQL scripts through the shared script component. Script bytes are read as UTF-8 when valid
// (a byte-order mark dropped), otherwise as Windows-1251.
class TcScriptExecutor : public TcBaseExecutor {
 public:
  bool Execute(const TrExecutorParams& params) override;
  // Runs consecutive items as one run of the script component (TcOraScript::RunSeveral), so that
  // their statements can share round trips; each item gets the banner, output and time line that
  // Execute gives it. `next` fills in the next item (its Data and FileName) and answers false when
  // there is none; `begin` comes before an item is reported (its index, from 0) and answers false
  // to stop the run there. `may_stop` and `whole` are RunSeveral's.
  bool ExecuteSeveral(const std::function<bool(TrExecutorParams&)>& next,
                      const std::function<bool(size_t)>& begin,
                      const std::function<bool(size_t)>& may_stop = {}, size_t* whole = nullptr);
};

// Patch libraries: written into a private temporary folder, loaded, their IsUpdateComplete called
// with the main session's logon values, deleted after a True answer.
class TcDllExecutor : public TcBaseExecutor {
 public:
  TcDllExecutor();            // makes TempDir
  ~TcDllExecutor() override;  // removes TempDir with what is left in it
  bool Execute(const TrExecutorParams& params) override;
  const std::string& TempDir() const { return temp_dir_; }

 private:
  std::string temp_dir_;  // ends with "/"
};

// The entry point of a patch library: three zero-terminated texts in, one byte out (non-zero True).
using IsUpdateCompleteFunction = unsigned char(const char* user, const char* password,
                                               const char* database);

// BLOB loads: a ZIP holding an XML description and ".vbv" data files; key values are bound as
// variables and table and column names checked as identifiers before any SQL is built.
class TcBlobExecutor : public TcBaseExecutor {
 public:
  bool Execute(const TrExecutorParams& params) override;
  bool TakesItemAsFile() const override { return true; }
};

// Report archives, through the report archive loader (report_loading.h). The loader's result
// lines go to the log; a save that failed is recorded as an error of the item (its transaction was
// rolled back, so the run must fail), as is a load that was stopped.
class TcRbzExecutor : public TcBaseExecutor {
 public:
  bool Execute(const TrExecutorParams& params) override;

  std::vector<std::string> Messages;  // the loader's result lines of the last item
};

}  // namespace korvex
