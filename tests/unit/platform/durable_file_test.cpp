// Files written for the user: the usual mode for a new one, the old mode and owner for a replaced
// one, and errors that name the user's file rather than the temporary name beside it.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <string>

#include "../../support/file_size_limit.h"
#include "../../support/temp_folder.h"
#include "platform/errors.h"
#include "platform/file_io.h"

namespace korvex {
namespace {

struct stat StatOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
  return info;
}

void Write(const std::string& target, mode_t mode, const std::string& bytes) {
  DurableFile file(target, mode);
  file.File().Append(bytes);
  file.Commit();
}

TEST(DurableFile, AUserFileGetsTheUsualModeAndAReplacedOneKeepsItsModeAndOwner) {
  test::TempFolder folder;
  const mode_t saved = umask(022);
  const std::string fresh = folder.File("fresh.zip");
  Write(fresh, kUserFileMode, "new");
  EXPECT_EQ(StatOf(fresh).st_mode & 07777, 0644u);

  const std::string kept = folder.Write("kept.zip", "old");
  ASSERT_EQ(chmod(kept.c_str(), 0640), 0);
  const bool root = geteuid() == 0;
  if (root) {
    ASSERT_EQ(chown(kept.c_str(), 65534, 65534), 0);
  }
  Write(kept, kUserFileMode, "new");
  EXPECT_EQ(test::ReadFile(kept), "new");
  EXPECT_EQ(StatOf(kept).st_mode & 07777, 0640u);
  if (root) {
    EXPECT_EQ(StatOf(kept).st_uid, 65534u);
  }

  // A private file stays private, whatever it replaces.
  Write(kept, 0600, "secret");
  EXPECT_EQ(StatOf(kept).st_mode & 07777, 0600u);
  umask(saved);
}

TEST(DurableFile, ErrorsNameTheUsersFileNotTheTemporaryOne) {
  test::TempFolder folder;
  const std::string target = folder.File("missing-folder/run-log.zip");
  try {
    Write(target, kUserFileMode, "x");
    ADD_FAILURE() << "no error";
  } catch (const Error& error) {
    const std::string message = error.what();
    EXPECT_NE(message.find("\"" + target + "\""), std::string::npos) << message;
    EXPECT_EQ(message.find(".tmp-"), std::string::npos) << message;
  }
}

// A target that is a device (a null device, as /dev/null is: made here by root only) or a FIFO is
// written through: it is still that node afterwards, a FIFO's reader gets the bytes, and nothing
// is left beside it. A rename over it would put a regular file in its place.
TEST(DurableFile, ADeviceOrAFifoIsWrittenThroughNotReplaced) {
  test::TempFolder folder;
  const std::string source = folder.Write("patch.pdt.out", std::string(100000, 'l'));
  const std::string fifo = folder.File("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::future<std::string> read = std::async(std::launch::async, [&fifo] {
    std::ifstream in(fifo, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  });
  // The reader waits on the FIFO's inode; should the copy replace its name, a writer that comes
  // and goes through a second name ends the wait.
  const std::string second_name = folder.File("fifo-link");
  ASSERT_EQ(link(fifo.c_str(), second_name.c_str()), 0);
  CopyFileDurably(source, fifo, kUserFileMode);
  if (const int writer = open(second_name.c_str(), O_WRONLY | O_NONBLOCK); writer >= 0)
    close(writer);
  const std::string received = read.get();
  EXPECT_TRUE(received == test::ReadFile(source)) << received.size() << " bytes came through";
  EXPECT_TRUE(S_ISFIFO(StatOf(fifo).st_mode));

  if (geteuid() == 0) {
    const std::string null_device = folder.File("null");
    ASSERT_EQ(mknod(null_device.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
    ASSERT_EQ(chmod(null_device.c_str(), 0666), 0);
    Write(null_device, 0600, "discarded");
    CopyFileDurably(source, null_device, kUserFileMode);
    EXPECT_TRUE(S_ISCHR(StatOf(null_device).st_mode));
    EXPECT_EQ(StatOf(null_device).st_mode & 07777, 0666u);
  }
  for (const auto& entry : std::filesystem::directory_iterator(folder.Path())) {
    EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos) << entry.path();
  }
}

// The disk fills up while a copy is written, or the copy cannot be renamed into place: the
// user's file stays as it was, the error names it, and no temporary file is left beside it.
TEST(DurableFile, AFailedCopyLeavesTheTargetAsItWasAndNothingBeside) {
  test::TempFolder folder;
  const std::string source = folder.Write("patch.pdt.out", std::string(200000, 's'));
  const std::string old_log = folder.Write("run-log.zip", "old");
  const std::string held_by_a_folder = folder.File("held.zip");
  std::filesystem::create_directories(held_by_a_folder);
  struct Case {
    const char* label;
    std::string target;
    rlim_t limit;
    std::string error;
  };
  const Case cases[] = {
      {"full disk", old_log, 100000, "Помилка запису у файл"},
      {"failed rename", held_by_a_folder, RLIM_INFINITY, "Неможливо зберегти файл"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    try {
      const test::ScopedFileSizeLimit limit(c.limit);
      CopyFileDurably(source, c.target, kUserFileMode);
      ADD_FAILURE() << "no error";
    } catch (const Error& error) {
      EXPECT_EQ(std::string(error.what()).find(c.error + " \"" + c.target + "\""), 0u)
          << error.what();
    }
    EXPECT_EQ(test::ReadFile(old_log), "old");
    EXPECT_TRUE(std::filesystem::is_directory(held_by_a_folder));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.Path()),
                            std::filesystem::directory_iterator()),
              3);
  }
}

}  // namespace
}  // namespace korvex
