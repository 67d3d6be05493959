// The backup archive keeps what a cluster needs besides the bytes: modes, owners, empty folders
// and links, in a standard ZIP file that unzip reads; a damaged entry is reported by its kind.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "../../support/program_run.h"
#include "../../support/temp_folder.h"
#include "backup/backup_archive.h"

namespace korvex {
namespace {

struct stat Info(mode_t mode, uid_t uid, gid_t gid) {
  struct stat info {};
  info.st_mode = mode;
  info.st_uid = uid;
  info.st_gid = gid;
  return info;
}

// An archive `name` in `folder` holding each of `files` under its own file name.
std::string ArchiveOf(const test::TempFolder& folder, const std::vector<std::string>& files,
                      const std::string& name = "backup.bkp") {
  std::string archive = folder.File(name);
  TBackupArchiveWriter writer(archive);
  for (const std::string& path : files)
    writer.AddFile(std::filesystem::path(path).filename(), path, Info(S_IFREG | 0600, 1, 1));
  writer.Close({});
  return archive;
}

TEST(BackupArchive, KeepsModesOwnersFoldersAndLinks) {
  test::TempFolder folder;
  std::string data = folder.Write("data/file", std::string(100000, 'a') + "end");
  std::string archive = folder.File("backup.bkp");
  {
    TBackupArchiveWriter writer(archive);
    writer.AddFolder("pg_notify", Info(S_IFDIR | 0700, 123, 456));
    writer.AddLink("pg_wal", "/disk2/wal", Info(S_IFLNK | 0777, 123, 456));
    writer.AddFile("base/1/1259", data, Info(S_IFREG | 0640, 123, 456));
    double last = 0;
    writer.Close([&last](double done) {
      last = done;
      return true;
    });
    EXPECT_EQ(last, 1.0);
  }
  struct stat info;
  ASSERT_EQ(stat(archive.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u) << "the archive holds the whole database";
  EXPECT_EQ(test::RunProgram({"unzip", "-tq", archive}).status, 0);

  TBackupArchiveReader reader(archive);
  ASSERT_EQ(reader.Entries().size(), 3u);
  const TBackupEntry& notify = reader.Entries()[0];
  EXPECT_EQ(notify.name, "pg_notify");
  EXPECT_EQ(notify.kind, TBackupEntry::Kind::Folder);
  EXPECT_EQ(notify.mode, 0700u);
  const TBackupEntry& wal = reader.Entries()[1];
  EXPECT_EQ(wal.kind, TBackupEntry::Kind::Link);
  EXPECT_EQ(reader.ReadAll(1), "/disk2/wal");
  const TBackupEntry& file = reader.Entries()[2];
  EXPECT_EQ(file.kind, TBackupEntry::Kind::File);
  EXPECT_EQ(file.mode, 0640u);
  EXPECT_TRUE(file.has_owner);
  EXPECT_EQ(file.uid, 123u);
  EXPECT_EQ(file.gid, 456u);
  EXPECT_EQ(reader.ReadAll(2), test::ReadFile(data));
}

// Large files are deflated in chunks on several threads; the joined stream and CRC must be the
// file's, for our reader and for unzip, also for a file that ends on a chunk boundary.
TEST(BackupArchive, FilesDeflatedInChunksReadBackWhole) {
  test::TempFolder folder;
  std::string text;
  for (int i = 0; text.size() < (7u << 19); ++i)
    text += "row " + std::to_string(i * 7919 % 100003) + " of the customer table\n";
  std::string large = folder.Write("large", text);
  std::string exact = folder.Write("exact", text.substr(0, 2u << 20));
  std::string empty = folder.Write("empty", "");
  std::string archive = ArchiveOf(folder, {large, exact, empty});
  test::ProgramResult tested = test::RunProgram({"unzip", "-tq", archive});
  EXPECT_EQ(tested.status, 0) << tested.out << tested.err;
  TBackupArchiveReader reader(archive);
  ASSERT_EQ(reader.Entries().size(), 3u);
  EXPECT_EQ(reader.ReadAll(0), text);
  EXPECT_EQ(reader.ReadAll(1), text.substr(0, 2u << 20));
  EXPECT_EQ(reader.ReadAll(2), "");
  EXPECT_LT(std::filesystem::file_size(archive), text.size() / 2) << "the data was not deflated";
}

std::string TableText(size_t size) {
  std::string text;
  for (uint64_t i = 0; text.size() < size; ++i)
    text += "row " + std::to_string(i * 7919 % 100003) + " of the accounts table\n";
  text.resize(size);
  return text;
}

// Gathers what the readers put back, piece by piece, as a restore writes it to files.
class CollectingTarget : public IArchiveReadTarget {
 public:
  class Collected : public Piece {
   public:
    Collected(CollectingTarget& owner, size_t index, uint64_t offset)
        : owner_(owner), index_(index), offset_(offset) {}
    void Write(const char* data, size_t size) override {
      std::lock_guard<std::mutex> lock(owner_.mutex_);
      std::string& bytes = owner_.bytes[index_];
      if (bytes.size() < offset_ + size)
        bytes.resize(offset_ + size);
      bytes.replace(offset_, size, data, size);
      offset_ += size;
    }

   private:
    CollectingTarget& owner_;
    size_t index_;
    uint64_t offset_;
  };
  std::unique_ptr<Piece> Open(size_t index, uint64_t offset) override {
    std::lock_guard<std::mutex> lock(mutex_);
    offsets[index].insert(offset);
    bytes[index];
    return std::make_unique<Collected>(*this, index, offset);
  }
  void Finished(size_t index) override {
    std::lock_guard<std::mutex> lock(mutex_);
    finished.push_back(index);
  }

  std::map<size_t, std::string> bytes;
  std::map<size_t, std::set<uint64_t>> offsets;
  std::vector<size_t> finished;

 private:
  std::mutex mutex_;
};

std::vector<size_t> AllEntries(const TBackupArchiveReader& reader) {
  std::vector<size_t> all;
  for (size_t i = 0; i < reader.Entries().size(); ++i)
    all.push_back(i);
  return all;
}

// The offset of an entry's data in the archive and its deflated size, as unzip lists them.
std::pair<uint64_t, uint64_t> EntryData(const std::string& archive, const std::string& name) {
  std::string info = test::RunProgram({"unzip", "-Zv", archive, name}).out;
  auto after = [&info](const std::string& label) {
    size_t at = info.find(label);
    EXPECT_NE(at, std::string::npos) << label;
    return std::stoull(info.substr(at + label.size()));
  };
  uint64_t header = after("offset of local header from start of archive:");
  std::string bytes = test::ReadFile(archive);
  auto le16 = [&bytes](size_t at) {
    return static_cast<uint64_t>(static_cast<unsigned char>(bytes[at])) |
           static_cast<uint64_t>(static_cast<unsigned char>(bytes[at + 1])) << 8;
  };
  return {header + 30 + le16(header + 26) + le16(header + 28), after("compressed size:")};
}

constexpr uint64_t kMiB = 1 << 20;

// Files larger than a segment (16 MiB) are stored as segments that inflate on their own: the
// readers put one file back from several places at once, byte for byte, also when it ends on a
// segment boundary, and unzip still reads the archive as any other.
TEST(BackupArchive, LargeFilesAreReadBackInSegmentsOnSeveralReaders) {
  test::TempFolder folder;
  std::string text = TableText(40 * kMiB + 12345);
  std::string large = folder.Write("large", text);
  std::string exact = folder.Write("exact", text.substr(0, 32 * kMiB));
  std::string small = folder.Write("small", text.substr(0, 3 * kMiB));
  std::string archive = ArchiveOf(folder, {large, exact, small});
  test::ProgramResult tested = test::RunProgram({"unzip", "-tq", archive});
  EXPECT_EQ(tested.status, 0) << tested.out << tested.err;
  EXPECT_EQ(test::RunProgram({"unzip", "-p", archive, "large"}).out, text);

  TBackupArchiveReader reader(archive);
  ASSERT_EQ(reader.Entries().size(), 3u);
  EXPECT_EQ(reader.ReadAll(0), text);
  CollectingTarget target;
  uint64_t last = 0;
  bool damaged = false;
  EXPECT_TRUE(reader.ReadInParallel(
      AllEntries(reader), target,
      [&last, &text](uint64_t done, uint64_t total) {
        EXPECT_EQ(total, text.size() + 35 * kMiB);
        last = done;
        return true;
      },
      [&damaged](size_t, const EBackupArchive&) { damaged = true; }));
  EXPECT_FALSE(damaged);
  EXPECT_EQ(last, text.size() + 35 * kMiB) << "the last report counts every byte";
  EXPECT_EQ(target.bytes[0], text);
  EXPECT_EQ(target.bytes[1], text.substr(0, 32 * kMiB));
  EXPECT_EQ(target.bytes[2], text.substr(0, 3 * kMiB));
  EXPECT_EQ(target.offsets[0], (std::set<uint64_t>{0, 16 * kMiB, 32 * kMiB}));
  EXPECT_EQ(target.offsets[1], (std::set<uint64_t>{0, 16 * kMiB}));
  EXPECT_EQ(target.offsets[2], (std::set<uint64_t>{0}));
  std::sort(target.finished.begin(), target.finished.end());
  EXPECT_EQ(target.finished, (std::vector<size_t>{0, 1, 2}));
}

// A changed byte in any segment is damage, and so is a recorded checksum that the joined
// segments do not match: the entry is never reported finished, the readers stop and the caller
// hears which entry it was; reading it whole finds the same damage.
TEST(BackupArchive, DamageInOneSegmentStopsTheReaders) {
  test::TempFolder folder;
  std::string large = folder.Write("large", TableText(40 * kMiB));
  std::string clean = ArchiveOf(folder, {large}, "clean.bkp");
  auto [data, compressed] = EntryData(clean, "large");
  const std::string bytes = test::ReadFile(clean);
  auto flip = [&](double where) {
    return [&, where](std::string& archive) {
      size_t at = static_cast<size_t>(data + static_cast<uint64_t>(compressed * where));
      for (size_t i = 0; i < 4; ++i)
        archive[at + i] = static_cast<char>(archive[at + i] ^ 0x5A);
    };
  };
  const std::vector<std::pair<std::string, std::function<void(std::string&)>>> cases = {
      {"a byte of the first segment", flip(0.1)},
      {"a byte of the second segment", flip(0.5)},
      {"a byte of the last segment", flip(0.95)},
      {"the checksum in both headers",
       [](std::string& archive) {
         size_t local = archive.find("PK\x03\x04");
         size_t central = archive.rfind("PK\x01\x02");
         ASSERT_EQ(local, 0u);
         ASSERT_NE(central, std::string::npos);
         archive[local + 14] = static_cast<char>(archive[local + 14] ^ 0x01);
         archive[central + 16] = static_cast<char>(archive[central + 16] ^ 0x01);
       }},
  };
  for (const auto& [label, spoil] : cases) {
    SCOPED_TRACE(label);
    std::string spoiled = bytes;
    spoil(spoiled);
    std::string archive = folder.Write("spoiled.bkp", spoiled);
    TBackupArchiveReader reader(archive);
    CollectingTarget target;
    std::optional<size_t> damaged;
    EXPECT_FALSE(reader.ReadInParallel(
        {0}, target, [](uint64_t, uint64_t) { return true; },
        [&damaged](size_t index, const EBackupArchive& error) {
          damaged = index;
          EXPECT_NE(error.GetKind(), EBackupArchive::Kind::Failed) << error.what();
        }));
    EXPECT_EQ(damaged, std::optional<size_t>(0));
    EXPECT_TRUE(target.finished.empty());
    EXPECT_THROW(reader.ReadAll(0), EBackupArchive);
  }
}

// Deflated data that zlib refuses is told in zlib's own words within our message: here the first
// block of a segment claims the reserved block type.
TEST(BackupArchive, DataZlibRefusesIsReportedInItsWords) {
  test::TempFolder folder;
  std::string large = folder.Write("large", TableText(20 * kMiB));
  std::string archive = ArchiveOf(folder, {large});
  uint64_t data = EntryData(archive, "large").first;
  std::string bytes = test::ReadFile(archive);
  bytes[data] = static_cast<char>(bytes[data] | 0x06);
  test::WriteFile(archive, bytes);

  TBackupArchiveReader reader(archive);
  CollectingTarget target;
  std::optional<EBackupArchive> damage;
  EXPECT_FALSE(reader.ReadInParallel(
      {0}, target, [](uint64_t, uint64_t) { return true; },
      [&damage](size_t, const EBackupArchive& error) { damage = error; }));
  ASSERT_TRUE(damage.has_value());
  EXPECT_EQ(damage->GetKind(), EBackupArchive::Kind::Incomplete);
  EXPECT_STREQ(damage->what(), ("Не вдалося прочитати файл \"large\" архіву \"" + archive +
                                "\" (zlib: invalid block type)")
                                   .c_str());
}

// A file that cannot be read in full while the archive is written fails the archive with the
// reader's own words, naming the file, and leaves no archive behind.
TEST(BackupArchive, AFileThatShrinksWhileArchivedIsNamed) {
  test::TempFolder folder;
  std::string large = folder.Write("large", TableText(64 * kMiB));
  std::string archive = folder.File("backup.bkp");
  TBackupArchiveWriter writer(archive);
  writer.AddFile("large", large, Info(S_IFREG | 0600, 1, 1));
  // More chunks than the deflating threads may hold ahead: some are read after this.
  bool cut = false;
  try {
    writer.Close([&](double) {
      if (!std::exchange(cut, true))
        std::filesystem::resize_file(large, kMiB);
      return true;
    });
    ADD_FAILURE() << "an archive of a shrunk file was written";
  } catch (const EBackupArchive& error) {
    EXPECT_EQ(error.GetKind(), EBackupArchive::Kind::Failed);
    EXPECT_STREQ(error.what(), ("Файл \"" + large + "\" коротший, ніж очікувалось.").c_str());
  }
  EXPECT_TRUE(cut);
  EXPECT_FALSE(std::filesystem::exists(archive));
}

TEST(BackupArchive, ACancelledCloseLeavesNoFile) {
  test::TempFolder folder;
  std::string data = folder.Write("file", std::string(1 << 20, 'b'));
  std::string archive = folder.File("backup.bkp");
  TBackupArchiveWriter writer(archive);
  writer.AddFile("file", data, Info(S_IFREG | 0600, getuid(), getgid()));
  EXPECT_THROW(writer.Close([](double) { return false; }), EBackupArchive);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Path()), {}), 1)
      << "only the source file may be left";
}

TEST(BackupArchive, DamageIsReportedByItsKind) {
  test::TempFolder folder;
  std::string archive = folder.File("backup.bkp");
  {
    TBackupArchiveWriter writer(archive);
    writer.AddBuffer("entry", std::string(4096, 'c'));
    writer.Close({});
  }
  // The stored bytes of the only entry: a changed byte breaks its checksum.
  std::string bytes = test::ReadFile(archive);
  size_t data = 30 + 5 + static_cast<unsigned char>(bytes[28]);
  bytes[data + 2] = static_cast<char>(bytes[data + 2] ^ 0x01);
  test::WriteFile(archive, bytes);
  TBackupArchiveReader reader(archive);
  try {
    reader.ReadAll(0);
    ADD_FAILURE() << "a damaged entry was read";
  } catch (const EBackupArchive& error) {
    EXPECT_NE(error.GetKind(), EBackupArchive::Kind::Failed) << error.what();
  }
  test::WriteFile(archive, "no archive at all");
  try {
    TBackupArchiveReader not_a_zip(archive);
    ADD_FAILURE() << "a text file opened as an archive";
  } catch (const EBackupArchive& error) {
    EXPECT_EQ(error.GetKind(), EBackupArchive::Kind::NotAZip);
  }
}

}  // namespace
}  // namespace korvex
