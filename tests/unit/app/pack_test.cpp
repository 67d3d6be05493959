/*
 * Runs the packer as a child process over small patches and checks its exit status, its messages
 * and the installer it writes. Refusal tests change one thing at a time in valid input and require
 * that no output file appears. Success tests open the installer again through Payload and compare
 * the blocks inside. Input errors end with status 1 and wrong usage with status 2.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "patch_fixture.h"
#include "platform/payload.h"
#include "platform/text.h"
#include "platform/versions.h"

namespace korvex::test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Members are initialised in declaration order, so temp_ must stay first: the other two are built
// from it. output_ is just a path at the start; the checks that nothing was written depend on no
// file being there.
class PackTest : public ::testing::Test {
 protected:
  TempFolder temp_;
  PatchSources sources_ = WritePatchSources(temp_);
  std::string output_ = temp_.File("installer");
};

TEST_F(PackTest, BadInputIsRefusedAndNothingIsWritten) {
  // The password is present but under another section, so the missing [Form] is what gets
  // reported.
  std::string no_form = temp_.Write("no-form.ini", "[Other]\nPackagePassword=X\n");
  std::string no_password = temp_.Write("no-password.ini", "[Form]\nFormCaption=Патч\n");
  std::string emoji = temp_.Write("emoji.ini", "[Form]\nFormCaption=Патч 😀\nPackagePassword=X\n");
  std::string not_zip = temp_.Write("patch.zip", "no archive");
  fs::create_directory(temp_.File("out-folder"));
  const std::vector<std::string> base = {"--patch", sources_.folder, "--params", sources_.params};
  // Starts from valid arguments and adds the options under test, with the output last.
  auto with = [&](std::vector<std::string> extra, std::string output) {
    std::vector<std::string> args = base;
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.end(), {"--output", output});
    return args;
  };
  // Leaves the output value empty as a mark; the loop below fills in output_.
  auto replacing = [&](std::string patch, std::string params) {
    return std::vector<std::string>{"--patch", patch, "--params", params, "--output", ""};
  };
  struct Case {
    std::string label;
    std::vector<std::string> args;
    int status;
    std::string message;
  };
  // Status 1 means the input was refused, 2 that the command line itself was wrong. The version
  // part 4294967296 is 2^32, one more than an unsigned 32-bit number can hold.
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
    // Replaces the empty mark left by `replacing`. Other cases keep their last argument, such as
    // the lone "--patch", whose missing value is the point of the case.
    if (!c.args.empty() && c.args.back().empty())
      c.args.back() = output_;
    ProgramResult result = RunPack(c.args);
    EXPECT_EQ(result.status, c.status) << c.label << ": " << result.err;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << c.label << ": " << result.err;
    // The cases share output_, so a file written by one of them would make the later ones fail
    // here as well.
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
  // The mark EF BB BF must be dropped, so the second case expects the same block as the first.
  // Text already in Windows-1251 must not be converted again. ASCII has the same bytes in both
  // encodings.
  const std::vector<Case> cases = {
      {"UTF-8 text is converted", utf8, Utf8ToCp1251(utf8)},
      {"UTF-8 with a byte-order mark", "\xEF\xBB\xBF" + utf8, Utf8ToCp1251(utf8)},
      {"Windows-1251 text is kept", Utf8ToCp1251(utf8), Utf8ToCp1251(utf8)},
      {"ASCII text is kept", ascii, ascii},
  };
  for (const Case& c : cases) {
    std::string params = temp_.Write("block.ini", c.file);
    // The output of the previous case is still there, so from the second case on this also needs
    // the packer to replace an existing file.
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
  // Read and checked before the second run below writes to the same path.
  Payload bare = Payload::OfFile(output_);
  EXPECT_TRUE(bare.Has(kPatchBlock));
  EXPECT_FALSE(bare.Has(kPatchVerifierBlock));
  EXPECT_FALSE(bare.Has(kVersionInfoBlock));

  // The packer takes the verifier's bytes as they are, so a plain text file will do.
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

// A description of the fixture's patch with one key's text replaced.
std::string DescriptionWith(const std::string& from, const std::string& to) {
  // Repeats the init.ini text of WritePatchSources; a change in one has to be made in the other,
  // or the cases would damage a different patch from the one the fixture packs.
  std::string text =
      "<?xml version=\"1.0\"?>\n<PATCH><PROGRAM_NAME>ORVA</PROGRAM_NAME><TYPE>3</TYPE>"
      "<VERSION><RANGE><BEGIN>1.0.0.0</BEGIN><END>1.0.0.1</END></RANGE></VERSION>"
      "<PROG_VER_PARAM_NAME>PROGRAM_VERSION_ORVA</PROG_VER_PARAM_NAME></PATCH>\n";
  size_t at = text.find(from);
  // Reports the text that was not found; replace would then throw std::out_of_range for this
  // position.
  EXPECT_NE(at, std::string::npos) << from;
  return text.replace(at, from.size(), to);
}

// A patch that could not install is refused before anything is written, with a message that
// names the key, file or folder at fault.
TEST_F(PackTest, APatchThatCouldNotInstallIsRefused) {
  struct Case {
    std::string label;
    // Gets the path of a fresh, valid patch folder and spoils one thing in it before packing.
    std::function<void(const std::string& folder)> damage;
    std::string message;
  };
  // The inner lambda copies both strings, because it runs later, when the parameters of the outer
  // one are gone.
  const auto describe = [](std::string from, std::string to) {
    return [from, to](const std::string& folder) {
      WriteFile(folder + "/init.ini", DescriptionWith(from, to));
    };
  };
  // Adds one script at a relative path, creating its version folder first, since writing the file
  // needs the folder to exist.
  const auto add = [](std::string name) {
    return [name](const std::string& folder) {
      fs::create_directories(fs::path(folder + "/" + name).parent_path());
      WriteFile(folder + "/" + name, "select 1;\n");
    };
  };
  const std::vector<Case> cases = {
      {"unknown product code", describe(">ORVA<", ">ORBA<"),
       "init.ini: PROGRAM_NAME \"ORBA\" is no product code"},
      {"a setting the run does not record", describe("PROGRAM_VERSION_ORVA", "PROGRAM_VERSION"),
       "init.ini: PROG_VER_PARAM_NAME \"PROGRAM_VERSION\" is not the setting the run records the "
       "version in: \"PROGRAM_VERSION_ORVA\""},
      {"no update mode", describe("<TYPE>3", "<TYPE>5"), "init.ini: TYPE \"5\" is neither"},
      {"a range bound the installer refuses", describe("1.0.0.1</END>", "1.0.0.10</END>"),
       "init.ini: VERSION/RANGE/END \"1.0.0.10\" is no version"},
      {"an empty range", describe("1.0.0.0</BEGIN>", "1.0.0.1</BEGIN>"),
       "init.ini: VERSION/RANGE 1.0.0.1 to 1.0.0.1 is empty"},
      {"a folder above the range", add("Upd1.0.0.2/010_x.sql"),
       "the version folder Upd1.0.0.2 is above VERSION/RANGE/END 1.0.0.1 of init.ini"},
      {"a folder that would never run", add("Upd1.0.0.0/010_x.sql"),
       "the version folder Upd1.0.0.0 is at or below VERSION/RANGE/BEGIN 1.0.0.0"},
      {"a folder whose name gives no version", add("Scripts/010_x.sql"),
       "the version folder Scripts gives no version"},
      {"a description that does not parse",
       [](const std::string& folder) { WriteFile(folder + "/init.ini", "<PATCH><TYPE>3</PATCH>"); },
       "the description init.ini does not parse"},
      {"no description", [](const std::string& folder) { fs::remove(folder + "/init.ini"); },
       "no description: the patch needs a file with the extension .ini"},
      {"an empty patch", [](const std::string& folder) { fs::remove_all(folder + "/Upd1.0.0.1"); },
       "the patch is empty: no version folder holds an item"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A folder of its own for each case; otherwise the damage of earlier cases would add up and a
    // wrong message could be reported.
    TempFolder temp;
    PatchSources sources = WritePatchSources(temp);
    c.damage(sources.folder);
    const std::string output = temp.File("installer");
    ProgramResult result =
        RunPack({"--patch", sources.folder, "--params", sources.params, "--output", output});
    EXPECT_EQ(result.status, 1) << result.err;
    // The prefix ties the message to its start, so the key, file or folder at fault must come
    // first.
    EXPECT_THAT(result.err, HasSubstr("korvex-pack: " + c.message));
    EXPECT_FALSE(fs::exists(output));
  }
}

TEST_F(PackTest, TheParametersNameWhatIsWrongInThem) {
  struct Case {
    std::string label;
    std::string params;
    int status;
    std::string message;
  };
  const std::string form = std::string("[Form]\nPackagePassword=") + kPackagePassword + "\n";
  // The middle case is the one that succeeds: a missing engine costs a warning, an unknown one is
  // an error. The last message contains the path of p.ini, so that name must match the file
  // written in the loop. The key is reported without the spaces around "=".
  const std::vector<Case> cases = {
      {"an engine no build has", form + "DatabaseEngine=mysql\n", 1,
       "korvex-pack: DatabaseEngine of the [Form] section is \"mysql\": expected \"postgresql\" "
       "or \"oracle\""},
      {"no engine: packed, with a warning", form, 0,
       "korvex-pack: warning: DatabaseEngine of the [Form] section is missing"},
      {"a character Windows-1251 cannot hold", form + "FormCaption = Патч ✓ готовий\n", 1,
       "korvex-pack: the parameter file " + temp_.File("p.ini") +
           ": FormCaption holds \"✓\", which Windows-1251 cannot hold"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The warning case leaves an installer behind, which would break the existence check of the
    // case after it. Removing a file that is absent is no error.
    fs::remove(output_);
    std::string params = temp_.Write("p.ini", c.params);
    ProgramResult result =
        RunPack({"--patch", sources_.folder, "--params", params, "--output", output_});
    EXPECT_EQ(result.status, c.status) << result.err;
    EXPECT_THAT(result.err, HasSubstr(c.message));
    // Checks both directions: the file exists after success and is absent after a refusal.
    EXPECT_EQ(fs::exists(output_), c.status == 0);
  }
}

TEST_F(PackTest, HelpPrintsTheUsageAndWhatIsChecked) {
  // Help needs none of the otherwise required options and goes to standard output with status 0.
  ProgramResult help = RunPack({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_THAT(help.out, HasSubstr("usage: korvex-pack --patch DIR|ZIP --params INI --output FILE"));
  EXPECT_THAT(help.out, HasSubstr("The patch is checked first"));
}

}  // namespace
}  // namespace korvex::test
