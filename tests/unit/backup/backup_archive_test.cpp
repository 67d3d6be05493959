// The backup archive keeps what a cluster needs besides the bytes: modes, owners, empty folders
// and links, in a standard ZIP file that unzip reads; a damaged entry is reported by its kind.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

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
  std::string archive = folder.File("backup.bkp");
  {
    TBackupArchiveWriter writer(archive);
    for (const std::string& path : {large, exact, empty})
      writer.AddFile(std::filesystem::path(path).filename(), path, Info(S_IFREG | 0600, 1, 1));
    writer.Close({});
  }
  test::ProgramResult tested = test::RunProgram({"unzip", "-tq", archive});
  EXPECT_EQ(tested.status, 0) << tested.out << tested.err;
  TBackupArchiveReader reader(archive);
  ASSERT_EQ(reader.Entries().size(), 3u);
  EXPECT_EQ(reader.ReadAll(0), text);
  EXPECT_EQ(reader.ReadAll(1), text.substr(0, 2u << 20));
  EXPECT_EQ(reader.ReadAll(2), "");
  EXPECT_LT(std::filesystem::file_size(archive), text.size() / 2) << "the data was not deflated";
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
