#include "update/run_log.h"

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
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

bool CopyRunLog(const std::string& source, const std::string& target) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(source, error))
    return false;
  try {
    CopyFileDurably(source, target, kUserFileMode);
    return true;
  } catch (const std::exception& failure) {
    WriteConsoleErrorLine("Не вдалося записати журнал виконання до " + target + ": " +
                          failure.what());
    return false;
  }
}

// The writing thread, and the one save it holds at a time.
class TRunLog::Writer {
 public:
  // std::system_error when the thread cannot be started.
  explicit Writer(const TRunLog& log) : log_(log), thread_(thread_start_([this] { Work(); })) {}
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

  // The save before must be done (Wait).
  void Hand(std::string name, std::string entry, std::vector<std::string> entries) {
    {
      std::lock_guard lock(mutex_);
      name_ = std::move(name);
      entry_ = std::move(entry);
      entries_ = std::move(entries);
      busy_ = true;
    }
    changed_.notify_all();
  }

  // Waits for the save handed over; answers its failure, and the name of its log.
  std::exception_ptr Wait(std::string& name) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !busy_; });
    name = name_;
    return std::exchange(failure_, nullptr);
  }

 private:
  void Work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [this] { return busy_ || quit_; });
      if (!busy_)
        return;
      lock.unlock();
      std::exception_ptr failure;
      try {
        log_.Save(entry_, EntriesPieces(entries_));
      } catch (...) {
        failure = std::current_exception();
      }
      // The log's text is not held once it is written.
      std::vector<std::string>().swap(entries_);
      lock.lock();
      failure_ = failure;
      busy_ = false;
      changed_.notify_all();
    }
  }

  const TRunLog& log_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool busy_ = false;
  bool quit_ = false;
  std::string name_;
  std::string entry_;
  std::vector<std::string> entries_;
  std::exception_ptr failure_;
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
  Save(RunLogEntryName(ShortDateText(), LongTimeText(), name), pieces);
}

void TRunLog::SaveLogLater(const std::string& name, std::vector<std::string> entries) {
  size_t bytes = 0;
  for (const std::string& entry : entries)
    bytes += entry.size();
  if (bytes > kLaterBytes) {
    SaveLogPieces(name, EntriesPieces(entries));
    return;
  }
  Wait();
  if (!WritesSomething(name, EntriesPieces(entries)))
    return;
  std::string entry = RunLogEntryName(ShortDateText(), LongTimeText(), name);
  if (!writer_) {
    try {
      writer_ = std::make_unique<Writer>(*this);
    } catch (const std::system_error&) {
      // No thread to spare: the log is not lost for that, only written while the run waits.
      Save(entry, EntriesPieces(entries));
      return;
    }
  }
  writer_->Hand(name, std::move(entry), std::move(entries));
}

void TRunLog::Wait() {
  if (!writer_)
    return;
  std::string name;
  std::exception_ptr failure = writer_->Wait(name);
  if (!failure)
    return;
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& error) {
    if (on_late_failure_)
      on_late_failure_(name, error);
  }
}

void TRunLog::Save(const std::string& entry, const LogPieces& pieces) const {
  ZipWriter writer(path_, ZipWriter::Mode::Append);
  writer.SetCompressionLevel(kRunLogCompressionLevel);
  writer.AddPieces(FreeEntryName(entry, EntryNames(path_)), Cp1251Chunks(pieces));
  writer.Close({}, FileSync::Temporary);
}

}  // namespace korvex
