#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "patch_fixture.h"
#include "platform/payload.h"
#include "platform/text.h"
#include "platform/versions.h"

namespace korvex::test {
namespace {

namespace fs = std::filesystem;

class PackTest : public ::testing::Test {
 protected:
  TempFolder temp_;
  PatchSources sources_ = WritePatchSources(temp_);
  std::string output_ = temp_.File("installer");
};

TEST_F(PackTest, BadInputIsRefusedAndNothingIsWritten) {
  std::string no_form = temp_.Write("no-form.ini", "[Other]\nPackagePassword=X\n");
  std::string no_password = temp_.Write("no-password.ini", "[Form]\nFormCaption=Патч\n");
  std::string emoji = temp_.Write("emoji.ini", "[Form]\nFormCaption=Патч 😀\nPackagePassword=X\n");
  std::string not_zip = temp_.Write("patch.zip", "no archive");
  fs::create_directory(temp_.File("out-folder"));
  const std::vector<std::string> base = {"--patch", sources_.folder, "--params", sources_.params};
  auto with = [&](std::vector<std::string> extra, std::string output) {
    std::vector<std::string> args = base;
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.end(), {"--output", output});
    return args;
  };
  auto replacing = [&](std::string patch, std::string params) {
    return std::vector<std::string>{"--patch", patch, "--params", params, "--output", ""};
  };
  struct Case {
    std::string label;
    std::vector<std::string> args;
    int status;
    std::string message;
  };
  std::vector<Case> cases = {
      {"missing patch folder", replacing(temp_.File("absent"), sources_.params), 1,
       "patch folder or archive not found"},
      {"missing parameter file", replacing(sources_.folder, temp_.File("absent.ini")), 1,
       "cannot read the parameter file"},
      {"parameter file is a folder", replacing(sources_.folder, sources_.folder), 1,
       "cannot read the parameter file"},
      {"no Form section", replacing(sources_.folder, no_form), 1, "has no [Form] section"},
      {"folder without PackagePassword", replacing(sources_.folder, no_password), 1,
       "PackagePassword"},
      {"text Windows-1251 cannot hold", replacing(sources_.folder, emoji), 1, "Windows-1251"},
      {"ready archive that is no ZIP", replacing(not_zip, sources_.params), 1, "korvex-pack: "},
      {"output folder missing", with({}, temp_.File("absent/installer")), 1,
       "cannot write the output"},
      {"output is a folder", with({}, temp_.File("out-folder")), 1, "the output is a folder"},
      {"three-part version", with({"--file-version", "1.2.3"}, output_), 1, "--file-version"},
      {"version with a letter", with({"--file-version", "1.2.x.4"}, output_), 1, "--file-version"},
      {"five-part version", with({"--file-version", "1.2.3.4.5"}, output_), 1, "--file-version"},
      {"version part beyond 32 bits", with({"--file-version", "4294967296.0.0.0"}, output_), 1,
       "--file-version"},
      {"product name without version", with({"--product-name", "Korvex"}, output_), 1,
       "need --file-version"},
      {"missing verifier", with({"--verifier", temp_.File("absent.so")}, output_), 1,
       "verifier library not found"},
      {"missing base", with({"--base", temp_.File("absent-korvex")}, output_), 1,
       "installer base not found"},
      {"unknown option", with({"--force", "yes"}, output_), 2, "unknown option --force"},
      {"option without value", {"--patch"}, 2, "needs a value"},
      {"output not given",
       {"--patch", sources_.folder, "--params", sources_.params},
       2,
       "--output is required"},
  };
  for (Case& c : cases) {
    if (!c.args.empty() && c.args.back().empty())
      c.args.back() = output_;
    ProgramResult result = RunPack(c.args);
    EXPECT_EQ(result.status, c.status) << c.label << ": " << result.err;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << c.label << ": " << result.err;
    EXPECT_FALSE(fs::exists(output_)) << c.label;
  }
}

TEST_F(PackTest, ParameterBlockIsWindows1251) {
  const std::string utf8 = "[Form]\nFormCaption=Оновлення звітів\nPackagePassword=ABC\n";
  const std::string ascii = "[Form]\nFormCaption=Update\nPackagePassword=ABC\n";
  struct Case {
    std::string label;
    std::string file;
    std::string block;
  };
  const std::vector<Case> cases = {
      {"UTF-8 text is converted", utf8, Utf8ToCp1251(utf8)},
      {"UTF-8 with a byte-order mark", "\xEF\xBB\xBF" + utf8, Utf8ToCp1251(utf8)},
      {"Windows-1251 text is kept", Utf8ToCp1251(utf8), Utf8ToCp1251(utf8)},
      {"ASCII text is kept", ascii, ascii},
  };
  for (const Case& c : cases) {
    std::string params = temp_.Write("block.ini", c.file);
    ProgramResult result =
        RunPack({"--patch", sources_.folder, "--params", params, "--output", output_});
    ASSERT_EQ(result.status, 0) << c.label << ": " << result.err;
    EXPECT_EQ(Payload::OfFile(output_).Read(kPatchParamsBlock), c.block) << c.label;
  }
}

TEST_F(PackTest, OptionalBlocksOnlyWhenAskedFor) {
  ProgramResult plain =
      RunPack({"--patch", sources_.folder, "--params", sources_.params, "--output", output_});
  ASSERT_EQ(plain.status, 0) << plain.err;
  Payload bare = Payload::OfFile(output_);
  EXPECT_TRUE(bare.Has(kPatchBlock));
  EXPECT_FALSE(bare.Has(kPatchVerifierBlock));
  EXPECT_FALSE(bare.Has(kVersionInfoBlock));

  std::string verifier = temp_.Write("uh.so", "library bytes");
  ProgramResult full =
      RunPack({"--patch", sources_.folder, "--params", sources_.params, "--output", output_,
               "--verifier", verifier, "--base", KORVEX_EXECUTABLE, "--product-name", "Korvex Демо",
               "--file-version", "1.2.3.40", "--company-name", "Лумера"});
  ASSERT_EQ(full.status, 0) << full.err;
  EXPECT_EQ(Payload::OfFile(output_).Read(kPatchVerifierBlock), "library bytes");
  TFileVersionInfo info;
  ASSERT_TRUE(ReadFileVersionInfo(output_, info));
  EXPECT_EQ(info.ProductName, "Korvex Демо");
  EXPECT_EQ(info.FileVersion, "1.2.3.40");
  EXPECT_EQ(info.Build, 40);
  EXPECT_EQ(info.CompanyName, "Лумера");
}

}  // namespace
}  // namespace korvex::test
