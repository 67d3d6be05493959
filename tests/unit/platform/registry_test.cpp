/*
 * Checks `Registry`, which keeps registry keys as sections of an INI file and their values as
 * entries. Each test writes its own file into a temporary folder, or names one that does not
 * exist, and then queries it by key path. The last test covers how the path is chosen when none is
 * given.
 */
#include "platform/registry.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "../../support/scoped_environment.h"
#include "../../support/temp_folder.h"

namespace korvex {
namespace {

// This path is a prefix of the next one, so a lookup that compared only the beginning would
// confuse the two keys.
constexpr const char* kServer = "SOFTWARE\\Lumera\\InstalledComponents\\SERVER";
constexpr const char* kServerDal = "SOFTWARE\\Lumera\\InstalledComponents\\SERVER_DAL";

class RegistryTest : public ::testing::Test {
 protected:
  std::string WriteRegistry(const std::string& text) { return folder_.Write("registry.ini", text); }
  test::TempFolder folder_;
};

// An absent file is not an error: lookups find nothing, and a key cannot be opened for writing
// either.
TEST_F(RegistryTest, AMissingFileIsAnEmptyRegistry) {
  Registry registry(folder_.File("absent.ini"));
  EXPECT_FALSE(registry.KeyExists(kServer));
  EXPECT_FALSE(registry.OpenKeyReadWrite(kServer));
  EXPECT_EQ(registry.ReadString(kServer, "PATH"), std::nullopt);
}

TEST_F(RegistryTest, KeysAndValuesWithoutRegardToCase) {
  Registry registry(
      WriteRegistry("[SOFTWARE\\Lumera\\InstalledComponents\\SERVER]\nVersion=5\n"
                    "[SOFTWARE\\Lumera\\InstalledComponents\\SERVER_DAL]\nPATH=/opt/brantel\n"));
  EXPECT_TRUE(registry.KeyExists("software\\lumera\\installedcomponents\\server"));
  EXPECT_TRUE(registry.KeyExists(kServer));
  // The key is there without the value: the value is missing, not taken from another key.
  EXPECT_EQ(registry.ReadString(kServer, "PATH"), std::nullopt);
  EXPECT_EQ(registry.ReadString(kServerDal, "path"), "/opt/brantel");
  // The parent path of two existing keys is not a key itself, because only sections written out in
  // the file count.
  EXPECT_FALSE(registry.KeyExists("SOFTWARE\\Lumera\\InstalledComponents"));
}

TEST_F(RegistryTest, OpenForReadingAndWritingNeedsTheKeyAndAWritableFile) {
  std::string path = WriteRegistry("[SOFTWARE\\Lumera\\InstalledComponents\\SERVER]\nPATH=/opt\n");
  EXPECT_TRUE(Registry(path).OpenKeyReadWrite(kServer));
  EXPECT_FALSE(Registry(path).OpenKeyReadWrite(kServerDal));

  // Taking away write permission must block only the read-write opening; the key stays visible.
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  Registry read_only(path);
  EXPECT_TRUE(read_only.KeyExists(kServer));
  if (geteuid() == 0) {
    // access() grants root every file whatever its mode, so a refusal cannot be shown here.
    GTEST_SKIP() << "running as root: write access to a read-only file is not refused";
  }
  EXPECT_FALSE(read_only.OpenKeyReadWrite(kServer));
}

TEST_F(RegistryTest, ThePathComesFromTheEnvironmentWhenSet) {
  struct Case {
    std::optional<std::string> variable;
    std::string expected;
  };
  const Case cases[] = {
      {std::string("/srv/registry.ini"), "/srv/registry.ini"},
      {std::string(""), "/etc/lumera/registry.ini"},
      {std::nullopt, "/etc/lumera/registry.ini"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variable.value_or("(unset)"));
    // Lives for one turn of the loop, so the variable has to be in place before the two calls
    // below. An empty variable counts as unset and leads to the same default path.
    test::ScopedEnvironment environment("KORVEX_REGISTRY", c.variable);
    EXPECT_EQ(Registry::DefaultPath(), c.expected);
    EXPECT_EQ(Registry().Path(), c.expected);
  }
}

}  // namespace
}  // namespace korvex
