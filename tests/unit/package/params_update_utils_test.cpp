/*
 * Checks the helpers around a patch run's files: decoding line breaks, making and removing the
 * private work folder, and passing the parameters through a short-lived file. The tests work on
 * the real file system below temporary folders and steer the work folder by setting TEMP, which a
 * guard puts back afterwards. Besides results they check permissions, symbolic links and what
 * remains on disk after a failure.
 */
#include "package/update_utils.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "../../support/temp_folder.h"
#include "package/patch_params.h"
#include "platform/errors.h"
#include "platform/text.h"

namespace korvex {
namespace {

namespace fs = std::filesystem;

TEST(DecodeLineBreaksTest, OnlyTheExactSixCharactersAreDecoded) {
  struct Case {
    std::string text;
    std::string decoded;
  };
  // In "##13#10#" the first # stays, the six characters from the second # become CR LF, and the
  // last # stays. A partial, spaced or reversed sequence is left as it is.
  const std::vector<Case> cases = {
      {"", ""},
      {"Оновлення", "Оновлення"},
      {"Title;#13#10second line", "Title;\r\nsecond line"},
      {"#13#10#13#10", "\r\n\r\n"},
      {"##13#10#", "#\r\n#"},
      {"end#13#10", "end\r\n"},
      {"#13#1", "#13#1"},
      {"#13 #10", "#13 #10"},
      {"#10#13", "#10#13"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TUpdateUtils::DecodeLineBreaks(c.text), c.decoded) << c.text;
}

// Sets TEMP for the guard's lifetime.
class ScopedTemp {
 public:
  // The old value is copied before setenv, which may invalidate the pointer that getenv returned.
  explicit ScopedTemp(const std::string& value) {
    if (const char* old = getenv("TEMP"))
      previous_ = old;
    setenv("TEMP", value.c_str(), 1);
  }
  // An unset TEMP is unset again rather than left empty, which is why the old value is optional.
  ~ScopedTemp() {
    if (previous_) {
      setenv("TEMP", previous_->c_str(), 1);
    } else {
      unsetenv("TEMP");
    }
  }

 private:
  std::optional<std::string> previous_;
};

TEST(WorkFolderTest, PrivateGuidFolderMadeWithItsParents) {
  test::TempFolder base;
  // Neither "missing" nor "parents" exists yet, so both must be made on the way. The guard is
  // declared after the folder and so restores TEMP before the folder object is destroyed.
  ScopedTemp temp(base.File("missing/parents"));
  std::string first = TUpdateUtils::GetWorkFolder();
  std::string second = TUpdateUtils::GetWorkFolder();

  const std::regex shape(base.Path() +
                         "/missing/parents/"
                         "\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}/");
  EXPECT_TRUE(std::regex_match(first, shape)) << first;
  EXPECT_NE(first, second) << "two runs never share a work folder";
  for (const std::string& folder : {first, second}) {
    struct stat info {};
    ASSERT_EQ(stat(folder.c_str(), &info), 0) << folder;
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    // The mask drops the file type bits, and 0700 leaves access to the owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0700u) << folder;
  }
}

TEST(WorkFolderTest, UnmakeableFolderIsAnError) {
  test::TempFolder base;
  // TEMP names a regular file here, so no folder can be made below it.
  ScopedTemp temp(base.Write("a-file", "x"));
  EXPECT_THROW(TUpdateUtils::GetWorkFolder(), Error);
}

TEST(RemoveWorkFolderTest, RemovesTheWholeTree) {
  test::TempFolder base;
  std::string outside = base.Write("outside/keep.txt", "kept");
  struct Case {
    std::string label;
    std::vector<std::string> files;
    bool trailing_slash;
  };
  const std::vector<Case> cases = {
      {"empty folder", {}, false},
      {"files and hidden files", {"patch.pdt", ".hidden", "patch.pdt.out"}, true},
      {"nested deeper than one level", {"a/b/c/deep.sql", "a/top.sql", "x/.h/y"}, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::string folder = base.File("work" + std::to_string(n++));
    fs::create_directory(folder);
    // Write takes paths relative to the base folder, so the work folder's own name is put in
    // front, as in "work1/patch.pdt".
    for (const std::string& file : c.files)
      base.Write((fs::path(folder).filename() / file).string(), "data");
    // The link leads to the folder that holds keep.txt. A removal that followed it would delete
    // that file, which the last check would notice.
    fs::create_directory_symlink(fs::path(outside).parent_path(), folder + "/link");

    EXPECT_TRUE(TUpdateUtils::RemoveWorkFolder(folder + (c.trailing_slash ? "/" : ""))) << c.label;
    EXPECT_FALSE(fs::exists(folder)) << c.label;
    EXPECT_EQ(test::ReadFile(outside), "kept") << c.label << ": a link is removed, not followed";
  }
}

TEST(RemoveWorkFolderTest, MissingFolderAnswersFalse) {
  test::TempFolder base;
  EXPECT_FALSE(TUpdateUtils::RemoveWorkFolder(base.File("never-made/")));
  EXPECT_FALSE(TUpdateUtils::RemoveWorkFolder(base.Write("plain", "x")));
  EXPECT_TRUE(fs::exists(base.File("plain"))) << "a file is no work folder";
}

// Looks at the parameter file while it is being read, and can fail the load.
class ProbingParams : public TPatchExecutorParams {
 public:
  ProbingParams(std::string path, bool fail) : path_(std::move(path)), fail_(fail) {}
  std::optional<mode_t> mode_seen;

 protected:
  // Serves as a hook into the middle of a load, when the parameter file must still exist. If stat
  // fails, mode_seen stays empty and the later comparison with 0600 fails.
  std::vector<IniProperty> Properties() override {
    struct stat info {};
    if (stat(path_.c_str(), &info) == 0)
      mode_seen = info.st_mode & 0777;
    if (fail_)
      throw Error("load failed");
    return TPatchExecutorParams::Properties();
  }

 private:
  std::string path_;
  bool fail_;
};

// Both runs expect the same traces: the file was there with mode 0600 during the load and is gone
// afterwards, whether the load succeeded or threw.
TEST(LoadParamsThroughFileTest, PrivateFileDeletedWhateverHappens) {
  const std::string block = Utf8ToCp1251("[Form]\nFormCaption=Оновлення\nSchemePassword=004217\n");
  for (bool fail : {false, true}) {
    test::TempFolder folder;
    std::string path = folder.File("{GUID}.ini");
    ProbingParams params(path, fail);
    if (fail) {
      EXPECT_THROW(TUpdateUtils::LoadParamsThroughFile(block, path, params), Error);
    } else {
      TUpdateUtils::LoadParamsThroughFile(block, path, params);
      EXPECT_EQ(params.FormCaption, "Оновлення");
      EXPECT_EQ(params.SchemePassword, "004217");
    }
    EXPECT_EQ(params.mode_seen, std::optional<mode_t>(0600)) << "fail=" << fail;
    EXPECT_FALSE(fs::exists(path)) << "fail=" << fail;
  }
}

// The clean-up that deletes the function's own file must not touch a file it did not create. The
// link case checks that an existing target is not overwritten through the link either.
TEST(LoadParamsThroughFileTest, RefusesToWriteThroughWhatIsAlreadyThere) {
  test::TempFolder folder;
  std::string planted = folder.Write("planted.ini", "someone else's");
  std::string link = folder.File("link.ini");
  fs::create_symlink(planted, link);
  for (const std::string& path : {planted, link}) {
    TPatchExecutorParams params;
    EXPECT_THROW(TUpdateUtils::LoadParamsThroughFile("[Form]\n", path, params), Error) << path;
  }
  EXPECT_EQ(test::ReadFile(planted), "someone else's");
  EXPECT_TRUE(fs::is_symlink(link)) << "what was there is left alone";
}

}  // namespace
}  // namespace korvex
