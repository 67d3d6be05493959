// DLL items: patch libraries written to the executor's private folder, called with the main
// session's logon values, and deleted only after they report success.
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../support/file_size_limit.h"
#include "../support/temp_folder.h"
#include "executors_fixture.h"

namespace korvex {
namespace {

namespace fs = std::filesystem;

// Hands shared libraries to a TcDllExecutor as byte items and checks the result, the recorded
// errors, the file left in the executor's folder and what the library itself wrote. The library is
// steered through the environment: KORVEX_PATCH_RECORD names its record file and
// KORVEX_PATCH_ANSWER sets its answer, so both must be in place before the item runs. Each test
// makes its own executor, because the private folder lives only as long as the executor does.
constexpr char kItem[] = "UPD1.0.0.5\\LIBS\\020_check.dll";
// The part of kItem after its last backslash, under which the executor writes the library; change
// both together.
constexpr char kBareName[] = "020_check.dll";

// The bytes come from a .so but run under a .dll name: the content decides whether it loads.
std::string Library(const std::string& name) {
  return test::ReadFile(std::string(KORVEX_FIXTURE_LIBRARIES) + "/" + name + ".so");
}

// The mask keeps the setuid, setgid and sticky bits too, so a comparison with 0700 also fails if
// one of them is set. If stat fails, the test is marked failed and 0 is returned.
unsigned Mode(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// The fixture library records its arguments and its unloading in a file of the test's own.
class DllExecutorTest : public ExecutorTest {
 protected:
  // Clears the answer as well, so that a value inherited from the environment cannot change the
  // result.
  DllExecutorTest() {
    ::setenv("KORVEX_PATCH_RECORD", record_.c_str(), 1);
    ::unsetenv("KORVEX_PATCH_ANSWER");
  }
  // The environment belongs to the whole process, so values left here would reach later tests.
  ~DllExecutorTest() override {
    ::unsetenv("KORVEX_PATCH_RECORD");
    ::unsetenv("KORVEX_PATCH_ANSWER");
  }

  // No file gives an empty list, which the tests read as a library that never ran.
  std::vector<std::string> Record() const {
    std::vector<std::string> lines;
    if (!fs::exists(record_))
      return lines;
    std::istringstream text(test::ReadFile(record_));
    for (std::string line; std::getline(text, line);)
      lines.push_back(line);
    return lines;
  }

  test::TempFolder folder_;
  // Must stay below folder_: members are initialized in the order they are declared, and this path
  // is made from the folder.
  const std::string record_ = folder_.File("record.txt");
};

TEST_F(DllExecutorTest, ALibraryThatSucceedsIsCalledWithTheLogonValuesAndDeleted) {
  // Makes sure the user name compared below is a real one, not two empty strings that happen to
  // match.
  ASSERT_FALSE(database_.Role().empty());
  ASSERT_EQ(Session().LogonUsername(), database_.Role());
  TcDllExecutor executor;
  EXPECT_TRUE(Run(executor, ItemStream::Kind::Bytes, Library("patch_record"), kItem));
  EXPECT_EQ(Script().Errors, std::vector<std::string>{});
  EXPECT_EQ(Script().Log, std::vector<std::string>{});
  // The three arguments in the order they are passed, then the line written on unloading, which
  // must come last.
  EXPECT_EQ(Record(),
            (std::vector<std::string>{Session().LogonUsername(), Session().LogonPassword(),
                                      Session().LogonDatabase(), "unloaded"}));
  EXPECT_FALSE(fs::exists(executor.TempDir() + kBareName));
}

TEST_F(DllExecutorTest, ALibraryThatAnswersFalseStaysUntilTheExecutorEnds) {
  ::setenv("KORVEX_PATCH_ANSWER", "0", 1);
  // Declared outside the block so that the path can still be checked once the executor is gone.
  std::string temp_dir;
  {
    TcDllExecutor executor;
    temp_dir = executor.TempDir();
    EXPECT_FALSE(Run(executor, ItemStream::Kind::Bytes, Library("patch_record"), kItem));
    EXPECT_EQ(Script().Errors,
              std::vector<std::string>{"Функція \"IsUpdateComplete\" бібліотеки\r\n\"" +
                                       std::string(kItem) + "\" відпрацювала невірно"});
    // A false answer keeps the file but not the library in memory.
    EXPECT_EQ(Record().back(), "unloaded");
    EXPECT_TRUE(fs::exists(temp_dir + kBareName));
  }
  // The executor's end removes the folder together with the library kept in it.
  EXPECT_FALSE(fs::exists(temp_dir));
}

TEST_F(DllExecutorTest, LibrariesThatCannotRunAreRecordedAndKept) {
  struct Case {
    std::string bytes;
    std::string error;
    const char* label;
  };
  // The first loads but lacks the function to call; the second cannot be loaded at all. Each has
  // its own message.
  const Case cases[] = {
      {Library("patch_without_entry"),
       "В бібліотеці \"" + std::string(kItem) + "\"\r\nнемає функції \"IsUpdateComplete\"",
       "no entry point"},
      {"MZ this is no shared library",
       "Не вдалося завантажити бібліотеку \"" + std::string(kItem) + "\"", "not a library"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Script().Errors.clear();
    // A new executor for each case, so the file found below cannot be the one the case before
    // left.
    TcDllExecutor executor;
    EXPECT_FALSE(Run(executor, ItemStream::Kind::Bytes, c.bytes, kItem));
    EXPECT_EQ(Script().Errors, std::vector<std::string>{c.error});
    EXPECT_TRUE(fs::exists(executor.TempDir() + kBareName));
  }
}

TEST_F(DllExecutorTest, AFileThatCannotBeCreatedIsRecorded) {
  TcDllExecutor executor;
  // With its folder gone, the executor has nowhere to create the file.
  fs::remove_all(executor.TempDir());
  EXPECT_FALSE(Run(executor, ItemStream::Kind::Bytes, Library("patch_record"), kItem));
  EXPECT_EQ(Script().Errors,
            std::vector<std::string>{"Cannot create file " + executor.TempDir() + kBareName});
  EXPECT_EQ(Record(), std::vector<std::string>{});
}

// The disk fills up while the library is written: the item fails as one whose file cannot be made,
// and no part of the library stays under its name to be loaded later.
TEST_F(DllExecutorTest, ALibraryThatDoesNotFitOnTheDiskIsRecordedAndLeavesNoFile) {
  TcDllExecutor executor;
  const std::string library = Library("patch_record");
  // The library must be well over the 4096 bytes allowed below, or the write would fit and nothing
  // would fail.
  ASSERT_GT(library.size(), 8192u);
  {
    // The block lifts the limit again before the checks.
    const test::ScopedFileSizeLimit full(4096);
    EXPECT_FALSE(Run(executor, ItemStream::Kind::Bytes, library, kItem));
  }
  EXPECT_EQ(Script().Errors,
            std::vector<std::string>{"Cannot create file " + executor.TempDir() + kBareName});
  EXPECT_FALSE(fs::exists(executor.TempDir() + kBareName));
  EXPECT_EQ(Record(), std::vector<std::string>{});
}

// Two version folders may carry libraries of the same bare name; the second must be the one run.
TEST_F(DllExecutorTest, ALaterLibraryOfTheSameNameReplacesOneLeftBehind) {
  // One executor for both runs, so the second meets the file the first left in the same folder.
  TcDllExecutor executor;
  EXPECT_FALSE(Run(executor, ItemStream::Kind::Bytes, Library("patch_without_entry"),
                   "UPD1.0.0.5\\check.dll"));
  // Succeeds only if the new bytes were loaded: the library left behind has no entry point and
  // would give false again.
  EXPECT_TRUE(
      Run(executor, ItemStream::Kind::Bytes, Library("patch_record"), "UPD1.0.0.6\\check.dll"));
  EXPECT_EQ(Record().back(), "unloaded");
  EXPECT_FALSE(fs::exists(executor.TempDir() + "check.dll"));
}

TEST_F(DllExecutorTest, TheLibraryAndItsFolderArePrivate) {
  ::setenv("KORVEX_PATCH_ANSWER", "0", 1);
  TcDllExecutor executor;
  EXPECT_EQ(Mode(executor.TempDir()), 0700u);
  // The result does not matter here: the answer 0 set above keeps the file in place so that its
  // mode can be read.
  Run(executor, ItemStream::Kind::Bytes, Library("patch_record"), kItem);
  EXPECT_EQ(Mode(executor.TempDir() + kBareName), 0700u);
}

}  // namespace
}  // namespace korvex
