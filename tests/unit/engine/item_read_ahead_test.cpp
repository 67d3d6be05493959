// Items read ahead on a thread of their own: whatever the budget, an item taken holds exactly its
// own bytes, in memory or in a file under the run's name for it; an item that cannot be read, or
// does not fit the budget, is left to its turn; the thread ends with the object even while it
// waits for room, and leaves no file behind.
#include "engine/item_read_ahead.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../../support/archive_damage.h"
#include "../../support/process_holdings.h"
#include "../../support/temp_folder.h"
#include "package/zip_archive.h"

namespace korvex::test {
namespace {

const std::string kPassword = "read-ahead";

// Time for the thread to get ahead, as it does while an item runs on the server: it has no progress
// to show. Under the sanitizers on a busy machine it once read only 6 of 10 items in 300 ms.
void LetTheThreadGetAhead() {
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
}

// An encrypted archive of `count` entries, deflated text and stored random bytes in turn, growing
// in size, so that pieces of entries read side by side interleave unevenly.
class ReadAheadTest : public ::testing::Test {
 protected:
  void Make(size_t count) {
    ZipWriter writer(folder_.File("patch.zip"), ZipWriter::Mode::Create);
    writer.SetPassword(kPassword);
    std::mt19937_64 random(3);
    for (size_t i = 0; i < count; ++i) {
      const size_t size = (i + 1) * 97'000;
      std::string bytes;
      bytes.reserve(size);
      while (bytes.size() < size) {
        bytes += i % 2 == 0 ? "insert into t values (" + std::to_string(random() % 1000) + ");\n"
                            : std::string(1, static_cast<char>(random()));
      }
      const std::string name = "item" + std::to_string(i);
      if (i % 2 == 0) {
        writer.AddBuffer(name + ".sql", bytes);
      } else {
        writer.AddFile(name + ".bin", folder_.Write(name, bytes), ZipWriter::Compression::Store);
      }
    }
    writer.Close();
    Open();
  }
  void Open() {
    zip_ = ZipReader::OpenFile(folder_.File("patch.zip"));
    zip_->SetPassword(kPassword);
  }
  // Every entry in order; with `files`, the stored ones are read into a file.
  std::vector<TItemReadAhead::Request> All(bool files = false) const {
    std::vector<TItemReadAhead::Request> all;
    for (size_t i = 0; i < zip_->Count(); ++i)
      all.push_back({i, files && zip_->Entry(i).name.ends_with(".bin")});
    return all;
  }
  std::string Ahead() const { return folder_.File("patch.zip.ahead"); }
  uint64_t TotalSize() const {
    uint64_t total = 0;
    for (const ZipEntry& entry : zip_->Entries())
      total += entry.size;
    return total;
  }

  TempFolder folder_;
  std::unique_ptr<ZipReader> zip_;
};

TEST_F(ReadAheadTest, AnItemTakenHoldsExactlyItsOwnBytes) {
  Make(10);
  struct Case {
    const char* label;
    uint64_t budget;
    enum { All, Some, None } taken;
  };
  const Case cases[] = {
      {"everything fits", TotalSize(), Case::All},
      {"a few at a time", 1'200'000, Case::Some},
      {"nothing fits", 90'000, Case::None},
  };
  for (bool files : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.label) + (files ? ", stored items into a file" : ""));
      TItemReadAhead read_ahead(*zip_, All(files), c.budget);
      LetTheThreadGetAhead();
      size_t taken = 0;
      for (const TItemReadAhead::Request& item : All(files)) {
        std::string content = "left over";
        const std::string path = folder_.File("item");
        const bool ready = item.to_file ? read_ahead.TakeFile(item.index, path)
                                        : read_ahead.Take(item.index, content);
        if (!ready)
          continue;
        ++taken;
        EXPECT_EQ(item.to_file ? ReadFile(path) : content, zip_->Extract(item.index))
            << zip_->Entry(item.index).name;
        std::filesystem::remove(path);
      }
      // The budget holds memory only, and files are read ahead one at a time, whatever their size:
      // the thread waits at the second file until the first is taken, so a run that takes its
      // items at once comes to those after it before the thread has begun them.
      const size_t first_file = 1;
      if (c.taken == Case::All) {
        EXPECT_GE(taken, files ? first_file + 2 : zip_->Count());
      } else if (c.taken == Case::None) {
        EXPECT_LE(taken, files ? zip_->Count() / 2 : 0u);
        EXPECT_GE(taken, files ? 1u : 0u);
      }
      EXPECT_FALSE(std::filesystem::exists(Ahead()));
    }
  }
}

// Passed-over items are dropped and an item the run never asks for costs nothing: the items taken
// later still come whole.
TEST_F(ReadAheadTest, ItemsPassedOverAreDropped) {
  Make(8);
  TItemReadAhead read_ahead(*zip_, All(), TotalSize());
  LetTheThreadGetAhead();
  for (size_t i : {1u, 4u, 7u}) {
    std::string content;
    ASSERT_TRUE(read_ahead.Take(i, content)) << i;
    EXPECT_EQ(content, zip_->Extract(i));
  }
  std::string content;
  EXPECT_FALSE(read_ahead.Take(4, content)) << "an item is handed out once";
  EXPECT_FALSE(read_ahead.Take(99, content)) << "an item not in the list";
}

// Whatever becomes of an item read into memory, taken or passed over, its storage goes with it: the
// object keeps no buffer of an item it no longer holds, so a run of many items read ahead holds
// no more than the budget, however its buffer for the item that runs is kept from item to item.
TEST_F(ReadAheadTest, ItemsTakenOrPassedOverLeaveNoMemoryBehind) {
  constexpr size_t kItems = 16;
  constexpr size_t kItemSize = 1 << 20;
  {
    ZipWriter writer(folder_.File("patch.zip"), ZipWriter::Mode::Create);
    writer.SetPassword(kPassword);
    for (size_t i = 0; i < kItems; ++i)
      writer.AddBuffer("item" + std::to_string(i) + ".sql", std::string(kItemSize, 'a' + i));
    writer.Close();
  }
  Open();
  struct Case {
    const char* label;
    bool take_each;  // or only the last, the ones before it passed over
  };
  for (const Case& c : {Case{"each taken into the run's one buffer", true},
                        Case{"all but the last passed over", false}}) {
    SCOPED_TRACE(c.label);
    // The run's buffer, holding the item before as the script executor leaves it when it converts
    // the text instead of taking the bytes over.
    std::string content(kItemSize, 'z');
    const size_t before = LiveHeapBytes();
    TItemReadAhead read_ahead(*zip_, All(), kItems * kItemSize);
    // Until most items are in memory, as when the items before them ran long on the server.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (LiveHeapBytes() - before < kItems * kItemSize &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    size_t taken = 0;
    for (size_t i = c.take_each ? 0 : kItems - 1; i < kItems; ++i) {
      content.clear();
      // One the thread has not come to yet is read at its turn, as the run reads it.
      if (read_ahead.Take(i, content)) {
        ++taken;
      } else {
        content = zip_->Extract(i);
      }
      ASSERT_EQ(content, std::string(kItemSize, 'a' + i)) << i;
    }
    if (c.take_each) {
      EXPECT_GE(taken, kItems / 2);
    }
    // The last item in the run's buffer, the second reader and the thread; not the items before.
    const size_t held = LiveHeapBytes() - before;
    EXPECT_LT(held, kItemSize + kItemSize / 2) << held << " bytes";
  }
}

// A damaged entry is never handed out: the run reads it at its turn and meets the damage there.
// The items before it come whole.
TEST_F(ReadAheadTest, ADamagedItemIsLeftToItsTurn) {
  Make(6);
  CorruptEntry(folder_.File("patch.zip"), "item3.bin");
  Open();
  TItemReadAhead read_ahead(*zip_, All(), TotalSize());
  LetTheThreadGetAhead();
  for (size_t i = 0; i < 3; ++i) {
    std::string content;
    ASSERT_TRUE(read_ahead.Take(i, content)) << i;
    EXPECT_EQ(content, zip_->Extract(i));
  }
  std::string content;
  EXPECT_FALSE(read_ahead.Take(3, content));
  EXPECT_THROW(zip_->Extract(3), ZipError);
}

// The thread waits for room while the run holds back; ending the object ends it at once, and
// neither the thread, the second reader's file nor an item's file read ahead stays.
TEST_F(ReadAheadTest, EndingWhileTheThreadWaitsLeavesNothing) {
  Make(6);
  const ProcessHoldings before = Holdings();
  {
    TItemReadAhead read_ahead(*zip_, All(true), 300'000);
    // Until the thread has read the first stored item: a fixed 100 ms was once too short for a
    // sanitized run beside another build.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!std::filesystem::exists(Ahead()) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(Holdings().threads, before.threads + 1);
    EXPECT_TRUE(std::filesystem::exists(Ahead())) << "the first stored item waits in its file";
    std::string content;
    EXPECT_TRUE(read_ahead.Take(0, content));
  }
  EXPECT_EQ(HoldingsSettledTo(before), before);
  EXPECT_FALSE(std::filesystem::exists(Ahead()));
}

}  // namespace
}  // namespace korvex::test
