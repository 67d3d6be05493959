#include "package/zip_archive.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <set>

#include "../../support/archive_damage.h"
#include "../../support/random_bytes.h"
#include "../../support/temp_folder.h"
#include "archive_fixture.h"

namespace korvex {
namespace {

using test::ArchiveContent;
using test::ReadFile;
using test::TempFolder;
using test::WriteArchive;
using ::testing::HasSubstr;

using test::RandomBytes;

std::string ScriptText(int lines) {
  std::string text;
  for (int i = 0; i < lines; ++i)
    text += "insert into t values (" + std::to_string(i) + ");\n";
  return text;
}

std::vector<std::string> FolderListing(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& item : std::filesystem::directory_iterator(folder)) {
    names.push_back(item.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

const ArchiveContent kContent = {
    {"init.ini", "<PATCH/>"},
    {"Upd1.0.0.5/", ""},
    {"Upd1.0.0.5/010_a.sql", "select 1 from dual;\n"},
    {"Upd1.0.0.5/A/B/x.sql", std::string(200000, 'x')},
    {"Upd1.0.0.5/empty.txt", ""},
    {"Upd1.0.0.5/data.bin", RandomBytes(70000, 1)},
    {"Оновлення/файл.sql", "текст"},
};

struct RoundTripCase {
  std::string label;
  std::string password;
  bool from_memory;
};

class ZipRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(ZipRoundTrip, ReadsBackEveryEntryWithItsFolderAndFileName) {
  TempFolder temp;
  std::string path = temp.File("a.zip");
  WriteArchive(path, kContent, GetParam().password);
  auto reader =
      GetParam().from_memory ? ZipReader::OpenMemory(ReadFile(path)) : ZipReader::OpenFile(path);
  reader->SetPassword(GetParam().password);

  struct Split {
    std::string folder, file_name;
  };
  const std::vector<Split> expected = {
      {"", "init.ini"},
      {"Upd1.0.0.5\\", ""},
      {"Upd1.0.0.5\\", "010_a.sql"},
      {"Upd1.0.0.5\\A\\B\\", "x.sql"},
      {"Upd1.0.0.5\\", "empty.txt"},
      {"Upd1.0.0.5\\", "data.bin"},
      {"Оновлення\\", "файл.sql"},
  };
  ASSERT_EQ(reader->Count(), kContent.size());
  for (size_t i = 0; i < kContent.size(); ++i) {
    const ZipEntry& entry = reader->Entry(i);
    SCOPED_TRACE(entry.name);
    EXPECT_EQ(entry.name, kContent[i].first);
    EXPECT_EQ(entry.folder, expected[i].folder);
    EXPECT_EQ(entry.file_name, expected[i].file_name);
    EXPECT_EQ(entry.size, kContent[i].second.size());
    bool is_file = !entry.file_name.empty();
    EXPECT_EQ(entry.encrypted, is_file && !GetParam().password.empty());
    EXPECT_EQ(reader->Extract(i), kContent[i].second);
  }
  std::string out = temp.File("out.bin");
  reader->ExtractToFile(5, out);
  EXPECT_EQ(ReadFile(out), kContent[5].second);
}

INSTANTIATE_TEST_SUITE_P(Archives, ZipRoundTrip,
                         ::testing::Values(RoundTripCase{"plain", "", false},
                                           RoundTripCase{"encrypted", "s3cr\xE9t\xFF", false},
                                           RoundTripCase{"encrypted_in_memory", "pw", true}),
                         [](const auto& test_info) { return test_info.param.label; });

// Every entry of an archive through ExtractEach, which reads encrypted entries side by side.
std::map<size_t, std::string> ExtractEachInto(const ZipReader& reader,
                                              const std::vector<size_t>& indices) {
  std::map<size_t, std::string> contents;
  std::set<size_t> finished;
  reader.ExtractEach(
      indices,
      [&](size_t index, std::string_view piece) {
        EXPECT_FALSE(finished.contains(index)) << "a piece after the end of entry " << index;
        contents[index].append(piece);
      },
      [&](size_t index) {
        EXPECT_TRUE(finished.insert(index).second) << index;
        contents[index];  // an empty entry ends without a piece
      });
  EXPECT_EQ(finished, std::set<size_t>(indices.begin(), indices.end()));
  return contents;
}

// Sizes around the 12-byte header and the 64 KiB read chunk, stored and deflated, random bytes
// (deflate keeps them as stored blocks) and text; plain and encrypted archives. Each entry must
// read back exactly, one by one and side by side, in archive order and in another order with a
// plain folder entry among them.
TEST(ZipReader, EveryReadPathGivesTheExactBytes) {
  struct Case {
    std::string name;
    std::string content;
    ZipWriter::Compression compression;
  };
  std::vector<Case> cases;
  for (size_t size : {0, 1, 11, 12, 13, 65535, 65536, 65537, 3 * 65536 + 7, 400000}) {
    const std::string text = ScriptText(static_cast<int>(size / 30 + 1)).substr(0, size);
    const std::string random = RandomBytes(size, static_cast<unsigned>(size));
    const std::string suffix = std::to_string(size);
    cases.push_back({"stored_random_" + suffix, random, ZipWriter::Compression::Store});
    cases.push_back({"stored_text_" + suffix, text, ZipWriter::Compression::Store});
    cases.push_back({"deflated_random_" + suffix, random, ZipWriter::Compression::Deflate});
    cases.push_back({"deflated_text_" + suffix, text, ZipWriter::Compression::Deflate});
  }
  for (const std::string password : {"", "pwé"}) {
    SCOPED_TRACE(password.empty() ? "plain" : "encrypted");
    TempFolder temp;
    const std::string path = temp.File("a.zip");
    {
      ZipWriter writer(path, ZipWriter::Mode::Create);
      writer.SetPassword(password);
      writer.AddDirectory("folder/");
      for (const Case& c : cases)
        writer.AddFile(c.name, temp.Write(c.name, c.content), c.compression);
      writer.Close();
    }
    auto reader = ZipReader::OpenFile(path);
    reader->SetPassword(password);
    ASSERT_EQ(reader->Count(), cases.size() + 1);
    std::vector<size_t> in_order;
    for (size_t i = 0; i < reader->Count(); ++i)
      in_order.push_back(i);
    // Longest first, then shortest: the entries side by side end at different rounds.
    std::vector<size_t> shuffled(in_order.rbegin(), in_order.rend());
    std::mt19937 generator(3);
    std::shuffle(shuffled.begin() + 1, shuffled.end(), generator);
    const std::map<size_t, std::string> together = ExtractEachInto(*reader, in_order);
    const std::map<size_t, std::string> other_order = ExtractEachInto(*reader, shuffled);
    for (size_t i = 0; i < cases.size(); ++i) {
      const size_t index = i + 1;
      SCOPED_TRACE(cases[i].name);
      ASSERT_EQ(reader->Entry(index).name, cases[i].name);
      EXPECT_EQ(reader->Entry(index).encrypted, !password.empty());
      EXPECT_EQ(reader->Extract(index), cases[i].content);
      EXPECT_EQ(together.at(index), cases[i].content);
      EXPECT_EQ(other_order.at(index), cases[i].content);
    }
    EXPECT_EQ(together.at(0), "");  // the folder entry
  }
}

// Whether reading entry `index` alone with `password` is refused for the password.
bool RefusesPassword(const std::string& archive, size_t index, const std::string& password) {
  auto reader = ZipReader::OpenFile(archive);
  reader->SetPassword(password);
  try {
    reader->Extract(index);
  } catch (const ZipError& error) {
    // Not "Пошкоджено … або пароль невірний": a wrong password that passed the check byte.
    return std::string_view(error.what()).starts_with("Невірний пароль");
  }
  return false;
}

// Writes the archive encrypted with "right" so that each wrong password is refused for every entry.
// The traditional encryption checks a password by one byte, which a wrong one matches once in 256
// archives (their headers are random): such an archive, whose entry would read as damage instead,
// is written again.
void WriteArchiveRefusing(const std::string& path, const ArchiveContent& content,
                          const std::vector<std::string>& wrong) {
  for (int attempt = 0; attempt < 20; ++attempt) {
    WriteArchive(path, content, "right");
    bool refused = true;
    for (size_t i = 0; i < content.size(); ++i) {
      for (const std::string& password : wrong)
        refused = refused && RefusesPassword(path, i, password);
    }
    if (refused)
      return;
  }
  ADD_FAILURE() << "every archive let a wrong password pass";
}

TEST(ZipReader, WrongOrMissingPasswordFailsClearlyAndNamesTheEntry) {
  TempFolder temp;
  std::string path = temp.File("a.zip");
  WriteArchiveRefusing(path, {{"Upd1.0.0.5/x.sql", std::string(5000, 'q')}}, {"wrong", "Right"});
  auto reader = ZipReader::OpenFile(path);
  for (std::string password : {"wrong", "Right", ""}) {
    SCOPED_TRACE(password);
    reader->SetPassword(password);
    try {
      reader->Extract(0);
      ADD_FAILURE() << "no error";
    } catch (const ZipError& error) {
      EXPECT_THAT(error.what(), HasSubstr("\"Upd1.0.0.5/x.sql\""));
      EXPECT_THAT(error.what(), HasSubstr("пароль"));
      EXPECT_THAT(error.what(), HasSubstr(path));
    }
  }
  // Read side by side, the same refusal, naming the entry that fails.
  WriteArchiveRefusing(
      temp.File("two.zip"),
      {{"a.sql", std::string(70000, 'a')}, {"Upd1.0.0.5/x.sql", std::string(5000, 'q')}},
      {"wrong"});
  auto two = ZipReader::OpenFile(temp.File("two.zip"));
  two->SetPassword("wrong");
  try {
    two->ExtractEach({1, 0}, [](size_t, std::string_view) {});
    ADD_FAILURE() << "no error";
  } catch (const ZipError& error) {
    EXPECT_THAT(error.what(), HasSubstr("\"Upd1.0.0.5/x.sql\""));
    EXPECT_THAT(error.what(), HasSubstr("пароль"));
  }
  std::remove(temp.File("two.zip").c_str());
  // A failed unpack to a file leaves neither the file nor a temporary one.
  reader->SetPassword("wrong");
  EXPECT_THROW(reader->ExtractToFile(0, temp.File("x.sql")), ZipError);
  EXPECT_EQ(FolderListing(temp.Path()), std::vector<std::string>{"a.zip"});
  reader->SetPassword("right");
  EXPECT_EQ(reader->Extract(0), std::string(5000, 'q'));
}

// Archives that another tool encrypted: Info-ZIP checks the password against the modification
// time and writes the CRC after the data; stored entries skip inflation.
TEST(ZipReader, ReadsEntriesThatInfoZipEncrypted) {
  struct Case {
    std::string label;
    std::vector<std::string> options;
  };
  const std::string text = ScriptText(4000);
  const std::string random = RandomBytes(300000, 3);
  for (const Case& c : {Case{"deflated", {}}, Case{"stored", {"-0"}}}) {
    SCOPED_TRACE(c.label);
    TempFolder temp;
    test::WriteFile(temp.File("a.sql"), text);
    test::WriteFile(temp.File("b.bin"), random);
    test::WriteFile(temp.File("c.txt"), "");
    std::string options;
    for (const std::string& option : c.options)
      options += " " + option;
    test::CommandResult zip =
        test::RunCommand("cd " + test::ShellQuoted(temp.Path()) + " && zip -q -D -P 'pa\xC4ss'" +
                         options + " x.zip a.sql b.bin c.txt 2>&1");
    ASSERT_EQ(zip.exit_code, 0) << zip.output;
    auto reader = ZipReader::OpenFile(temp.File("x.zip"));
    ASSERT_EQ(reader->Count(), 3u);
    reader->SetPassword("pa\xC4ss");
    EXPECT_EQ(reader->Extract(0), text);
    EXPECT_EQ(reader->Extract(1), random);
    EXPECT_EQ(reader->Extract(2), "");
    reader->SetPassword("pass");
    EXPECT_THROW(reader->Extract(1), ZipError);
  }
}

// Flips one byte inside the stored data of the only entry and reads it back.
struct DamageCase {
  std::string label;
  std::string content;
  std::string password;
  std::string detail;  // what libzip's part of the message must say, when it is certain
  ZipWriter::Compression compression = ZipWriter::Compression::Deflate;
};

class ZipDamage : public ::testing::TestWithParam<DamageCase> {};

TEST_P(ZipDamage, FlippedByteIsReportedAsDamage) {
  TempFolder temp;
  std::string path = temp.File("a.zip");
  {
    ZipWriter writer(path, ZipWriter::Mode::Create);
    writer.SetPassword(GetParam().password);
    writer.AddFile("x.bin", temp.Write("x.src", GetParam().content), GetParam().compression);
    writer.Close();
  }
  std::string bytes = ReadFile(path);
  // The entry's data follows the 30-byte local header, the name and the extra field; hit its
  // middle.
  auto u16 = [&bytes](size_t at) {
    return static_cast<size_t>(static_cast<unsigned char>(bytes[at]) |
                               static_cast<unsigned char>(bytes[at + 1]) << 8);
  };
  size_t at = 30 + u16(26) + u16(28) + ZipReader::OpenMemory(bytes)->Entry(0).compressed_size / 2;
  bytes[at] = static_cast<char>(bytes[at] ^ 0x10);
  auto reader = ZipReader::OpenMemory(bytes);
  reader->SetPassword(GetParam().password);
  const std::vector<std::function<void()>> reads = {
      [&] { reader->Extract(0); },
      [&] { reader->ExtractEach({0}, [](size_t, std::string_view) {}); },
  };
  for (const auto& read : reads) {
    try {
      read();
      ADD_FAILURE() << "damage not noticed";
    } catch (const ZipError& error) {
      EXPECT_THAT(error.what(), HasSubstr("Пошкоджено файл \"x.bin\""));
      if (!GetParam().detail.empty()) {
        EXPECT_THAT(error.what(), HasSubstr(GetParam().detail));
      }
      if (!GetParam().password.empty()) {
        EXPECT_THAT(error.what(), HasSubstr("пароль невірний"));
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Entries, ZipDamage,
    ::testing::Values(
        // Random bytes are kept as stored deflate blocks, so only the CRC can notice the flip.
        DamageCase{"stored_block_crc", RandomBytes(50000, 7), "", "CRC error"},
        DamageCase{"deflated_text", ScriptText(3000), "", ""},
        DamageCase{"encrypted", RandomBytes(50000, 8), "pw", ""},
        // Only the CRC, taken from the decryption's keys, can notice it.
        DamageCase{"encrypted_stored", RandomBytes(50000, 9), "pw", "CRC error",
                   ZipWriter::Compression::Store}),
    [](const auto& test_info) { return test_info.param.label; });

// A reader keeps what reading an encrypted entry needs for the entries after it. An entry that
// fails part way, read alone or beside others, leaves nothing of its state to them: the good
// entries still read exactly, in any order, through the same reader.
TEST(ZipReader, AnEntryThatFailsLeavesTheEntriesReadAfterItWhole) {
  TempFolder temp;
  const std::string path = temp.File("patch.zip");
  const std::map<std::string, std::string> good = {
      {"a.sql", ScriptText(4000)}, {"b.bin", RandomBytes(150000, 3)}, {"c.sql", ScriptText(20)}};
  {
    ZipWriter writer(path, ZipWriter::Mode::Create);
    writer.SetPassword("pw");
    for (const auto& [name, content] : good)
      writer.AddFile(name, temp.Write(name + ".src", content));
    writer.AddFile("damaged.sql", temp.Write("damaged.src", ScriptText(4000)));
    writer.Close();
  }
  test::CorruptEntry(path, "damaged.sql", 0.5);
  auto reader = ZipReader::OpenFile(path);
  reader->SetPassword("pw");
  const auto read_good = [&reader, &good](std::vector<size_t> order) {
    std::map<std::string, std::string> read;
    reader->ExtractEach(order, [&](size_t index, std::string_view piece) {
      read[reader->Entry(index).name].append(piece);
    });
    EXPECT_TRUE(read == good);
    for (size_t index : order)
      EXPECT_EQ(reader->Extract(index), good.at(reader->Entry(index).name));
  };
  EXPECT_THROW(reader->Extract(3), ZipError);
  read_good({0, 1, 2});
  EXPECT_THROW(reader->ExtractEach({0, 3, 1, 2}, [](size_t, std::string_view) {}), ZipError);
  read_good({2, 0, 1});
}

// A plain deflated entry (a BLOB or report archive's inner file) is inflated by libzip as one
// stream; bytes spoiled at the start of its data are invalid deflate data there. Every way of
// reading it says so in the words our own inflation uses for the same damage, naming the entry
// and the archive, never libzip's bare "Zlib error: ".
TEST(ZipReader, DeflateDataSpoiledAtItsStartIsCalledDamageOnEveryReadPath) {
  TempFolder temp;
  const std::string path = temp.File("blob.zip");
  {
    ZipWriter writer(path, ZipWriter::Mode::Create);
    writer.AddFile("data/a.sql", temp.Write("a.sql", ScriptText(3000)));
    writer.Close();
  }
  test::CorruptEntry(path, "data/a.sql", 0.0);
  const std::string damage = "Пошкоджено файл \"data/a.sql\"";
  const std::string detail = " (Compressed data invalid)";
  auto reader = ZipReader::OpenFile(path);
  auto in_memory = ZipReader::OpenMemory(ReadFile(path));
  auto named = ZipReader::OpenMemory(ReadFile(path), "UPD1.0.0.5\\blob.zip");
  struct Read {
    const char* label;
    std::function<void()> read;
    std::string message;
  };
  const std::string in_archive = damage + " архіву \"" + path + "\"" + detail;
  const std::vector<Read> reads = {
      {"Extract", [&] { reader->Extract(0); }, in_archive},
      {"ExtractTo", [&] { reader->ExtractTo(0, [](std::string_view) {}); }, in_archive},
      {"ExtractEach", [&] { reader->ExtractEach({0}, [](size_t, std::string_view) {}); },
       in_archive},
      {"ExtractToFile", [&] { reader->ExtractToFile(0, temp.File("a.out")); }, in_archive},
      {"in memory", [&] { in_memory->Extract(0); }, damage + detail},
      {"in memory, named", [&] { named->Extract(0); },
       damage + " архіву \"UPD1.0.0.5\\blob.zip\"" + detail},
  };
  for (const Read& r : reads) {
    SCOPED_TRACE(r.label);
    try {
      r.read();
      ADD_FAILURE() << "damage not noticed";
    } catch (const ZipError& error) {
      EXPECT_EQ(std::string(error.what()), r.message);
    }
  }
  EXPECT_FALSE(std::filesystem::exists(temp.File("a.out")));
}

TEST(ZipReader, ArchivesThatCannotBeOpenedNameTheFileAndTheReason) {
  TempFolder temp;
  std::string good = temp.File("good.zip");
  WriteArchive(good, {{"a.txt", "abc"}});
  std::string truncated = ReadFile(good);
  truncated.resize(truncated.size() - 10);
  struct Case {
    std::string file;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {temp.Write("text.zip", "just some text, no archive at all"), "Not a zip archive"},
      {temp.Write("truncated.zip", truncated), "Not a zip archive"},
      {temp.File("missing.zip"), "No such file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    try {
      ZipReader::OpenFile(c.file);
      ADD_FAILURE() << "opened";
    } catch (const ZipError& error) {
      EXPECT_EQ(std::string(error.what()),
                "Не вдалося відкрити архів \"" + c.file + "\" (" + c.reason + ")");
    }
  }
  // An archive in memory is named by what it came from, when the caller says.
  for (const std::string& label : {std::string(), std::string("UPD1.0.0.5\\blob.zip")}) {
    SCOPED_TRACE(label);
    try {
      ZipReader::OpenMemory(truncated, label);
      ADD_FAILURE() << "opened";
    } catch (const ZipError& error) {
      EXPECT_EQ(std::string(error.what()), "Не вдалося відкрити архів" +
                                               (label.empty() ? "" : " \"" + label + "\"") +
                                               " (Not a zip archive)");
    }
  }
}

// A second reader for another thread reads the same entries with the first one's password; a file
// that no longer holds the same entries is refused rather than read under the old indices.
TEST(ZipReader, OpenAgainReadsTheSameArchiveOrRefusesAChangedOne) {
  TempFolder temp;
  const std::string path = temp.File("a.zip");
  {
    ZipWriter writer(path, ZipWriter::Mode::Create);
    writer.SetPassword("pw");
    writer.AddBuffer("a.sql", "select 1;");
    writer.AddBuffer("b.sql", "select 2;");
    writer.Close();
  }
  auto first = ZipReader::OpenFile(path);
  first->SetPassword("pw");
  const std::unique_ptr<ZipReader> second = first->OpenAgain();
  EXPECT_EQ(second->Path(), path);
  EXPECT_EQ(second->Extract(1), "select 2;");

  const std::string changed = temp.File("changed.zip");
  WriteArchive(changed, {{"a.sql", "select 1;"}, {"b.sql", "select 22;"}});
  std::filesystem::rename(changed, path);
  try {
    first->OpenAgain();
    ADD_FAILURE() << "opened";
  } catch (const ZipError& error) {
    EXPECT_EQ(std::string(error.what()), "Архів \"" + path + "\" змінився під час читання");
  }
  EXPECT_THROW(ZipReader::OpenMemory(ReadFile(path))->OpenAgain(), Error);
}

TEST(ZipReader, UnsafeEntryNames) {
  struct Case {
    std::string name;
    bool unsafe;
  };
  const std::vector<Case> cases = {
      {"Upd1.0.0.5/x.sql", false},
      {"a/..b/c", false},
      {"a/b../c", false},
      {"...", false},
      {"a/./b", false},
      {"/etc/passwd", true},
      {"\\temp\\x", true},
      {"../x", true},
      {"..", true},
      {"a/../../x", true},
      {"a\\..\\x", true},
      {"a/b/..", true},
      {"a/..\\x", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ZipReader::IsUnsafeEntryName(c.name), c.unsafe) << c.name;
  }
}

TEST(ZipWriter, AppendKeepsTheEntriesAndRefusesADuplicateName) {
  TempFolder temp;
  std::string path = temp.File("log.zip");
  WriteArchive(path, {{"first.txt", "1"}});
  {
    ZipWriter writer(path, ZipWriter::Mode::Append);
    writer.AddBuffer("second.txt", "2");
    try {
      writer.AddBuffer("first.txt", "again");
      ADD_FAILURE() << "duplicate accepted";
    } catch (const ZipError& error) {
      EXPECT_EQ(std::string(error.what()), "Файл \"first.txt\" уже є в архіві \"" + path + "\"");
    }
    writer.Close();
  }
  auto reader = ZipReader::OpenFile(path);
  ASSERT_EQ(reader->Count(), 2u);
  EXPECT_EQ(reader->Extract(0), "1");
  EXPECT_EQ(reader->Extract(1), "2");
}

TEST(ZipWriter, AddFileReadsTheSourceAndRefusesAMissingOne) {
  TempFolder temp;
  std::string source = temp.Write("source.sql", "create table t(x int);");
  std::string path = temp.File("a.zip");
  ZipWriter writer(path, ZipWriter::Mode::Create);
  writer.AddFile("dir/source.sql", source);
  std::string missing = temp.File("missing.sql");
  try {
    writer.AddFile("missing.sql", missing);
    ADD_FAILURE() << "missing file accepted";
  } catch (const Error& error) {
    EXPECT_THAT(error.what(), HasSubstr("\"" + missing + "\""));
  }
  EXPECT_THROW(writer.AddFile("folder", temp.Path()), ZipError);
  writer.Close();
  auto reader = ZipReader::OpenFile(path);
  ASSERT_EQ(reader->Count(), 1u);
  EXPECT_EQ(reader->Extract(0), "create table t(x int);");
}

// Whatever goes wrong before Close completes, the file on disk stays as it was and no temporary
// file is left beside it.
// Pieces of every size (none, tiny, beyond libzip's read buffer) make one entry, which our reader
// and Info-ZIP's read back as the pieces joined; a source without pieces makes an empty entry.
TEST(ZipWriter, AddPiecesWritesThePiecesJoined) {
  TempFolder temp;
  std::vector<std::string> pieces;
  for (int i = 0; i < 5000; ++i)
    pieces.push_back(i % 7 == 0 ? "" : ScriptText(i % 13));
  pieces.push_back(RandomBytes(200000, 4));
  pieces.push_back("the end\r\n");
  std::string joined;
  for (const std::string& piece : pieces)
    joined += piece;
  const std::string path = temp.File("a.zip");
  ZipWriter writer(path, ZipWriter::Mode::Create);
  writer.AddPieces("log.txt", [&pieces](size_t index, std::string_view& piece) {
    if (index >= pieces.size())
      return false;
    piece = pieces[index];
    return true;
  });
  writer.AddPieces("empty.txt", [](size_t, std::string_view&) { return false; });
  writer.Close();

  auto reader = ZipReader::OpenFile(path);
  ASSERT_EQ(reader->Count(), 2u);
  EXPECT_EQ(reader->Entry(0).size, joined.size());
  EXPECT_EQ(reader->Extract(0), joined);
  EXPECT_EQ(reader->Extract(1), "");
  test::CommandResult unzip = test::RunCommand("unzip -p " + test::ShellQuoted(path) + " log.txt");
  EXPECT_EQ(unzip.exit_code, 0);
  EXPECT_TRUE(unzip.output == joined) << unzip.output.size() << " bytes, not " << joined.size();
}

TEST(ZipWriter, NothingIsLeftBehindWhenCloseIsNotReached) {
  TempFolder temp;
  std::string path = temp.File("a.zip");
  WriteArchive(path, {{"old.txt", "old"}});
  const std::string old_bytes = ReadFile(path);
  const std::string big = RandomBytes(3 << 20, 3);

  struct Case {
    std::string label;
    std::function<void(ZipWriter&)> finish;
  };
  const std::vector<Case> cases = {
      {"destroyed_without_close", [](ZipWriter&) {}},
      {"pieces_throw",
       [](ZipWriter& w) {
         w.AddPieces("c.log", [](size_t index, std::string_view& piece) {
           if (index == 3)
             throw std::runtime_error("no more");
           piece = "line\r\n";
           return true;
         });
         EXPECT_THROW(w.Close(), std::runtime_error);
       }},
      {"cancelled",
       [](ZipWriter& w) {
         EXPECT_THROW(w.Close([](double done) { return done < 0.5; }), ZipError);
       }},
      {"progress_callback_throws",
       [](ZipWriter& w) {
         EXPECT_THROW(w.Close([](double done) -> bool {
           if (done > 0.2)
             throw std::runtime_error("stop");
           return true;
         }),
                      std::runtime_error);
       }},
  };
  for (auto mode : {ZipWriter::Mode::Create, ZipWriter::Mode::Append}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.label);
      {
        ZipWriter writer(path, mode);
        writer.AddBuffer("a.bin", big);
        writer.AddBuffer("b.bin", big);
        c.finish(writer);
      }
      EXPECT_EQ(ReadFile(path), old_bytes);
      EXPECT_EQ(FolderListing(temp.Path()), std::vector<std::string>{"a.zip"});
    }
  }
  {
    ZipWriter writer(temp.File("new.zip"), ZipWriter::Mode::Create);
    writer.AddBuffer("a.txt", "a");
  }
  EXPECT_FALSE(std::filesystem::exists(temp.File("new.zip")));
}

TEST(ZipWriter, CloseReportsProgressUpToTheEnd) {
  TempFolder temp;
  ZipWriter writer(temp.File("a.zip"), ZipWriter::Mode::Create);
  writer.AddBuffer("a.bin", RandomBytes(1 << 20, 4));
  std::vector<double> seen;
  writer.Close([&seen](double done) {
    seen.push_back(done);
    return true;
  });
  ASSERT_FALSE(seen.empty());
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_DOUBLE_EQ(seen.back(), 1.0);
  EXPECT_EQ(ZipReader::OpenFile(temp.File("a.zip"))->Count(), 1u);
}

TEST(ZipWriter, AnArchiveWithoutEntriesIsAValidEmptyArchive) {
  TempFolder temp;
  std::string path = temp.File("empty.zip");
  WriteArchive(path, {{"x.txt", "x"}});
  ZipWriter(path, ZipWriter::Mode::Create).Close();
  EXPECT_EQ(ZipReader::OpenFile(path)->Count(), 0u);
}

}  // namespace
}  // namespace korvex
