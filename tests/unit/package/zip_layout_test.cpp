#include "package/zip_layout.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>

#include "../../support/random_bytes.h"
#include "../../support/temp_folder.h"
#include "archive_fixture.h"
#include "package/zip_archive.h"

namespace korvex {
namespace {

using test::ReadFile;
using test::RunCommand;
using test::TempFolder;

ReadAt Over(const std::string& bytes) {
  return [&bytes](uint64_t offset, void* out, std::size_t size) {
    if (offset > bytes.size() || size > bytes.size() - offset)
      return false;
    std::memcpy(out, bytes.data() + offset, size);
    return true;
  };
}

std::optional<std::vector<ZipLayoutEntry>> LayoutOf(const std::string& bytes) {
  return ReadZipLayout(Over(bytes), bytes.size());
}

// Two files, stored (zip -0) so that an entry's stored bytes are its content, in the forms
// Info-ZIP writes: plain, with an archive comment, as ZIP64, and streamed (sizes in data
// descriptors after the data).
class ZipLayoutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_.Write("a.bin", test::RandomBytes(70000, 3));
    folder_.Write("b.txt", "текст");
  }
  std::string Made(const std::string& name, const std::string& command) {
    test::CommandResult made = RunCommand("cd '" + folder_.Path() + "' && " + command);
    EXPECT_EQ(made.exit_code, 0) << command << "\n" << made.output;
    return ReadFile(folder_.File(name));
  }
  TempFolder folder_;
};

TEST_F(ZipLayoutTest, FindsEachEntrysStoredBytesInInfoZipsForms) {
  const struct {
    const char* label;
    const char* command;
  } cases[] = {
      {"plain", "zip -q -0 out.zip a.bin b.txt"},
      {"comment", "zip -q -0 out.zip a.bin b.txt && echo 'a comment' | zip -q -z out.zip"},
      {"zip64", "zip -q -0 -fz out.zip a.bin b.txt"},
      {"streamed", "zip -q -0 - a.bin b.txt | cat > out.zip"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::filesystem::remove(folder_.File("out.zip"));
    const std::string archive = Made("out.zip", c.command);
    std::optional<std::vector<ZipLayoutEntry>> layout = LayoutOf(archive);
    ASSERT_TRUE(layout);
    ASSERT_EQ(layout->size(), 2u);
    for (const ZipLayoutEntry& entry : *layout) {
      SCOPED_TRACE(entry.name);
      const std::string content = ReadFile(folder_.File(entry.name));
      ASSERT_EQ(entry.compressed_size, content.size());
      EXPECT_TRUE(archive.compare(entry.data_offset, content.size(), content) == 0);
    }
    EXPECT_EQ((*layout)[0].name, "a.bin");
    EXPECT_EQ((*layout)[1].name, "b.txt");
  }
}

// The reader takes an encrypted entry's stored bytes straight from the layout: each form comes out
// whole, stored or deflated.
TEST_F(ZipLayoutTest, TheReaderDecryptsEachFormFromItsLayout) {
  const char* forms[] = {"", "-z", "-fz", "streamed"};
  for (const char* method : {"-0", "-6"}) {
    for (const std::string form : forms) {
      SCOPED_TRACE(std::string(method) + " " + form);
      std::filesystem::remove(folder_.File("out.zip"));
      const std::string options = std::string("-q -P secret ") + method;
      const std::string command =
          form == "streamed" ? "zip " + options + " - a.bin b.txt | cat > out.zip"
          : form == "-z"
              ? "zip " + options + " out.zip a.bin b.txt && echo note | zip -q -z out.zip"
              : "zip " + options + " " + form + " out.zip a.bin b.txt";
      Made("out.zip", command);
      auto reader = ZipReader::OpenFile(folder_.File("out.zip"));
      reader->SetPassword("secret");
      ASSERT_EQ(reader->Count(), 2u);
      for (size_t i = 0; i < reader->Count(); ++i)
        EXPECT_EQ(reader->Extract(i), ReadFile(folder_.File(reader->Entry(i).name)));
    }
  }
}

// The directory says the second entry is shorter than an encrypted entry's header: it is damage,
// said as libzip says it, and the bytes that follow it are not read as the rest of its header.
TEST_F(ZipLayoutTest, AnEncryptedEntryShorterThanItsHeaderIsDamaged) {
  std::string archive = Made("out.zip", "zip -q -0 -P secret out.zip a.bin b.txt");
  const size_t second = archive.find("PK\x01\x02", archive.find("PK\x01\x02") + 4);
  ASSERT_NE(second, std::string::npos);
  archive.replace(second + 20, 4, std::string("\x05\0\0\0", 4));
  ASSERT_TRUE(LayoutOf(archive));
  auto reader = ZipReader::OpenMemory(archive, "out.zip");
  reader->SetPassword("secret");
  EXPECT_EQ(reader->Extract(0), ReadFile(folder_.File("a.bin")));
  try {
    reader->Extract(1);
    ADD_FAILURE() << "a five-byte encrypted entry was read";
  } catch (const ZipError& error) {
    // As libzip reads it: the entry ends before its header does.
    EXPECT_EQ(std::string(error.what()),
              "Пошкоджено файл \"b.txt\" архіву \"out.zip\" або пароль невірний (Premature end of "
              "file)");
  }
}

// The reader then goes through libzip, which says what is wrong; the layout never guesses.
TEST_F(ZipLayoutTest, AnArchiveThatDoesNotReadPlainlyHasNoLayout) {
  const std::string archive = Made("out.zip", "zip -q -0 out.zip a.bin b.txt");
  ASSERT_TRUE(LayoutOf(archive));
  const size_t end = archive.rfind("PK\x05\x06");
  const size_t directory = archive.find("PK\x01\x02");
  ASSERT_NE(end, std::string::npos);
  ASSERT_NE(directory, std::string::npos);
  const struct {
    const char* label;
    std::function<void(std::string&)> damage;
  } cases[] = {
      {"empty", [](std::string& bytes) { bytes.clear(); }},
      {"no archive", [](std::string& bytes) { bytes = "hello"; }},
      {"a byte short", [](std::string& bytes) { bytes.pop_back(); }},
      {"local name differs", [](std::string& bytes) { bytes[30] = 'x'; }},
      {"local signature", [](std::string& bytes) { bytes[0] = 'X'; }},
      {"directory record", [directory](std::string& bytes) { bytes[directory + 2] = 9; }},
      {"directory past the end", [end](std::string& bytes) { bytes[end + 19] = '\x7f'; }},
      {"more entries than records", [end](std::string& bytes) { bytes[end + 10] = 3; }},
      {"spanned", [end](std::string& bytes) { bytes[end + 4] = 1; }},
      {"data past the end", [directory](std::string& bytes) { bytes[directory + 23] = '\x7f'; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::string damaged = archive;
    c.damage(damaged);
    EXPECT_FALSE(LayoutOf(damaged));
  }
}

}  // namespace
}  // namespace korvex
