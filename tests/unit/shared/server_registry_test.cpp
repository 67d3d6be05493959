/*
 * Checks which of two registry keys stands for the server and when that server counts as
 * installed. Each case writes a small ini file into its own temporary folder, opens a Registry on
 * it and asks for both answers. The presence of the SERVER section alone decides the key, and PATH
 * then counts only under the chosen key.
 */
#include "shared/server_registry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../support/temp_folder.h"
#include "platform/registry.h"

namespace korvex {
namespace {

TEST(ServerRegistryTest, KeyChoiceAndInstallationCheck) {
  const std::string server = "[SOFTWARE\\Lumera\\InstalledComponents\\SERVER]\n";
  const std::string dal = "[SOFTWARE\\Lumera\\InstalledComponents\\SERVER_DAL]\n";
  const std::string path = "PATH=/opt/brantel\n";
  struct Case {
    std::string label;
    std::string registry;
    std::string key;
    bool installed;
  };
  // With neither section present the answer is still kServerDalKey, so getting a key does not
  // prove an installation. The PATH under another section must not count either.
  const std::vector<Case> cases = {
      {"SERVER with PATH", server + path, kServerKey, true},
      {"SERVER without PATH fails even when SERVER_DAL has one",
       server + "NAME=brantel\n" + dal + path, kServerKey, false},
      {"an empty SERVER key still wins", server + dal + path, kServerKey, false},
      {"SERVER missing: SERVER_DAL with PATH", dal + path, kServerDalKey, true},
      {"SERVER missing: SERVER_DAL without PATH", dal + "NAME=x\n", kServerDalKey, false},
      {"nothing installed", "[SOFTWARE\\Other]\n" + path, kServerDalKey, false},
      {"key paths ignore letter case", "[software\\lumera\\installedcomponents\\server]\n" + path,
       kServerKey, true},
  };
  for (const Case& c : cases) {
    test::TempFolder folder;
    Registry registry(folder.Write("registry.ini", c.registry));
    EXPECT_EQ(GetServerRegistryKey(registry), c.key) << c.label;
    EXPECT_EQ(IsServerInstalled(registry), c.installed) << c.label;
  }
}

TEST(ServerRegistryTest, MissingRegistryFileMeansNoServer) {
  test::TempFolder folder;
  Registry registry(folder.File("absent.ini"));
  EXPECT_EQ(GetServerRegistryKey(registry), kServerDalKey);
  EXPECT_FALSE(IsServerInstalled(registry));
}

}  // namespace
}  // namespace korvex
