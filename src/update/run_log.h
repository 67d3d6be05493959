// The run log archive "patch.pdt.out" in the work folder: one ZIP entry per named log a run hands
// over (the logon failure, each version folder's log, the service scripts, the failing commands).
// An entry is named by the moment it is saved, date without "." and time without ":", followed by
// the log's name (15122026101530Error.txt), and holds the text as Windows-1251 bytes, deflated at
// level 9. The archive is made by the first entry and reopened for each further one; entries are
// only ever added, and each save replaces the archive whole (temporary file, rename), so a failed
// save leaves the one before. Saves are not flushed to disk: the archive lives in the work folder
// and goes with it, and what outlasts the run are its copies (the error file, the -execute log),
// which are written durably. A flush per version folder would make the run wait for the disk, and
// for the server's own writes on the same file system, once a folder.
//
// A version folder's log may be written on a thread of its own while the run goes on
// (SaveLogLater): a save costs a rewrite of the archive, which a run of many small folders would
// otherwise wait for once a folder. Saves stay in the order they were handed over, on one writing
// thread made by the first of them and kept until the log ends: making a thread costs about as
// much as a small folder's save. The logs waiting when the thread comes to write go into one
// rewrite, so that a thread behind the run catches up at once instead of rewriting the archive
// once a log. A log handed over does not wait for the saves before it, as long as those not yet
// written and it hold no more than kLaterBytes together: a folder that ends while the previous
// folder's save is still being written goes on at once, and so does the run after its last folder.
// When no thread can be started, a log handed over is written at once instead.
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "engine/engine_interfaces.h"
#include "platform/file_io.h"

namespace korvex {

inline constexpr std::string_view kRunLogFileName = "patch.pdt.out";

// `date` with every "." removed, `time` with every ":" removed, then `name`.
// The run log archive `source` to the user's file `target`, replacing it whole or not at all,
// committed with `sync`; a missing archive copies nothing. A log that cannot be written is named on
// stderr: the run still ends with its own outcome. Answers whether it was copied.
bool CopyRunLog(const std::string& source, const std::string& target,
                FileSync sync = FileSync::Durable);

std::string RunLogEntryName(std::string_view date, std::string_view time, std::string_view name);

class TRunLog {
 public:
  // Told of a save that failed on the writing thread (the log's name and the error), on the
  // thread that next saves or waits.
  using LateFailure = std::function<void(const std::string& name, const std::exception& error)>;

  explicit TRunLog(std::string path, LateFailure on_late_failure = {});
  ~TRunLog();  // waits for a save in progress
  TRunLog(const TRunLog&) = delete;
  TRunLog& operator=(const TRunLog&) = delete;

  const std::string& Path() const { return path_; }
  // Adds the entry for `name` made now. A blank name or an empty text writes nothing. Should the
  // archive already hold an entry of that name (the same log saved twice within one second), the
  // new one is kept beside it as "name_2.txt" (then _3, ...) rather than refused or lost.
  // Throws ZipError when the archive cannot be written.
  void SaveLog(const std::string& name, const std::string& text);
  // The same for a text in pieces, converted and compressed one piece at a time; nothing is
  // written when every piece is empty. What `pieces` throws, this throws, the archive unchanged.
  void SaveLogPieces(const std::string& name, const LogPieces& pieces);
  // The same for a log of entries (EntriesPieces), named now and written on another thread while
  // the caller goes on; its failure goes to the LateFailure. The caller waits only until the logs
  // not yet written and this one hold no more than kLaterBytes, so that no more than that is held
  // beside the log the run goes on making; a larger log is written at once instead, and so is one
  // handed over while the writing thread cannot be started; a failure to write either is thrown
  // as SaveLog's is.
  void SaveLogLater(const std::string& name, std::vector<std::string> entries);
  // Waits until every save handed over is in the archive.
  void Wait();

  static constexpr size_t kLaterBytes = 8 << 20;

 private:
  class Writer;
  // Tests put in a start that fails, as on a system out of threads.
  friend struct TRunLogTestHooks;
  using ThreadStart = std::thread (*)(std::function<void()> work);
  static ThreadStart thread_start_;

  // Adds the logs (entry name and text) in one rewrite of the archive, or none of them.
  void Save(const std::vector<std::pair<std::string, LogPieces>>& logs) const;
  // Waits until the logs not yet written leave room for `bytes` (kLaterBytes: until every one is
  // written), telling the failures of those written meanwhile.
  void WaitForRoom(size_t bytes);

  std::string path_;
  LateFailure on_late_failure_;
  std::unique_ptr<Writer> writer_;  // made by the first save handed over
};

}  // namespace korvex
