#include "engine/item_read_ahead.h"

#include <algorithm>
#include <chrono>

#include "package/zip_archive.h"
#include "package/zip_crypto.h"
#include "platform/interruption.h"

namespace korvex {
namespace {

// Ends a reading from inside its sink; it never leaves the thread.
struct Cancelled {};

// A signal is noticed without anyone waking the thread, so a waiting thread looks this often.
constexpr auto kSignalCheck = std::chrono::milliseconds(50);

}  // namespace

TItemReadAhead::TItemReadAhead(const ZipReader& zip, std::vector<size_t> items, uint64_t budget)
    : zip_(zip.OpenAgain()), budget_(budget) {
  items_.reserve(items.size());
  for (size_t index : items)
    items_.push_back({index, zip_->Entry(index).size, State::Waiting, {}});
  thread_ = std::thread([this] { Read(); });
}

TItemReadAhead::~TItemReadAhead() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

bool TItemReadAhead::Take(size_t index, std::string& content) {
  std::unique_lock lock(mutex_);
  size_t position = taken_;
  while (position < items_.size() && items_[position].index != index)
    ++position;
  if (position == items_.size())
    return false;
  // Passed over: the run no longer needs them, and what they hold goes back to the budget.
  for (; taken_ < position; ++taken_) {
    Item& passed = items_[taken_];
    if (passed.state == State::Ready) {
      held_ -= passed.size;
      passed.content = std::string();
    }
    if (passed.state != State::Reading)
      passed.state = State::Left;
  }
  ++taken_;
  Item& item = items_[position];
  changed_.wait(lock, [&item] { return item.state != State::Reading; });
  const bool ready = item.state == State::Ready;
  if (ready) {
    content = std::move(item.content);
    item.content = std::string();
    held_ -= item.size;
  }
  // Not read yet: the thread must not start on it now that the run reads it itself.
  item.state = State::Left;
  lock.unlock();
  changed_.notify_all();
  return ready;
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
    // is read ahead, since the run ends there.
    {
      std::lock_guard lock(mutex_);
      for (size_t position : batch) {
        Item& item = items_[position];
        if (item.state == State::Reading) {
          held_ -= item.size;
          item.state = State::Left;
        }
      }
    }
    changed_.notify_all();
  }
}

void TItemReadAhead::ReadTogether(const std::vector<size_t>& positions) {
  std::vector<size_t> indices;
  std::vector<std::string> contents(positions.size());
  for (size_t k = 0; k < positions.size(); ++k) {
    indices.push_back(items_[positions[k]].index);
    contents[k].reserve(static_cast<size_t>(items_[positions[k]].size));
  }
  const auto slot = [&indices](size_t index) {
    return static_cast<size_t>(std::find(indices.begin(), indices.end(), index) - indices.begin());
  };
  const auto sink = [&](size_t index, std::string_view piece) {
    std::string& content = contents[slot(index)];
    // A directory that understates an entry must not make the budget a lie.
    if (content.size() + piece.size() > items_[positions[slot(index)]].size)
      throw Cancelled();
    content.append(piece);
    std::lock_guard lock(mutex_);
    if (Stopping())
      throw Cancelled();
  };
  const auto done = [&](size_t index) {
    const size_t k = slot(index);
    Item& item = items_[positions[k]];
    if (contents[k].size() != item.size)
      throw Cancelled();
    {
      std::lock_guard lock(mutex_);
      // The run went past it while it was read.
      if (positions[k] < taken_) {
        held_ -= item.size;
        item.state = State::Left;
      } else {
        item.content = std::move(contents[k]);
        item.state = State::Ready;
      }
    }
    changed_.notify_all();
  };
  zip_->ExtractEach(indices, sink, done);
}

std::vector<size_t> TItemReadAhead::NextBatch() {
  std::unique_lock lock(mutex_);
  std::vector<size_t> batch;
  while (!Stopping()) {
    next_ = std::max(next_, taken_);
    while (next_ < items_.size() && batch.size() < TraditionalDecryptor::kMaxTogether) {
      Item& item = items_[next_];
      if (item.state == State::Waiting && item.size > budget_)
        item.state = State::Left;  // never held whole: read at its turn as it comes
      if (item.state != State::Waiting) {
        ++next_;
        continue;
      }
      if (held_ + item.size > budget_)
        break;
      item.state = State::Reading;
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
