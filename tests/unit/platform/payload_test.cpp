/*
 * Builds installers with `WriteInstaller` from a base file and block files in a temporary folder,
 * then reads them back through `Payload`. The result is laid out as the executable, the blocks
 * back to back, a directory and a trailer at the very end. Later tests overwrite trailer or
 * directory fields, or cut the file short, and expect one fixed error message. The fixture creates
 * the source files anew for each test, so tests do not depend on each other.
 */
#include "platform/payload.h"

#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "../../support/temp_folder.h"
#include "platform/errors.h"
#include "platform/process.h"

namespace korvex {
namespace {

// Turns the outcome of an action into text that can be compared. An action that throws nothing
// yields `(no error)`, so a missing error shows up as a plain mismatch; exceptions other than
// `Error` pass through to the test framework.
std::string MessageOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const Error& error) {
    return error.what();
  }
  return "(no error)";
}

// Keeps the permission bits along with set-user, set-group and sticky, and drops the file type, so
// the result compares directly with values such as 0755.
mode_t ModeOf(const std::string& path) {
  struct stat info;
  EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// A small base "executable" and three blocks, one larger than the copy buffer.
class PayloadTest : public ::testing::Test {
 protected:
  PayloadTest() {
    // 1000 filler bytes and the three letters make 1003 bytes, the executable size that the tests
    // below expect.
    base_ = folder_.Write("base", std::string(1000, '\x7F') + "ELF");
    patch_bytes_.reserve(3 << 20);
    // The pattern repeats only after 251 bytes. As 251 is an odd prime, a copy that loses, repeats
    // or shifts a chunk of a power-of-two size cannot match the original.
    for (int i = 0; i < (3 << 20); ++i)
      patch_bytes_ += static_cast<char>(i * 7 % 251);
    patch_ = folder_.Write("patch.zip", patch_bytes_);
    params_ = folder_.Write("params.ini", "[Form]\r\nProgName=Korvex\r\n");
    empty_ = folder_.Write("empty", "");
  }

  std::string Build(const std::string& base, const std::vector<PayloadSource>& blocks) {
    // The counter gives each result a name of its own, so an installer built earlier can be the
    // base of a later one without being overwritten.
    std::string output = folder_.File("installer-" + std::to_string(++built_));
    WriteInstaller(base, output, blocks);
    return output;
  }
  std::string BuildStandard() {
    return Build(base_, {{"Patch", patch_}, {"PatchParams", params_}, {"Empty", empty_}});
  }

  test::TempFolder folder_;
  std::string base_, patch_bytes_, patch_, params_, empty_;
  int built_ = 0;
};

TEST_F(PayloadTest, BlocksReadBackByNameInAnyCase) {
  std::string installer = BuildStandard();
  Payload payload = Payload::OfFile(installer);

  EXPECT_FALSE(payload.Empty());
  EXPECT_EQ(payload.ExecutableSize(), 1003u);
  ASSERT_EQ(payload.Blocks().size(), 3u);
  EXPECT_EQ(payload.Blocks()[0].name, "Patch");
  EXPECT_EQ(payload.Blocks()[1].name, "PatchParams");
  EXPECT_EQ(payload.Read("patch"), patch_bytes_);
  EXPECT_EQ(payload.Read("PATCHPARAMS"), "[Form]\r\nProgName=Korvex\r\n");
  EXPECT_EQ(payload.Read("Empty"), "");
  EXPECT_TRUE(payload.Has("pAtCh"));
  EXPECT_FALSE(payload.Has("PatchVerifier"));
  // The base has to come through byte for byte at the front, with everything else appended after
  // it.
  EXPECT_EQ(test::ReadFile(installer).substr(0, 1003), test::ReadFile(base_));
  EXPECT_EQ(ModeOf(installer), 0755u);
}

TEST_F(PayloadTest, ExtractToWritesAPrivateCopyReplacingAnOldFile) {
  Payload payload = Payload::OfFile(BuildStandard());
  std::string target = folder_.Write("out/patch.pdt", "old content that is longer than nothing");

  payload.ExtractTo("Patch", target);
  EXPECT_EQ(test::ReadFile(target), patch_bytes_);
  // Only the owner may read or write the extracted copy.
  EXPECT_EQ(ModeOf(target), 0600u);
}

TEST_F(PayloadTest, ABaseThatCarriesAPayloadIsStrippedFirst) {
  std::string first = BuildStandard();
  std::string second = Build(first, {{"PatchVerifier", params_}});
  Payload payload = Payload::OfFile(second);

  EXPECT_EQ(payload.ExecutableSize(), 1003u);
  ASSERT_EQ(payload.Blocks().size(), 1u);
  EXPECT_EQ(payload.Read("PatchVerifier"), test::ReadFile(params_));
  EXPECT_FALSE(payload.Has("Patch"));
  // Equal length with an installer built straight from the plain base shows that none of the
  // earlier payload, over 3 MB, was carried along as dead bytes.
  EXPECT_EQ(std::filesystem::file_size(second),
            std::filesystem::file_size(Build(base_, {{"PatchVerifier", params_}})));
}

TEST_F(PayloadTest, AnExecutableWithoutPayloadHoldsNoBlocks) {
  Payload payload = Payload::OfFile(base_);
  EXPECT_TRUE(payload.Empty());
  EXPECT_EQ(payload.ExecutableSize(), 1003u);
  // A file with no payload at all gives the same message whichever block is asked for. One check
  // spells the text out and the other uses the constant, so together they also fix the constant's
  // wording.
  EXPECT_EQ(MessageOf([&] { payload.Read("Patch"); }),
            "Цей файл програми не містить вбудованого патчу.");
  EXPECT_EQ(MessageOf([&] { payload.Read("PatchParams"); }), std::string(kNoPayloadMessage));
}

TEST_F(PayloadTest, AMissingBlockIsNamed) {
  Payload payload = Payload::OfFile(Build(base_, {{"PatchParams", params_}}));
  // Here a payload exists but lacks the block, so the message names it; a missing `Patch` gets an
  // extra clause that other blocks do not.
  EXPECT_EQ(MessageOf([&] { payload.Read("Patch"); }),
            "Файл програми не містить блоку \"Patch\": патч не вбудовано.");
  EXPECT_EQ(MessageOf([&] { payload.ExtractTo("PatchVerifier", folder_.File("uh.so")); }),
            "Файл програми не містить блоку \"PatchVerifier\".");
  // The block has to be looked up before the target is created, or a failed extraction would leave
  // an empty file.
  EXPECT_FALSE(std::filesystem::exists(folder_.File("uh.so")));
}

TEST_F(PayloadTest, TheRunningTestProgramCarriesNoPatch) {
  EXPECT_TRUE(Payload::OfSelf().Empty());
  std::string target = folder_.File("patch.pdt");
  EXPECT_EQ(MessageOf([&] { ExtractResource(kPatchBlock, target); }),
            std::string(kNoPayloadMessage));
  EXPECT_FALSE(std::filesystem::exists(target));
}

TEST_F(PayloadTest, ARealExecutableStillRunsWithItsPayload) {
  // The system loader takes what it needs from the ELF headers and ignores bytes appended behind
  // the image. The run also proves that the result was made executable.
  std::string installer = Build("/bin/true", {{"Patch", patch_}});
  EXPECT_EQ(RunAndWait(std::vector<std::string>{installer}), 0);
  EXPECT_EQ(Payload::OfFile(installer).Read("Patch"), patch_bytes_);
}

// The trailer's fields, counted back from the end of the file.
constexpr size_t kPayloadOffsetAt = 32, kDirectoryOffsetAt = 24, kCountAt = 16, kFormatAt = 12;

// Overwrites `width` bytes starting `from_end` bytes before the end, lowest byte first. With 12, 2
// and 4 the bytes 02 00 00 00 land at positions size-12 to size-9. `width` must not exceed
// `from_end`, or the write would pass the end of the string.
void PutLittleEndian(std::string& bytes, size_t from_end, uint64_t value, int width) {
  for (int i = 0; i < width; ++i) {
    bytes[bytes.size() - from_end + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  }
}

TEST_F(PayloadTest, ADamagedTrailerOrDirectoryIsAnError) {
  std::string good = test::ReadFile(Build(base_, {{"Patch", patch_}, {"PatchParams", params_}}));
  uint64_t size = good.size();
  // The directory starts where the last block ends: 1003 + 3145728 + 25 = 3146756.
  uint64_t directory_offset = 1003 + patch_bytes_.size() + test::ReadFile(params_).size();
  struct Case {
    const char* label;
    std::function<void(std::string&)> damage;
  };
  const Case cases[] = {
      {"unknown format", [](std::string& b) { PutLittleEndian(b, kFormatAt, 2, 4); }},
      {"directory beyond the end",
       [&](std::string& b) { PutLittleEndian(b, kDirectoryOffsetAt, size + 10, 8); }},
      {"payload after the directory",
       [&](std::string& b) { PutLittleEndian(b, kPayloadOffsetAt, directory_offset + 1, 8); }},
      {"one block more than listed", [](std::string& b) { PutLittleEndian(b, kCountAt, 3, 4); }},
      {"one block less than listed", [](std::string& b) { PutLittleEndian(b, kCountAt, 1, 4); }},
      {"a block reaching into the directory",
       [&](std::string& b) {
         // Entries are a u16 length, the name, u64 offset, u64 size; the last block's size + 1.
         size_t size_at = directory_offset + (2 + 5 + 16) + 2 + 11 + 8;
         // The position is 44 bytes into the directory: 23 for the whole `Patch` entry, then 2 +
         // 11 + 8 to pass the length, name and offset of `PatchParams`. Raising the low byte from
         // 25 to 26 makes that block overlap the directory by one byte.
         b[size_at] = static_cast<char>(b[size_at] + 1);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Each row damages a fresh copy, so faults do not add up.
    std::string damaged = good;
    c.damage(damaged);
    std::string path = folder_.Write("damaged", damaged);
    EXPECT_EQ(MessageOf([&] { Payload::OfFile(path); }),
              "Вбудовані блоки файлу \"" + path + "\" пошкоджено.");
  }
}

// A download broken off anywhere after the executable's first bytes loses the trailer: what is
// left must be called damaged, never taken for an executable that carries no patch.
TEST_F(PayloadTest, AnInstallerCutShortIsDamagedNotWithoutPayload) {
  // A real program is needed because its ELF headers describe its image; the fixture's base does
  // not begin with the ELF magic.
  const std::string executable = "/bin/true";
  const std::string good =
      test::ReadFile(Build(executable, {{"Patch", patch_}, {"PatchParams", params_}}));
  const uint64_t image = std::filesystem::file_size(executable);
  const uint64_t directory = image + patch_bytes_.size() + test::ReadFile(params_).size();
  struct Case {
    const char* label;
    uint64_t kept;
  };
  // The cuts run from one byte short of the image to one byte short of the complete file, with at
  // least one in every region between.
  const Case cases[] = {
      {"inside the executable's own image", image - 1},
      {"right after the image", image + 1},
      {"inside the patch block", image + patch_bytes_.size() / 2},
      {"inside the parameters block", image + patch_bytes_.size() + 3},
      {"inside the directory", directory + 5},
      {"inside the trailer", good.size() - 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::string path = folder_.Write("cut", good.substr(0, c.kept));
    EXPECT_EQ(MessageOf([&] { Payload::OfFile(path); }),
              "Вбудовані блоки файлу \"" + path + "\" пошкоджено.");
  }
  // The counterpart to the rows above: the same executable, whole and with nothing appended, must
  // not be called damaged.
  EXPECT_TRUE(Payload::OfFile(executable).Empty());
  EXPECT_EQ(Payload::OfFile(executable).ExecutableSize(), image);
}

TEST_F(PayloadTest, AFailedWriteLeavesNothingBehind) {
  std::string output = folder_.File("installer");
  struct Case {
    const char* label;
    std::vector<PayloadSource> blocks;
    std::string base;
  };
  // In the first row a good block comes before the absent one, so the failure may strike when
  // output has already been written. `Patch` and `PATCH` collide because blocks are looked up
  // without regard to case.
  const Case cases[] = {
      {"missing source", {{"Patch", patch_}, {"PatchParams", folder_.File("absent.ini")}}, base_},
      {"same name twice", {{"Patch", patch_}, {"PATCH", params_}}, base_},
      {"empty name", {{"", patch_}}, base_},
      {"missing base", {{"Patch", patch_}}, folder_.File("absent")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_THROW(WriteInstaller(c.base, output, c.blocks), Error);
    // Looks for the output's name anywhere in a file name, so a leftover temporary file named
    // after the output would be caught as well.
    for (const auto& entry : std::filesystem::directory_iterator(folder_.Path())) {
      EXPECT_EQ(entry.path().filename().string().find("installer"), std::string::npos)
          << entry.path();
    }
  }
}

TEST_F(PayloadTest, AnUnreadableFileIsAnError) {
  EXPECT_THROW(Payload::OfFile(folder_.File("absent")), Error);
}

}  // namespace
}  // namespace korvex
