#include "update/run_log.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <iterator>
#include <memory>
#include <mutex>
#include <span>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "package/zip_archive.h"
#include "platform/file_io.h"
#include "platform/system.h"
#include "platform/text.h"
#include "shared/console_output.h"

namespace korvex {

namespace {

constexpr int kRunLogCompressionLevel = 9;

std::string WithoutCharacter(std::string_view text, char removed) {
  std::string result(text);
  result.erase(std::remove(result.begin(), result.end(), removed), result.end());
  return result;
}

std::vector<std::string> EntryNames(const std::string& path) {
  std::vector<std::string> names;
  if (!std::filesystem::exists(path))
    return names;
  std::unique_ptr<ZipReader> reader = ZipReader::OpenFile(path);
  for (const ZipEntry& entry : reader->Entries())
    names.push_back(entry.name);
  return names;
}

// `name`, or the first of name_2.ext, name_3.ext, ... that the archive does not hold yet.
std::string FreeEntryName(const std::string& name, const std::vector<std::string>& taken) {
  auto is_taken = [&taken](const std::string& candidate) {
    return std::find(taken.begin(), taken.end(), candidate) != taken.end();
  };
  size_t dot = name.rfind('.');
  if (dot == std::string::npos)
    dot = name.size();
  std::string candidate = name;
  for (int copy = 2; is_taken(candidate); ++copy) {
    candidate = name.substr(0, dot) + "_" + std::to_string(copy) + name.substr(dot);
  }
  return candidate;
}

bool HasText(const LogPieces& pieces) {
  std::string_view piece;
  for (size_t i = 0; pieces(i, piece); ++i) {
    if (!piece.empty())
      return true;
  }
  return false;
}

// A blank name or an empty text writes nothing.
bool WritesSomething(const std::string& name, const LogPieces& pieces) {
  return !Trim(name).empty() && HasText(pieces);
}

// The pieces converted to Windows-1251 a bounded chunk at a time, so that a large piece (an item's
// whole output) is never held converted whole. A chunk ends before a character, never inside one,
// so the chunks convert to the bytes of the whole.
class Cp1251Chunks {
 public:
  explicit Cp1251Chunks(const LogPieces& pieces) : pieces_(&pieces) {}

  bool operator()(size_t index, std::string_view& chunk) {
    if (index == 0) {
      next_ = 0;
      rest_ = {};
    }
    while (rest_.empty()) {
      if (!(*pieces_)(next_, rest_)) {
        rest_ = {};
        return false;
      }
      ++next_;
    }
    size_t size = std::min(rest_.size(), kChunkSize);
    while (size < rest_.size() && size > 0 &&
           (static_cast<unsigned char>(rest_[size]) & 0xC0) == 0x80)
      --size;
    if (size == 0)
      size = std::min(rest_.size(), kChunkSize);  // not UTF-8 anyway
    converted_ = Utf8ToCp1251(rest_.substr(0, size));
    rest_.remove_prefix(size);
    chunk = converted_;
    return true;
  }

 private:
  static constexpr size_t kChunkSize = 1 << 20;
  const LogPieces* pieces_;
  size_t next_ = 0;        // the index of the piece after rest_
  std::string_view rest_;  // what is left of that piece
  std::string converted_;
};

}  // namespace

bool CopyRunLog(const std::string& source, const std::string& target, FileSync sync) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(source, error))
    return false;
  try {
    CopyFileDurably(source, target, kUserFileMode, sync);
    return true;
  } catch (const std::exception& failure) {
    WriteConsoleErrorLine("Не вдалося записати журнал виконання до " + target + ": " +
                          failure.what());
    return false;
  }
}

// The writing thread and the saves handed over to it, written one at a time in the order they came.
// The run hands a log over without waiting for the ones before it, as long as all of them together
// stay within kLaterBytes.
class TRunLog::Writer {
 public:
  // std::system_error when the thread cannot be started.
  explicit Writer(const TRunLog& log) : log_(log), thread_(thread_start_([this] { Work(); })) {}
  // Ends once every save handed over is written.
  ~Writer() {
    {
      std::lock_guard lock(mutex_);
      quit_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // The saves held must leave room for `bytes` (WaitForRoom).
  void Hand(std::string name, std::string entry, std::vector<std::string> entries, size_t bytes) {
    {
      std::lock_guard lock(mutex_);
      saves_.push_back({std::move(name), std::move(entry), std::move(entries), bytes});
      held_bytes_ += bytes;
    }
    changed_.notify_all();
  }

  // Waits until the saves not yet written hold no more than kLaterBytes - `bytes` (every save is
  // written for kLaterBytes); answers the failures of the saves written meanwhile, in their order,
  // each with the name of its log.
  std::vector<std::pair<std::string, std::exception_ptr>> WaitForRoom(size_t bytes) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] {
      return saves_.empty() || (bytes < kLaterBytes && held_bytes_ <= kLaterBytes - bytes);
    });
    return std::exchange(failures_, {});
  }

 private:
  struct Save {
    std::string name;
    std::string entry;
    std::vector<std::string> entries;
    size_t bytes = 0;
  };

  void Work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [this] { return !saves_.empty() || quit_; });
      if (saves_.empty())
        return;
      // Every save waiting goes into one rewrite of the archive, so that a writer behind the run
      // catches up at once rather than rewriting the archive once a log. Only this thread takes
      // saves off the queue, and the run only adds to its end: the saves taken stay in place (a
      // deque's elements do) while they are written without the lock.
      std::vector<const Save*> taken;
      for (const Save& save : saves_)
        taken.push_back(&save);
      lock.unlock();
      std::vector<std::pair<std::string, std::exception_ptr>> failures = Write(taken);
      lock.lock();
      std::move(failures.begin(), failures.end(), std::back_inserter(failures_));
      // The logs' texts are not held once they are written.
      for (size_t i = 0; i < taken.size(); ++i) {
        held_bytes_ -= saves_.front().bytes;
        saves_.pop_front();
      }
      changed_.notify_all();
    }
  }

  // Writes the saves in one rewrite; should that fail, each on its own, so that only the logs
  // that cannot be written are told as failed. Answers those, each with its failure.
  std::vector<std::pair<std::string, std::exception_ptr>> Write(
      const std::vector<const Save*>& saves) const {
    const auto logs = [](std::span<const Save* const> part) {
      std::vector<std::pair<std::string, LogPieces>> named;
      for (const Save* save : part)
        named.emplace_back(save->entry, EntriesPieces(save->entries));
      return named;
    };
    std::vector<std::pair<std::string, std::exception_ptr>> failures;
    try {
      log_.Save(logs(saves));
      return failures;
    } catch (...) {
      if (saves.size() == 1) {
        failures.emplace_back(saves.front()->name, std::current_exception());
        return failures;
      }
    }
    for (const Save* save : saves) {
      try {
        log_.Save(logs({&save, 1}));
      } catch (...) {
        failures.emplace_back(save->name, std::current_exception());
      }
    }
    return failures;
  }

  const TRunLog& log_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool quit_ = false;
  std::deque<Save> saves_;  // the front one is being written
  size_t held_bytes_ = 0;   // the text the saves in saves_ hold
  std::vector<std::pair<std::string, std::exception_ptr>> failures_;
  std::thread thread_;  // last: it starts once the rest is made
};

TRunLog::ThreadStart TRunLog::thread_start_ = [](std::function<void()> work) {
  return std::thread(std::move(work));
};

std::string RunLogEntryName(std::string_view date, std::string_view time, std::string_view name) {
  return WithoutCharacter(date, '.') + WithoutCharacter(time, ':') + std::string(name);
}

TRunLog::TRunLog(std::string path, LateFailure on_late_failure)
    : path_(std::move(path)), on_late_failure_(std::move(on_late_failure)) {}

TRunLog::~TRunLog() {
  Wait();
}

void TRunLog::SaveLog(const std::string& name, const std::string& text) {
  SaveLogPieces(name, SinglePiece(text));
}

void TRunLog::SaveLogPieces(const std::string& name, const LogPieces& pieces) {
  Wait();
  if (!WritesSomething(name, pieces))
    return;
  Save({{RunLogEntryName(ShortDateText(), LongTimeText(), name), pieces}});
}

void TRunLog::SaveLogLater(const std::string& name, std::vector<std::string> entries) {
  size_t bytes = 0;
  for (const std::string& entry : entries)
    bytes += entry.size();
  if (bytes > kLaterBytes) {
    SaveLogPieces(name, EntriesPieces(entries));
    return;
  }
  WaitForRoom(bytes);
  if (!WritesSomething(name, EntriesPieces(entries)))
    return;
  std::string entry = RunLogEntryName(ShortDateText(), LongTimeText(), name);
  if (!writer_) {
    try {
      writer_ = std::make_unique<Writer>(*this);
    } catch (const std::system_error&) {
      // No thread to spare: the log is not lost for that, only written while the run waits.
      Save({{entry, EntriesPieces(entries)}});
      return;
    }
  }
  writer_->Hand(name, std::move(entry), std::move(entries), bytes);
}

void TRunLog::Wait() {
  WaitForRoom(kLaterBytes);
}

void TRunLog::WaitForRoom(size_t bytes) {
  if (!writer_)
    return;
  for (const auto& [name, failure] : writer_->WaitForRoom(bytes)) {
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& error) {
      if (on_late_failure_)
        on_late_failure_(name, error);
    }
  }
}

void TRunLog::Save(const std::vector<std::pair<std::string, LogPieces>>& logs) const {
  ZipWriter writer(path_, ZipWriter::Mode::Append);
  writer.SetCompressionLevel(kRunLogCompressionLevel);
  std::vector<std::string> taken = EntryNames(path_);
  for (const auto& [entry, pieces] : logs) {
    taken.push_back(FreeEntryName(entry, taken));
    writer.AddPieces(taken.back(), Cp1251Chunks(pieces));
  }
  writer.Close({}, FileSync::Temporary);
}

}  // namespace korvex
