// Unattended runs of installers that cannot deliver their patch: a file cut short as by a broken
// download, a patch archive damaged inside the installer, a work folder that cannot be made or
// filled. Each ends with a clear message and 255, runs no statement of what it could not read,
// reports nothing as installed and leaves no work folder behind.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>

#include "../support/archive_damage.h"
#include "../support/random_bytes.h"
#include "e2e_installer.h"
#include "platform/payload.h"

namespace korvex::test {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using Json = nlohmann::json;

// What a run that never reached the database leaves: its status, the message on stderr, no log,
// a failed LOG.json with that message, the product untouched and no work folder.
void ExpectNothingInstalled(ProductSetup& product, const ProgramResult& run, const std::string& log,
                            const std::string& message) {
  EXPECT_EQ(run.status, kFailedStatus) << run.out << run.err;
  EXPECT_THAT(run.err, HasSubstr(ConsoleForm(message))) << run.out;
  EXPECT_FALSE(std::filesystem::exists(log));
  ASSERT_TRUE(std::filesystem::exists(log + ".json"));
  Json result = Json::parse(ReadFile(log + ".json"));
  EXPECT_EQ(result["outcome"], "failed");
  EXPECT_EQ(result["exit_status"], kFailedStatus);
  EXPECT_THAT(result["message"].get<std::string>(), HasSubstr(message));
  EXPECT_EQ(product.Setting("PROGRAM_VERSION_ORVA"), "1.0.0.4");
  EXPECT_FALSE(product.HasTable("e2e_customer"));
  EXPECT_THAT(product.TemporaryLeftovers(), IsEmpty());
}

TEST(ExecutePayloadFaultTest, AnInstallerCutShortSaysItIsDamagedAndRunsNothing) {
  ProductSetup product("1.0.0.4");
  const std::string installer = product.BuildInstaller("e2e_two_folders");
  const std::string whole = ReadFile(installer);
  const Payload payload = Payload::OfFile(installer);
  ASSERT_FALSE(payload.Empty());
  const PayloadBlock& patch = payload.Blocks().front();
  struct Case {
    const char* label;
    uint64_t kept;
  };
  for (const Case& c : {Case{"inside the patch archive", patch.offset + patch.size / 2},
                        Case{"inside the trailer", whole.size() - 10}}) {
    SCOPED_TRACE(c.label);
    const std::string cut = product.Folder().File("cut-installer");
    WriteFile(cut, whole.substr(0, c.kept));
    std::filesystem::permissions(cut, std::filesystem::perms::owner_all);
    const std::string damaged = "Вбудовані блоки файлу \"" + cut + "\" пошкоджено.";

    const std::string log = product.Folder().File("cut-run-log.zip");
    ExpectNothingInstalled(product, product.Run(cut, {"-execute", log}), log, damaged);

    const std::string extracted = product.Folder().File("cut-patch.pdt");
    ProgramResult extract = product.Run(cut, {"-extract", extracted});
    EXPECT_NE(extract.status, 0) << extract.out << extract.err;
    EXPECT_THAT(extract.err, HasSubstr(ConsoleForm(damaged)));
    EXPECT_FALSE(std::filesystem::exists(extracted));
    // The help needs no patch.
    EXPECT_EQ(product.Run(cut, {"-help"}).status, 0);
    std::filesystem::remove(log + ".json");
  }
}

// The patch archive spoiled inside an installer that is otherwise whole (its blocks written
// anew, as korvex-pack would refuse a damaged archive): the run stops at what it cannot read.
class DamagedPatchTest : public ::testing::Test {
 protected:
  DamagedPatchTest() : installer_(product_.BuildInstaller("e2e_two_folders")) {}

  // The installer with its patch archive changed by `damage`.
  std::string Repacked(const std::function<void(const std::string& archive)>& damage) {
    const Payload payload = Payload::OfFile(installer_);
    const std::string archive = product_.Folder().File("patch.pdt");
    const std::string params = product_.Folder().File("params.ini");
    payload.ExtractTo(kPatchBlock, archive);
    payload.ExtractTo(kPatchParamsBlock, params);
    damage(archive);
    const std::string repacked = product_.Folder().File("damaged-installer");
    WriteInstaller(installer_, repacked,
                   {{std::string(kPatchBlock), archive}, {std::string(kPatchParamsBlock), params}});
    return repacked;
  }

  ProductSetup product_{"1.0.0.4"};
  std::string installer_;
};

TEST_F(DamagedPatchTest, AnArchiveWhoseDirectoryIsSpoiledRunsNothing) {
  const std::string installer = Repacked([](const std::string& archive) {
    std::string bytes = ReadFile(archive);
    bytes.resize(bytes.size() - 30);  // into the end of its central directory
    WriteFile(archive, bytes);
  });
  const std::string log = product_.Folder().File("run-log.zip");
  ProgramResult run = product_.Run(installer, {"-execute", log});
  EXPECT_EQ(run.status, kFailedStatus) << run.out << run.err;
  EXPECT_THAT(run.err, HasSubstr(ConsoleForm("Не вдалося відкрити архів")));
  EXPECT_EQ(product_.Setting("PROGRAM_VERSION_ORVA"), "1.0.0.4");
  EXPECT_FALSE(product_.HasTable("e2e_customer"));
  Json result = Json::parse(ReadFile(log + ".json"));
  EXPECT_NE(result["outcome"], "succeeded");
  EXPECT_EQ(result["exit_status"], kFailedStatus);
  EXPECT_THAT(product_.TemporaryLeftovers(), IsEmpty());
}

// A spoiled item never runs; the folder it belongs to is rolled back and recorded as failed. The
// folder before it was whole and stays installed, as after any item that fails.
TEST_F(DamagedPatchTest, AnItemWhoseDataIsSpoiledNeverRunsAndFailsItsFolder) {
  const std::string installer = Repacked(
      [](const std::string& archive) { CorruptEntry(archive, "UPD1.0.0.6/010_order.sql"); });
  const std::string log = product_.Folder().File("run-log.zip");
  ProgramResult run = product_.Run(installer, {"-execute", log});
  EXPECT_EQ(run.status, kFailedStatus) << run.out << run.err;
  EXPECT_EQ(product_.Setting("PROGRAM_VERSION_ORVA"), "1.0.0.5");
  EXPECT_TRUE(product_.HasTable("e2e_customer"));
  EXPECT_FALSE(product_.HasTable("e2e_order"));
  const std::string spoiled = "Пошкоджено файл \"UPD1.0.0.6/010_order.sql\"";
  EXPECT_THAT(RunLogEntry(log, "ErrantScripts.txt"), HasSubstr(spoiled));
  Json result = Json::parse(ReadFile(log + ".json"));
  EXPECT_EQ(result["outcome"], "failed");
  ASSERT_EQ(result["folders"].size(), 2u);
  EXPECT_EQ(result["folders"][0]["status"], "succeeded");
  EXPECT_EQ(result["folders"][1]["status"], "failed");
  EXPECT_EQ(result["folders"][1]["items"][0]["status"], "not_run");
  EXPECT_THAT(result["errors"].dump(), HasSubstr("UPD1.0.0.6/010_order.sql"));
  EXPECT_THAT(product_.TemporaryLeftovers(), IsEmpty());
}

// The work folder's place is not a folder at all, or the disk is full before the patch is in it.
TEST(ExecutePayloadFaultTest, AWorkFolderThatCannotBeMadeOrFilledEndsTheRunBeforeTheDatabase) {
  ProductSetup product("1.0.0.4");
  const std::string patch = product.Folder().File("large-patch");
  std::filesystem::copy(std::string(KORVEX_SOURCE_DIR) + "/tests/fixtures/patches/e2e_two_folders",
                        patch, std::filesystem::copy_options::recursive);
  WriteFile(patch + "/UPD1.0.0.6/020_data.bfb", RandomBytes(1 << 20, 7));
  const std::string installer = product.BuildInstallerFrom(patch);
  const std::string not_a_folder = product.Folder().Write("not-a-folder", "x");
  const std::string log = product.Folder().File("run-log.zip");

  ExpectNothingInstalled(
      product, product.Run(installer, {"-execute", log}, {{"TEMP", not_a_folder + "/temp"}}), log,
      "Неможливо створити директорію " + not_a_folder + "/temp/");
  std::filesystem::remove(log + ".json");

  // 100 KB per file: LOG.json fits, the patch archive does not.
  ExpectNothingInstalled(product,
                         product.Run("/bin/bash", {"-c", "ulimit -f 100 && exec \"$0\" \"$@\"",
                                                   installer, "-execute", log}),
                         log, "Помилка запису у файл");
}

}  // namespace
}  // namespace korvex::test
