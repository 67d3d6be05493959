#include "platform/dynamic_library.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstring>

#include "platform/file_io.h"
#include "platform/process.h"

namespace korvex {
namespace {

const std::string kSample = std::string(KORVEX_FIXTURE_LIBRARIES) + "/platform_sample.so";

TEST(DynamicLibrary, LoadsALibraryAndCallsItsEntryPoint) {
  std::string error;
  std::unique_ptr<DynamicLibrary> library = DynamicLibrary::Load(kSample, &error);
  ASSERT_NE(library, nullptr) << error;
  auto* add = library->Function<int(int, int)>("platform_sample_add");
  ASSERT_NE(add, nullptr);
  EXPECT_EQ(add(40, 2), 42);
  EXPECT_EQ(library->Symbol("platform_sample_missing"), nullptr);
}

TEST(DynamicLibrary, AMissingLibraryIsNullWithTheLoaderText) {
  std::string error;
  std::string path = std::string(KORVEX_FIXTURE_LIBRARIES) + "/absent.so";
  EXPECT_EQ(DynamicLibrary::Load(path, &error), nullptr);
  EXPECT_NE(error.find("absent.so"), std::string::npos) << error;
}

TEST(DynamicLibrary, AFileThatIsNoLibraryIsNull) {
  std::string error;
  EXPECT_EQ(DynamicLibrary::Load(__FILE__, &error), nullptr);
  EXPECT_FALSE(error.empty());
}

// A library carried as bytes (the window module inside the program) loads from memory like one from
// its file; bytes that are no library, or a memory file that cannot take them, answer null and why.
TEST(DynamicLibrary, LoadsALibraryFromItsBytes) {
  std::string error;
  std::unique_ptr<DynamicLibrary> library =
      DynamicLibrary::LoadImage(ReadFileBytes(kSample), "sample", &error, Residence::UntilExit);
  ASSERT_NE(library, nullptr) << error;
  auto* add = library->Function<int(int, int)>("platform_sample_add");
  ASSERT_NE(add, nullptr);
  EXPECT_EQ(add(40, 2), 42);

  // The first stays loaded after its object went: the next image is a library of its own all the
  // same, not the first one found again under a reused descriptor's path.
  library.reset();
  std::unique_ptr<DynamicLibrary> other = DynamicLibrary::LoadImage(
      ReadFileBytes(std::string(KORVEX_FIXTURE_LIBRARIES) + "/patch_without_entry.so"), "other",
      &error);
  ASSERT_NE(other, nullptr) << error;
  EXPECT_EQ(other->Symbol("platform_sample_add"), nullptr);
}

TEST(DynamicLibrary, BytesThatAreNoLibraryAreNullWithTheLoaderText) {
  for (const std::string& image : {std::string(),
                                   std::string("\x7f"
                                               "ELF not really",
                                               15),
                                   ReadFileBytes(kSample).substr(0, 512)}) {
    std::string error;
    EXPECT_EQ(DynamicLibrary::LoadImage(image, "broken", &error), nullptr) << image.size();
    EXPECT_NE(error.find("/proc/self/fd/"), std::string::npos) << error;
  }
}

// The memory file counts against the file size limit like any file (EFBIG past it): the load is
// refused with the write's error instead of mapping a truncated library.
TEST(DynamicLibrary, AnImageTheMemoryFileCannotTakeIsNullWithTheWriteError) {
  const std::string image = ReadFileBytes(kSample);
  EXPECT_TRUE(SucceedsInChild([&image] {
    signal(SIGXFSZ, SIG_IGN);
    rlimit small = {1024, 1024};
    if (setrlimit(RLIMIT_FSIZE, &small) != 0)
      _exit(2);
    std::string error;
    if (DynamicLibrary::LoadImage(image, "limited", &error) != nullptr)
      _exit(3);
    if (error.find("limited") == std::string::npos ||
        error.find(std::strerror(EFBIG)) == std::string::npos)
      _exit(4);
  }));
}

}  // namespace
}  // namespace korvex
