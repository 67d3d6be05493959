// Items read ahead of their turn. A run unpacks each item when its turn comes, so without help the
// decryption and inflation of the next item wait until the one before it has finished on the
// server. TItemReadAhead unpacks the items that follow on a thread of its own, from a second reader
// of the archive (a reader serves one thread), several side by side: into memory, holding at most
// a budget of bytes that the run has not taken yet, or, for an item its executor takes as a file,
// streamed into one file beside the archive, one such item ahead at a time.
//
// It never reports anything: an item it could not read (damaged, larger than the budget, no room
// on the disk, a read that failed in any way) is left to its turn, where the run reads it itself
// and fails exactly as it would have without read-ahead. A stop, an interruption or the end of
// the object ends the thread promptly; the destructor joins it and removes a file not taken,
// whatever way the run ends.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace korvex {

class ZipReader;

class TItemReadAhead {
 public:
  struct Request {
    size_t index;  // the item's entry in the archive
    bool to_file;  // its executor takes it as a file
  };

  // `items` in the order the run takes them; at most `budget` bytes of them in memory. Throws when
  // the second reader or the thread cannot be made; the run then reads every item at its turn.
  TItemReadAhead(const ZipReader& zip, std::vector<Request> items, uint64_t budget);
  ~TItemReadAhead();
  TItemReadAhead(const TItemReadAhead&) = delete;
  TItemReadAhead& operator=(const TItemReadAhead&) = delete;

  // Moves the content of entry `index` into `content` when it was read ahead, waiting while it is
  // being read; false when it is left to its turn. Items passed over are dropped.
  bool Take(size_t index, std::string& content);
  // The same for an item read into a file: renames that file to `path`.
  bool TakeFile(size_t index, const std::string& path);

 private:
  enum class State { Waiting, Reading, Ready, Left };
  struct Item {
    size_t index;
    uint64_t size;
    bool to_file;
    State state = State::Waiting;
    std::string content;
  };

  // Hands the item of entry `index` over through `give` when it is ready where `to_file` says;
  // false, the item left to its turn, otherwise.
  bool Hand(size_t index, bool to_file, const std::function<bool(Item&)>& give);
  // The item of entry `index` once it is no longer being read, and the items before it dropped;
  // null when it is not in the list or was handed out. Ready or left, it is the caller's now.
  Item* Claim(size_t index, std::unique_lock<std::mutex>& lock);
  // Gives back what a ready item holds.
  void Release(Item& item);
  void Read();
  // Reads the items at these positions side by side; throws when one of them cannot be read.
  void ReadTogether(const std::vector<size_t>& positions);
  // The positions of the next items to read together, marked Reading; empty when the thread ends.
  std::vector<size_t> NextBatch();
  // Whether the disk keeps room for an item read into a file beside the file of the item that runs
  // now, and for the server's work besides.
  bool DiskHasRoomFor(const Item& item) const;
  // Whether the thread must end: the object ends, or a signal asked the run to.
  bool Stopping();

  std::unique_ptr<ZipReader> zip_;
  const uint64_t budget_;
  const std::string file_;  // where an item read into a file waits, beside the archive
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Item> items_;
  size_t taken_ = 0;        // the position the run takes next
  size_t next_ = 0;         // the position the thread looks at next
  uint64_t held_ = 0;       // bytes in memory of items being read or ready, not yet taken
  bool file_held_ = false;  // an item being read into the file, or ready there
  bool stop_ = false;       // the object ends
  std::thread thread_;
};

}  // namespace korvex
