/*
 * Packs small folders with PackPatchFolder and checks the archive through two readers, ZipReader
 * and the unzip command, which must be installed where the tests run. Each test works in its own
 * TempFolder. Together they pin the entry order, which entries are encrypted, the choice between
 * storing and deflating, and that a failed run leaves an existing archive untouched.
 */
#include "package/patch_packer.h"

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "../../support/temp_folder.h"
#include "archive_fixture.h"
#include "package/zip_archive.h"

namespace korvex {
namespace {

using test::CommandResult;
using test::RunCommand;
using test::ShellQuoted;
using test::TempFolder;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A patch folder whose description sorts after its version folders ("U" < "i"), with an item that
// shares the description's extension.
void WritePatchFolder(const TempFolder& temp) {
  temp.Write("patch/init.ini", "<PATCH><TYPE>3</TYPE></PATCH>");
  temp.Write("patch/Upd1.0.0.5/010_create.sql", "create table t (id integer);\n");
  temp.Write("patch/Upd1.0.0.5/settings.ini", "[x]\n");
  temp.Write("patch/Upd1.0.0.5/A/020_fill.sql", "insert into t values (1);\n");
  temp.Write("patch/Upd1.0.0.6/030_more.sql", "insert into t values (2);\n");
  // An empty folder has no files to imply its path, so it survives only if the packer writes an
  // entry for the folder itself.
  std::filesystem::create_directories(temp.File("patch/Upd1.0.0.6/empty"));
}

// Traditional encryption keys are bytes; a password with high bytes must mean the same to both.
const std::string kPassword = "\xC0\xE1\x01pw\xFF";

TEST(PackPatchFolder, WritesEveryEntryDescriptionFirstEncrypted) {
  TempFolder temp;
  WritePatchFolder(temp);
  std::string zip = temp.File("patch.zip");
  PackPatchFolder(temp.File("patch"), zip, kPassword);

  auto reader = ZipReader::OpenFile(zip);
  std::vector<std::string> names;
  for (const ZipEntry& entry : reader->Entries()) {
    names.push_back(entry.name);
    // Folder entries have an empty file_name and must stay unencrypted; every file must be
    // encrypted.
    EXPECT_EQ(entry.encrypted, !entry.file_name.empty()) << entry.name;
  }
  // After the description, each folder entry comes before its contents and siblings follow byte
  // order: '0' < 'A' < 's' puts 010_create.sql before A/ and A/ before settings.ini.
  EXPECT_THAT(names,
              ElementsAre("init.ini", "Upd1.0.0.5/", "Upd1.0.0.5/010_create.sql", "Upd1.0.0.5/A/",
                          "Upd1.0.0.5/A/020_fill.sql", "Upd1.0.0.5/settings.ini", "Upd1.0.0.6/",
                          "Upd1.0.0.6/030_more.sql", "Upd1.0.0.6/empty/"));
  reader->SetPassword(kPassword);
  EXPECT_EQ(reader->Extract(4), "insert into t values (1);\n");
}

// BLOB items and report archives are ZIP files already: stored as they are (the entry holds the
// bytes and the 12-byte encryption header), while text is deflated.
TEST(PackPatchFolder, StoresDataThatIsCompressedAlready) {
  TempFolder temp;
  const std::string text = std::string(50000, 'a');
  temp.Write("patch/init.ini", "<PATCH/>");
  temp.Write("patch/Upd1.0.0.5/text.sql", text);
  test::WriteArchive(temp.File("patch/Upd1.0.0.5/blob.zip"), {{"a.vbv", text}});
  const std::string blob = test::ReadFile(temp.File("patch/Upd1.0.0.5/blob.zip"));
  // Only the first two bytes look like gzip. The run of 'z' would deflate to far less, so an entry
  // of full size shows that the packer chose to store it.
  const std::string gzip = "\x1F\x8B" + std::string(3000, 'z');
  temp.Write("patch/Upd1.0.0.5/report.gz", gzip);
  std::string zip = temp.File("patch.zip");
  PackPatchFolder(temp.File("patch"), zip, kPassword);

  auto reader = ZipReader::OpenFile(zip);
  reader->SetPassword(kPassword);
  struct Expected {
    std::string content;
    bool stored;
  };
  const std::map<std::string, Expected> expected = {
      {"Upd1.0.0.5/blob.zip", {blob, true}},
      {"Upd1.0.0.5/report.gz", {gzip, true}},
      {"Upd1.0.0.5/text.sql", {text, false}},
  };
  for (size_t i = 0; i < reader->Count(); ++i) {
    auto found = expected.find(reader->Entry(i).name);
    if (found == expected.end())
      continue;
    SCOPED_TRACE(found->first);
    EXPECT_EQ(reader->Extract(i), found->second.content);
    // The gzip data must take exactly 3002 + 12 = 3014 bytes, while 50000 equal letters deflate to
    // a small fraction of their size.
    EXPECT_EQ(reader->Entry(i).compressed_size == reader->Entry(i).size + 12, found->second.stored);
  }
}

// Info-ZIP's unzip is the independent reader: what it lists and decrypts, other tools can too.
TEST(PackPatchFolder, UnzipListsAndDecryptsTheArchive) {
  TempFolder temp;
  WritePatchFolder(temp);
  std::string zip = temp.File("patch.zip");
  PackPatchFolder(temp.File("patch"), zip, kPassword);

  CommandResult listing = RunCommand("unzip -l " + ShellQuoted(zip));
  ASSERT_EQ(listing.exit_code, 0) << listing.output;
  EXPECT_THAT(listing.output, HasSubstr("Upd1.0.0.5/A/020_fill.sql"));
  // unzip counts folder entries too: five files and four folders.
  EXPECT_THAT(listing.output, HasSubstr("9 files"));

  CommandResult content = RunCommand("unzip -P " + ShellQuoted(kPassword) + " -p " +
                                     ShellQuoted(zip) + " Upd1.0.0.6/030_more.sql");
  EXPECT_EQ(content.exit_code, 0);
  EXPECT_EQ(content.output, "insert into t values (2);\n");

  CommandResult test =
      RunCommand("unzip -tq -P " + ShellQuoted(kPassword) + " " + ShellQuoted(zip) + " 2>&1");
  EXPECT_EQ(test.exit_code, 0) << test.output;
  // A wrong password passes an entry's check byte about once in 256, but the garbage it yields
  // then fails to inflate or fails the CRC, so the exit code is nonzero either way.
  CommandResult wrong = RunCommand("unzip -tq -P wrong " + ShellQuoted(zip) + " 2>&1");
  EXPECT_NE(wrong.exit_code, 0) << wrong.output;
}

TEST(PackPatchFolder, BadInputFailsAndLeavesTheOldArchive) {
  TempFolder temp;
  WritePatchFolder(temp);
  std::string zip = temp.Write("patch.zip", "previous archive");
  try {
    PackPatchFolder(temp.File("no-such-folder"), zip, kPassword);
    ADD_FAILURE() << "packed a missing folder";
  } catch (const Error& error) {
    EXPECT_EQ(std::string(error.what()),
              "Папку патча \"" + temp.File("no-such-folder") + "\" не знайдено");
  }
  // A pipe is neither a regular file nor a folder. Opening one for reading blocks until a writer
  // appears, so the packer has to refuse it before opening it or this test would hang.
  ASSERT_EQ(mkfifo(temp.File("patch/Upd1.0.0.5/pipe").c_str(), 0600), 0);
  try {
    PackPatchFolder(temp.File("patch"), zip, kPassword);
    ADD_FAILURE() << "packed a pipe";
  } catch (const Error& error) {
    EXPECT_THAT(error.what(), HasSubstr("pipe"));
  }
  EXPECT_EQ(test::ReadFile(zip), "previous archive");
}

}  // namespace
}  // namespace korvex
