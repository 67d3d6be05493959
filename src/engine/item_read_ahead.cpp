#include "engine/item_read_ahead.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>

#include "package/zip_archive.h"
#include "package/zip_crypto.h"
#include "platform/file_io.h"
#include "platform/interruption.h"
#include "platform/system.h"

namespace korvex {
namespace {

// Ends a reading from inside its sink; it never leaves the thread.
struct Cancelled {};

// A signal is noticed without anyone waking the thread, so a waiting thread looks this often.
constexpr auto kSignalCheck = std::chrono::milliseconds(50);
// Room the disk keeps besides an item read ahead into a file and the run's copy of it.
constexpr uint64_t kDiskReserve = uint64_t{64} << 20;

}  // namespace

TItemReadAhead::TItemReadAhead(const ZipReader& zip, std::vector<Request> items, uint64_t budget)
    : zip_(zip.OpenAgain()), budget_(budget), file_(zip.Path() + ".ahead") {
  items_.reserve(items.size());
  for (const Request& request : items)
    items_.push_back(
        {request.index, zip_->Entry(request.index).size, request.to_file, State::Waiting, {}});
  thread_ = std::thread([this] { Read(); });
}

TItemReadAhead::~TItemReadAhead() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  thread_.join();
  if (file_held_)
    unlink(file_.c_str());
}

bool TItemReadAhead::Take(size_t index, std::string& content) {
  return Hand(index, false, [&content](Item& item) {
    // The run's previous buffer goes to the item, and Release gives it back at once (a move
    // assignment hands it over the same way, unseen).
    content.swap(item.content);
    return true;
  });
}

bool TItemReadAhead::TakeFile(size_t index, const std::string& path) {
  return Hand(index, true, [this, &path](Item&) {
    if (std::rename(file_.c_str(), path.c_str()) != 0)
      return false;
    file_held_ = false;
    return true;
  });
}

bool TItemReadAhead::Hand(size_t index, bool to_file, const std::function<bool(Item&)>& give) {
  std::unique_lock lock(mutex_);
  Item* item = Claim(index, lock);
  if (item == nullptr)
    return false;
  const bool ready = item->state == State::Ready && item->to_file == to_file && give(*item);
  Release(*item);
  // Not read yet: the thread must not start on it now that the run reads it itself.
  item->state = State::Left;
  lock.unlock();
  changed_.notify_all();
  return ready;
}

TItemReadAhead::Item* TItemReadAhead::Claim(size_t index, std::unique_lock<std::mutex>& lock) {
  size_t position = taken_;
  while (position < items_.size() && items_[position].index != index)
    ++position;
  if (position == items_.size())
    return nullptr;
  // Passed over: the run no longer needs them, and what they hold is given back.
  for (; taken_ < position; ++taken_) {
    Item& passed = items_[taken_];
    if (passed.state == State::Reading)
      continue;  // the thread drops it when it is done
    Release(passed);
    passed.state = State::Left;
  }
  ++taken_;
  Item& item = items_[position];
  changed_.wait(lock, [&item] { return item.state != State::Reading; });
  return &item;
}

void TItemReadAhead::Release(Item& item) {
  if (item.state != State::Ready)
    return;
  if (item.to_file) {
    if (file_held_)
      unlink(file_.c_str());
    file_held_ = false;
  } else {
    held_ -= item.size;
    // Not `= std::string()`: assigning an empty string keeps the storage, so each item of the run
    // would hold a buffer until the end of the run.
    std::string().swap(item.content);
  }
  item.state = State::Left;
}

bool TItemReadAhead::Stopping() {
  return stop_ || InterruptRequested();
}

void TItemReadAhead::Read() {
  std::vector<size_t> batch;
  try {
    for (batch = NextBatch(); !batch.empty(); batch = NextBatch())
      ReadTogether(batch);
  } catch (...) {
    // What failed is read again at its turn, where it fails as it would have; nothing after it
    // is read ahead, since the run most likely ends there.
    {
      std::lock_guard lock(mutex_);
      for (size_t position : batch) {
        Item& item = items_[position];
        if (item.state != State::Reading)
          continue;
        if (item.to_file)
          file_held_ = false;
        else
          held_ -= item.size;
        item.state = State::Left;
      }
    }
    changed_.notify_all();
  }
}

void TItemReadAhead::ReadTogether(const std::vector<size_t>& positions) {
  std::vector<size_t> indices;
  std::vector<std::string> contents(positions.size());
  // The one item read into a file, through a temporary file that goes unless it was read whole.
  std::optional<DurableFile> file;
  for (size_t k = 0; k < positions.size(); ++k) {
    const Item& item = items_[positions[k]];
    indices.push_back(item.index);
    if (item.to_file)
      file.emplace(file_);
    else
      contents[k].reserve(static_cast<size_t>(item.size));
  }
  std::vector<uint64_t> sizes(positions.size(), 0);
  const auto slot = [&indices](size_t index) {
    return static_cast<size_t>(std::find(indices.begin(), indices.end(), index) - indices.begin());
  };
  const auto sink = [&](size_t index, std::string_view piece) {
    const size_t k = slot(index);
    const Item& item = items_[positions[k]];
    // A directory that understates an entry must not make the budget a lie.
    sizes[k] += piece.size();
    if (sizes[k] > item.size)
      throw Cancelled();
    if (item.to_file)
      file->File().Append(piece);
    else
      contents[k].append(piece);
    std::lock_guard lock(mutex_);
    if (Stopping())
      throw Cancelled();
  };
  const auto done = [&](size_t index) {
    const size_t k = slot(index);
    Item& item = items_[positions[k]];
    if (sizes[k] != item.size)
      throw Cancelled();
    if (item.to_file)
      file->Commit(FileSync::Temporary);
    {
      std::lock_guard lock(mutex_);
      item.content = std::move(contents[k]);
      item.state = State::Ready;
      // The run went past it while it was read.
      if (positions[k] < taken_)
        Release(item);
    }
    changed_.notify_all();
  };
  zip_->ExtractEach(indices, sink, done);
}

bool TItemReadAhead::DiskHasRoomFor(const Item& item) const {
  const std::string folder = std::filesystem::path(file_).parent_path().string();
  return FreeSpaceOf(folder, 0) >= 2 * item.size + kDiskReserve;
}

std::vector<size_t> TItemReadAhead::NextBatch() {
  std::unique_lock lock(mutex_);
  std::vector<size_t> batch;
  while (!Stopping()) {
    next_ = std::max(next_, taken_);
    while (next_ < items_.size() && batch.size() < TraditionalDecryptor::kMaxTogether) {
      Item& item = items_[next_];
      // Never held whole in memory, nor crowding the disk: read at its turn as it comes.
      if (item.state == State::Waiting &&
          (item.to_file ? !file_held_ && !DiskHasRoomFor(item) : item.size > budget_))
        item.state = State::Left;
      if (item.state != State::Waiting) {
        ++next_;
        continue;
      }
      if (item.to_file ? file_held_ : held_ + item.size > budget_)
        break;
      item.state = State::Reading;
      if (item.to_file)
        file_held_ = true;
      else
        held_ += item.size;
      batch.push_back(next_++);
    }
    if (!batch.empty() || next_ == items_.size())
      return batch;
    changed_.wait_for(lock, kSignalCheck);
  }
  return {};
}

}  // namespace korvex
