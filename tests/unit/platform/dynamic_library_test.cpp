#include "platform/dynamic_library.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace korvex
