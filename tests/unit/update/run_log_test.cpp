#include "update/run_log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <future>
#include <random>
#include <regex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "../../support/file_size_limit.h"
#include "../../support/temp_folder.h"
#include "package/zip_archive.h"
#include "platform/text.h"

namespace korvex {

// The run log's start of its writing thread, replaced for a test while this lives.
struct TRunLogTestHooks {
  explicit TRunLogTestHooks(TRunLog::ThreadStart start)
      : saved_(std::exchange(TRunLog::thread_start_, start)) {}
  ~TRunLogTestHooks() { TRunLog::thread_start_ = saved_; }
  TRunLogTestHooks(const TRunLogTestHooks&) = delete;
  TRunLogTestHooks& operator=(const TRunLogTestHooks&) = delete;

 private:
  TRunLog::ThreadStart saved_;
};

namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

struct NameCase {
  std::string label;
  std::string date;
  std::string time;
  std::string name;
  std::string entry;
};

class RunLogEntryNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(RunLogEntryNameTest, DropsDatePointsAndTimeColons) {
  const NameCase& c = GetParam();
  EXPECT_EQ(RunLogEntryName(c.date, c.time, c.name), c.entry);
}

INSTANTIATE_TEST_SUITE_P(
    Names, RunLogEntryNameTest,
    ::testing::Values(NameCase{"ErrorFile", "15.12.2026", "10:15:30", "Error.txt",
                               "15122026101530Error.txt"},
                      NameCase{"FolderLog", "01.02.2027", "09:05:07", "UPD1.0.0.5.txt",
                               "01022027090507UPD1.0.0.5.txt"},
                      // Only "." and ":" go; a date written with "/" keeps its slashes.
                      NameCase{"SlashDateKept", "12/15/2026", "10:15:30", "Error.txt",
                               "12/15/2026101530Error.txt"}),
    [](const auto& param_info) { return param_info.param.label; });

uint16_t Le16(const std::string& bytes, size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(bytes.at(at)) |
                               static_cast<unsigned char>(bytes.at(at + 1)) << 8);
}

uint32_t Le32(const std::string& bytes, size_t at) {
  return Le16(bytes, at) | static_cast<uint32_t>(Le16(bytes, at + 2)) << 16;
}

// What the central directory says of each entry: how it is compressed and how hard.
struct StoredEntry {
  std::string name;
  uint16_t method;
  uint16_t deflate_option;  // general purpose bits 1-2: 1 means maximum compression (level 8-9)
  bool encrypted;
};

std::vector<StoredEntry> CentralDirectory(const std::string& archive) {
  size_t end = archive.rfind(std::string("PK\x05\x06", 4));
  EXPECT_NE(end, std::string::npos);
  std::vector<StoredEntry> entries;
  size_t at = Le32(archive, end + 16);
  for (uint16_t i = 0; i < Le16(archive, end + 10); ++i) {
    EXPECT_EQ(Le32(archive, at), 0x02014b50u);
    uint16_t flags = Le16(archive, at + 8);
    uint16_t name_size = Le16(archive, at + 28);
    entries.push_back({archive.substr(at + 46, name_size), Le16(archive, at + 10),
                       static_cast<uint16_t>((flags >> 1) & 3), (flags & 1) != 0});
    at += 46 + name_size + Le16(archive, at + 30) + Le16(archive, at + 32);
  }
  return entries;
}

LogPieces Pieces(const std::vector<std::string>& texts) {
  return [texts](size_t index, std::string_view& piece) {
    if (index >= texts.size())
      return false;
    piece = texts[index];
    return true;
  };
}

// Lines of random letters, which deflate does not shrink much: a log larger than a small limit.
std::vector<std::string> RandomLines(int count, const std::string& ending) {
  std::vector<std::string> lines;
  std::mt19937 random(1);
  for (int i = 0; i < count; ++i) {
    std::string line;
    for (int j = 0; j < 2000; ++j)
      line += static_cast<char>('a' + random() % 26);
    lines.push_back(line + ending);
  }
  return lines;
}

class RunLogTest : public ::testing::Test {
 protected:
  std::string Entry(const ZipReader& reader, const std::string& name_suffix) {
    for (size_t i = 0; i < reader.Count(); ++i) {
      const std::string& name = reader.Entry(i).name;
      if (name.size() >= name_suffix.size() &&
          name.compare(name.size() - name_suffix.size(), name_suffix.size(), name_suffix) == 0) {
        return reader.Extract(i);
      }
    }
    ADD_FAILURE() << "no entry ending in " << name_suffix;
    return {};
  }

  // A log at `path` whose saves that fail on the writing thread are told to told_, by name.
  TRunLog LogTellingFailures(const std::string& path) {
    return TRunLog(
        path, [this](const std::string& name, const std::exception&) { told_.push_back(name); });
  }

  test::TempFolder folder_;
  TRunLog log_{folder_.File("patch.pdt.out")};
  std::vector<std::string> told_;
};

TEST_F(RunLogTest, EachSaveAddsATimedWindows1251EntryAtLevelNine) {
  const std::string error = "Неможливо встановити з'єднання з БД.\r\nСервіс БД призупинено.";
  const std::string folder_log = std::string(3000, 'x') + "Оновлення довідника";
  log_.SaveLog("Error.txt", error);
  log_.SaveLog("UPD1.0.0.5.txt", folder_log);

  std::unique_ptr<ZipReader> reader = ZipReader::OpenFile(log_.Path());
  ASSERT_EQ(reader->Count(), 2u);
  EXPECT_TRUE(std::regex_match(reader->Entry(0).name, std::regex("\\d{14}Error\\.txt")))
      << reader->Entry(0).name;
  EXPECT_TRUE(std::regex_match(reader->Entry(1).name, std::regex("\\d{14}UPD1\\.0\\.0\\.5\\.txt")))
      << reader->Entry(1).name;
  EXPECT_EQ(Entry(*reader, "Error.txt"), Utf8ToCp1251(error));
  EXPECT_EQ(Entry(*reader, "UPD1.0.0.5.txt"), Utf8ToCp1251(folder_log));

  for (const StoredEntry& entry : CentralDirectory(test::ReadFile(log_.Path()))) {
    EXPECT_EQ(entry.method, 8) << entry.name << " is not deflated";
    EXPECT_EQ(entry.deflate_option, 1) << entry.name << " is not at the highest level";
    EXPECT_FALSE(entry.encrypted) << entry.name;
  }
}

TEST_F(RunLogTest, BlankNameOrEmptyTextWritesNothing) {
  log_.SaveLog("", "text");
  log_.SaveLog("  \t", "text");
  log_.SaveLog("Error.txt", "");
  const std::vector<std::string> empty_pieces = {"", "", ""};
  log_.SaveLogPieces("ErrantScripts.txt", Pieces(empty_pieces));
  log_.SaveLogPieces("ErrantScripts.txt", Pieces({}));
  EXPECT_FALSE(std::filesystem::exists(log_.Path()));
}

// Thousands of failed commands, each its own piece (Ukrainian text, CR LF lines), after one piece
// of several megabytes whose two-byte letters straddle any cut: the entry is their text joined,
// converted as one text would be.
TEST_F(RunLogTest, PiecesMakeOneEntryOfTheirJoinedText) {
  std::string large;
  while (large.size() < (3 << 20))
    large += "aї Оновлення довідника\r\n";
  std::vector<std::string> errors = {large};
  std::string joined = large;
  for (int i = 0; i < 20000; ++i) {
    errors.push_back("insert into t values (" + std::to_string(i) +
                     ")\r\nПОМИЛКА:  повторюване значення ключа\r\n");
    joined += errors.back();
  }
  log_.SaveLog("Error.txt", "before");
  log_.SaveLogPieces("ErrantScripts.txt", Pieces(errors));
  std::unique_ptr<ZipReader> reader = ZipReader::OpenFile(log_.Path());
  ASSERT_EQ(reader->Count(), 2u);
  EXPECT_EQ(Entry(*reader, "Error.txt"), "before");
  EXPECT_TRUE(Entry(*reader, "ErrantScripts.txt") == Utf8ToCp1251(joined));
}

// The disk fills up (a file size limit) while a large log is written: the save fails, and the
// archive holds what it held before, with nothing left beside it.
TEST_F(RunLogTest, FullDiskLeavesTheArchiveAsItWas) {
  log_.SaveLog("Error.txt", "before");
  const std::string before = test::ReadFile(log_.Path());
  const std::vector<std::string> pieces = RandomLines(400, "\r\n");
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  sighandler_t previous = signal(SIGXFSZ, SIG_IGN);
  rlimit small{before.size() + 100000, old.rlim_max};
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  EXPECT_THROW(log_.SaveLogPieces("ErrantScripts.txt", Pieces(pieces)), ZipError);
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, previous);
  EXPECT_TRUE(test::ReadFile(log_.Path()) == before);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder_.Path()),
                          std::filesystem::directory_iterator()),
            1);
}

TEST_F(RunLogTest, SameLogTwiceKeepsBoth) {
  log_.SaveLog("ServiceScripts.txt", "first");
  log_.SaveLog("ServiceScripts.txt", "second");
  std::unique_ptr<ZipReader> reader = ZipReader::OpenFile(log_.Path());
  ASSERT_EQ(reader->Count(), 2u);
  EXPECT_THAT((std::vector<std::string>{reader->Extract(0), reader->Extract(1)}),
              UnorderedElementsAre("first", "second"));
}

// Folder logs handed over whole are written on another thread, in the order they came, between
// the logs saved at once; each entry is the entries joined with CR LF, converted as any log is.
TEST_F(RunLogTest, LogsHandedOverAreWrittenInTurn) {
  log_.SaveLogLater("UPD1.0.0.5.txt", {"перший рядок", "second"});
  log_.SaveLog("Error.txt", "between");
  log_.SaveLogLater("UPD1.0.0.6.txt", {"third"});
  log_.SaveLogLater("UPD1.0.0.6.txt", {"again"});
  log_.SaveLogLater("  ", {"nameless"});
  log_.SaveLogLater("Empty.txt", {});
  log_.Wait();
  std::unique_ptr<ZipReader> reader = ZipReader::OpenFile(log_.Path());
  std::vector<std::string> names;
  std::vector<std::string> texts;
  for (size_t i = 0; i < reader->Count(); ++i) {
    names.push_back(reader->Entry(i).name.substr(14));
    texts.push_back(reader->Extract(i));
  }
  EXPECT_THAT(names,
              ElementsAre("UPD1.0.0.5.txt", "Error.txt", "UPD1.0.0.6.txt", "UPD1.0.0.6_2.txt"));
  EXPECT_THAT(texts, ElementsAre(Utf8ToCp1251("перший рядок\r\nsecond\r\n"), "between", "third\r\n",
                                 "again\r\n"));
}

// While this lives, a run log's writing thread starts held until Open(), so that logs handed over
// meanwhile wait for it together. Should a hand-over wait for the thread after all, the gate opens
// by itself after a few seconds, and the test fails instead of hanging.
class HeldWritingThread {
 public:
  HeldWritingThread()
      : hooks_([](std::function<void()> work) {
          return std::thread([work = std::move(work), shut = gate_->get_future()]() mutable {
            shut.wait();
            work();
          });
        }) {
    gate_ = &opened_;
    opener_ = std::thread([handed = handed_.get_future()] {
      handed.wait_for(std::chrono::seconds(5));
      gate_->set_value();
    });
  }
  ~HeldWritingThread() { Open(); }
  HeldWritingThread(const HeldWritingThread&) = delete;
  HeldWritingThread& operator=(const HeldWritingThread&) = delete;

  void Open() {
    if (!opener_.joinable())
      return;
    handed_.set_value();
    opener_.join();
  }

 private:
  static inline std::promise<void>* gate_ = nullptr;
  const TRunLogTestHooks hooks_;
  std::promise<void> opened_;
  std::promise<void> handed_;
  std::thread opener_;
};

// The writing thread is held while folder logs are handed over: none of the hand-overs waits for
// the saves before it, and once the thread runs, each log is written in turn. A log that would make
// the logs held exceed kLaterBytes waits until there is room.
TEST_F(RunLogTest, ALogHandedOverDoesNotWaitForTheSavesBeforeIt) {
  HeldWritingThread held;
  TRunLog log(folder_.File("held.pdt.out"));
  log.SaveLogLater("UPD1.0.0.5.txt", {"five"});
  log.SaveLogLater("UPD1.0.0.6.txt", {"six"});
  log.SaveLogLater("UPD1.0.0.7.txt", {"seven"});
  const bool written_meanwhile = std::filesystem::exists(log.Path());
  held.Open();
  EXPECT_FALSE(written_meanwhile);

  log.SaveLogLater("UPD1.0.0.8.txt", {std::string(TRunLog::kLaterBytes, 'x')});
  const std::unique_ptr<ZipReader> reader = ZipReader::OpenFile(log.Path());
  std::vector<std::string> names;
  for (const ZipEntry& entry : reader->Entries())
    names.push_back(entry.name.substr(14));
  // The large log may be in as well, if the thread was quick.
  ASSERT_GE(names.size(), 3u);
  names.resize(3);
  EXPECT_THAT(names, ElementsAre("UPD1.0.0.5.txt", "UPD1.0.0.6.txt", "UPD1.0.0.7.txt"));
  log.Wait();
  EXPECT_EQ(ZipReader::OpenFile(log.Path())->Count(), 4u);
}

// A save that fails on the writing thread is told to the run once, by name, when the run next
// saves or waits, and the saves after it still happen; a log too large to be held beside the next
// one is written at once, so its failure is thrown as a save's is.
TEST_F(RunLogTest, ALateFailureIsToldOnceAndTheRunGoesOn) {
  const std::string blocked = folder_.File("blocked");
  std::filesystem::create_directories(blocked);
  std::vector<std::string> told;
  TRunLog log(blocked + "/sub/patch.pdt.out",
              [&told](const std::string& name, const std::exception& error) {
                told.push_back(name + ": " + error.what());
              });
  log.SaveLogLater("UPD1.0.0.5.txt", {"lost"});
  EXPECT_TRUE(told.empty());
  log.Wait();
  ASSERT_EQ(told.size(), 1u);
  EXPECT_THAT(told[0], ::testing::StartsWith("UPD1.0.0.5.txt: "));
  log.Wait();
  EXPECT_EQ(told.size(), 1u);

  std::filesystem::create_directories(blocked + "/sub");
  log.SaveLogLater("UPD1.0.0.6.txt", {"kept"});
  log.Wait();
  EXPECT_EQ(told.size(), 1u);
  EXPECT_EQ(ZipReader::OpenFile(log.Path())->Count(), 1u);

  std::filesystem::remove_all(blocked + "/sub");
  const std::vector<std::string> large(2, std::string(TRunLog::kLaterBytes / 2 + 1, 'x'));
  EXPECT_THROW(log.SaveLogLater("UPD1.0.0.7.txt", large), ZipError);
  EXPECT_EQ(told.size(), 1u);
}

// The disk fills up (a file size limit) while a log is written on the writing thread: the failure
// is told, and the archive holds what it held before, with nothing left beside it.
TEST_F(RunLogTest, AFullDiskOnTheWritingThreadLeavesTheArchiveAsItWas) {
  TRunLog log = LogTellingFailures(folder_.File("patch.pdt.out"));
  log.SaveLog("Error.txt", "before");
  const std::string before = test::ReadFile(log.Path());
  {
    const test::ScopedFileSizeLimit limit(before.size() + 100000);
    log.SaveLogLater("UPD1.0.0.5.txt", RandomLines(400, ""));
    log.Wait();
  }
  EXPECT_THAT(told_, ElementsAre("UPD1.0.0.5.txt"));
  EXPECT_TRUE(test::ReadFile(log.Path()) == before);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder_.Path()),
                          std::filesystem::directory_iterator()),
            1);
}

// Logs that wait for the writing thread together go into the archive together, in their order,
// one of the same name as another beside it as "_2". When the disk cannot take them all, each is
// written on its own: only the one that does not fit is told as failed and missing.
TEST_F(RunLogTest, LogsWaitingTogetherAreWrittenTogetherAndFailAlone) {
  TRunLog log = LogTellingFailures(folder_.File("patch.pdt.out"));
  log.SaveLog("Error.txt", "before");
  const auto names_and_texts = [&log] {
    const std::unique_ptr<ZipReader> reader = ZipReader::OpenFile(log.Path());
    std::vector<std::string> found;
    for (size_t i = 0; i < reader->Count(); ++i)
      found.push_back(reader->Entry(i).name.substr(14) + "=" + reader->Extract(i));
    return found;
  };
  {
    HeldWritingThread held;
    log.SaveLogLater("UPD1.0.0.5.txt", {"five"});
    log.SaveLogLater("UPD1.0.0.5.txt", {"again"});
    log.SaveLogLater("UPD1.0.0.6.txt", {"six"});
    held.Open();
    log.Wait();
  }
  EXPECT_THAT(names_and_texts(),
              ElementsAre("Error.txt=before", "UPD1.0.0.5.txt=five\r\n",
                          "UPD1.0.0.5_2.txt=again\r\n", "UPD1.0.0.6.txt=six\r\n"));
  EXPECT_TRUE(told_.empty());

  const std::string written = test::ReadFile(log.Path());
  {
    const test::ScopedFileSizeLimit limit(written.size() + 100000);
    HeldWritingThread held;
    log.SaveLogLater("UPD1.0.0.7.txt", {"seven"});
    log.SaveLogLater("UPD1.0.0.8.txt", RandomLines(400, ""));
    log.SaveLogLater("UPD1.0.0.9.txt", {"nine"});
    held.Open();
    log.Wait();
  }
  EXPECT_THAT(told_, ElementsAre("UPD1.0.0.8.txt"));
  const std::vector<std::string> found = names_and_texts();
  ASSERT_EQ(found.size(), 6u);
  EXPECT_EQ(found[4], "UPD1.0.0.7.txt=seven\r\n");
  EXPECT_EQ(found[5], "UPD1.0.0.9.txt=nine\r\n");
}

// A system out of threads: the writing thread cannot be started, so a log handed over is written
// at once, in its turn between the others, and a failure to write it is thrown as a save's is.
// Once a thread can be started again, logs go to it as before.
TEST_F(RunLogTest, ALogHandedOverWhileNoThreadCanStartIsWrittenAtOnce) {
  const std::string blocked = folder_.File("blocked");
  TRunLog log = LogTellingFailures(blocked + "/patch.pdt.out");
  {
    const TRunLogTestHooks no_threads([](std::function<void()>) -> std::thread {
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    });
    EXPECT_THROW(log.SaveLogLater("UPD1.0.0.4.txt", {"lost"}), ZipError);
    std::filesystem::create_directories(blocked);
    log.SaveLogLater("UPD1.0.0.5.txt", {"перший"});
    EXPECT_THAT(ZipReader::OpenFile(log.Path())->Entries(), ::testing::SizeIs(1));
    log.SaveLog("Error.txt", "between");
    log.SaveLogLater("UPD1.0.0.6.txt", {"second"});
  }
  log.SaveLogLater("UPD1.0.0.7.txt", {"on the thread"});
  log.Wait();
  std::unique_ptr<ZipReader> reader = ZipReader::OpenFile(log.Path());
  std::vector<std::string> names;
  for (const ZipEntry& entry : reader->Entries())
    names.push_back(entry.name.substr(14));
  EXPECT_THAT(names,
              ElementsAre("UPD1.0.0.5.txt", "Error.txt", "UPD1.0.0.6.txt", "UPD1.0.0.7.txt"));
  EXPECT_EQ(reader->Extract(0), Utf8ToCp1251("перший\r\n"));
  EXPECT_TRUE(told_.empty());
}

}  // namespace
}  // namespace korvex
