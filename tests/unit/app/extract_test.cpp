#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../../support/random_bytes.h"
#include "package/patch_packer.h"
#include "patch_fixture.h"
#include "platform/password.h"
#include "platform/payload.h"

namespace korvex::test {
namespace {

namespace fs = std::filesystem;

class ExtractTest : public ::testing::Test {
 protected:
  // Runs the installer with a private TEMP, which must be empty again afterwards: the parameter
  // file holds the schema password.
  ProgramResult Extract(const std::string& installer, std::vector<std::string> args) {
    fs::create_directories(private_temp_);
    args.insert(args.begin(), installer);
    ProgramResult result = RunProgram(args, {{"TEMP", private_temp_}});
    EXPECT_TRUE(fs::is_empty(private_temp_)) << "a temporary file stayed behind";
    return result;
  }

  // An installer of the patch sources, with a BLOB item of that many random bytes unless 0.
  std::string PackWithBlob(size_t blob_bytes) {
    if (blob_bytes > 0)
      temp_.Write("patch/Upd1.0.0.1/030_data.bfb", RandomBytes(blob_bytes, 5));
    std::string installer = temp_.File("installer");
    ProgramResult packed =
        RunPack({"--patch", sources_.folder, "--params", sources_.params, "--output", installer});
    EXPECT_EQ(packed.status, 0) << packed.err;
    return installer;
  }

  TempFolder temp_;
  PatchSources sources_ = WritePatchSources(temp_);
  std::string private_temp_ = temp_.File("private-temp");
};

const std::vector<std::string> kCaption = {"Видубуток файлу апдейту ", "", "Оновлення 1.0.0.1",
                                           "Друга лінія", ""};

TEST_F(ExtractTest, PackedFolderComesOutAsTheEncryptedArchive) {
  std::string installer = temp_.File("installer");
  ProgramResult packed = RunPack({"--patch", sources_.folder, "--params", sources_.params,
                                  "--output", installer, "--product-name", "Korvex Демо",
                                  "--file-version", "1.2.3.4", "--company-name", "Лумера"});
  ASSERT_EQ(packed.status, 0) << packed.err;

  std::string out = temp_.File("p.pdt");
  ProgramResult result = Extract(installer, {"-extract", out});
  EXPECT_EQ(result.status, 0) << result.err;
  std::vector<std::string> expected = {"Korvex Демо [Версія 1.2.3.4]", "Лумера", ""};
  expected.insert(expected.end(), kCaption.begin(), kCaption.end());
  expected.push_back("Патч збережено в файл" + out);
  EXPECT_EQ(Lines(result.out), ConsoleForm(expected));
  EXPECT_EQ(result.err, "");

  EXPECT_EQ(ReadFile(out), Payload::OfFile(installer).Read(kPatchBlock));
  EXPECT_EQ(ListedEntries(out), sources_.entries);
  EXPECT_NE(RunProgram({"unzip", "-P", "wrong", "-t", out}).status, 0);
  ProgramResult tested = RunProgram({"unzip", "-P", ArchivePassword(kPackagePassword), "-t", out});
  EXPECT_EQ(tested.status, 0) << tested.out << tested.err;
}

TEST_F(ExtractTest, ReadyArchiveComesOutByteForByte) {
  std::string archive = temp_.File("ready.zip");
  PackPatchFolder(sources_.folder, archive, ArchivePassword(kPackagePassword));
  std::string installer = temp_.File("bin/installer");
  fs::create_directories(temp_.File("bin"));
  ASSERT_EQ(
      RunPack({"--patch", archive, "--params", sources_.params, "--output", installer}).status, 0);

  std::string default_target = fs::canonical(temp_.File("bin")).string() + "/patch.pdt";
  struct Case {
    std::string label;
    std::vector<std::string> args;
    std::string target;
  };
  const std::vector<Case> cases = {
      {"named file", {"-extract", temp_.File("out.pdt")}, temp_.File("out.pdt")},
      {"without a name: patch.pdt beside the installer", {"-extract"}, default_target},
  };
  for (const Case& c : cases) {
    ProgramResult result = Extract(installer, c.args);
    EXPECT_EQ(result.status, 0) << c.label << ": " << result.err;
    std::vector<std::string> expected = {""};  // no version information: the empty line alone
    expected.insert(expected.end(), kCaption.begin(), kCaption.end());
    expected.push_back("Патч збережено в файл" + c.target);
    EXPECT_EQ(Lines(result.out), ConsoleForm(expected)) << c.label;
    EXPECT_EQ(ReadFile(c.target), ReadFile(archive)) << c.label;
  }
}

TEST_F(ExtractTest, TargetThatCannotBeCreatedEndsWithItsError) {
  const std::string installer = PackWithBlob(0);
  std::string out = temp_.File("absent-folder/p.pdt");
  ProgramResult result = Extract(installer, {"-extract", out});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(Lines(result.out).size(), 1 + kCaption.size()) << result.out;
  EXPECT_NE(result.err, "");
  EXPECT_FALSE(fs::exists(out));
}

// A signal while the archive is written ends the command in order: status 255, the signal named,
// the parameters' temporary file gone, and the archive given up at the next chunk. The archive goes
// into a FIFO that the test reads, so the signal comes while the copy waits on the test.
TEST_F(ExtractTest, ASignalWhileTheArchiveIsWrittenEndsTheCommandInOrder) {
  const std::string installer = PackWithBlob(8 << 20);
  const uint64_t archive_size = Payload::OfFile(installer).Read(kPatchBlock).size();
  const std::string fifo = temp_.File("p.pdt");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directories(private_temp_);
  StartedProgram program({installer, "-extract", fifo}, {{"TEMP", private_temp_}});
  const int reader = open(fifo.c_str(), O_RDONLY);  // until the installer opens it to write
  ASSERT_GE(reader, 0);
  char buffer[65536];
  uint64_t received = 0;
  for (ssize_t got = read(reader, buffer, sizeof buffer); got > 0;
       got = read(reader, buffer, sizeof buffer)) {
    if (received == 0)
      kill(program.Pid(), SIGINT);
    received += static_cast<uint64_t>(got);
  }
  close(reader);
  ProgramResult result = program.Wait();

  EXPECT_EQ(result.status, 255) << result.out << result.err;
  EXPECT_NE(result.err.find(ConsoleForm("Операцію перервано сигналом SIGINT")), std::string::npos)
      << result.err;
  EXPECT_EQ(result.out.find(ConsoleForm("Патч збережено")), std::string::npos) << result.out;
  EXPECT_LT(received, archive_size);
  EXPECT_TRUE(fs::is_empty(private_temp_)) << "a temporary file stayed behind";
}

// The disk fills up while the archive is written: the error names the user's file, which is not
// made, and nothing is left beside it.
TEST_F(ExtractTest, AFullDiskEndsWithItsErrorAndLeavesNoFile) {
  const std::string installer = PackWithBlob(1 << 20);
  const std::string target_folder = temp_.File("target");
  fs::create_directories(target_folder);
  const std::string out = target_folder + "/p.pdt";
  // 100 KB per file: the parameters fit, the archive does not.
  ProgramResult result = Extract(
      "/bin/bash", {"-c", "ulimit -f 100 && exec \"$0\" \"$@\"", installer, "-extract", out});
  EXPECT_EQ(result.status, 1) << result.out << result.err;
  EXPECT_NE(result.err.find(ConsoleForm("Помилка запису у файл \"" + out + "\"")),
            std::string::npos)
      << result.err;
  EXPECT_TRUE(fs::is_empty(target_folder));
}

}  // namespace
}  // namespace korvex::test
