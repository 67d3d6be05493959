// Finding and loading Oracle's client library, with the stand-in clients built by the tests
// (fixtures/oci): where the loader looks and in which order, which clients it takes, and what the
// user reads when there is none, when the one found is too old, lacks an entry point or is no
// library at all.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "../../support/temp_folder.h"
#include "db/oracle/oci_library.h"
#include "platform/errors.h"

namespace korvex::db {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;

// The closing slash matters where the result is used as the program's folder, which the search
// joins directly with a library's name.
std::string FakeClient(const std::string& folder) {
  return std::string(KORVEX_FAKE_OCI) + "/" + folder + "/";
}

// An ORACLE_HOME whose lib folder holds the stand-in client of `folder`.
std::string OracleHomeWith(const test::TempFolder& temp, const std::string& folder) {
  // The folder's name is part of the home's name, so one test can make several homes in the same
  // temporary folder.
  std::string home = temp.File("home-" + folder);
  std::filesystem::create_directories(home + "/lib");
  // The links keep the file names, so a client that has only a versioned name still has only that
  // one. The library is then opened by its path under this home, and that path is what messages
  // show.
  for (const auto& entry : std::filesystem::directory_iterator(FakeClient(folder))) {
    std::filesystem::create_symlink(entry.path(),
                                    home + "/lib/" + entry.path().filename().string());
  }
  return home;
}

// Returns the message of a failed load. If a client loads after all, the test is marked as failed
// but goes on with an empty text. Exceptions other than Error are not caught here.
std::string LoadError(const OciSearch& search) {
  try {
    OciLibrary::Load(search);
  } catch (const Error& error) {
    return error.what();
  }
  ADD_FAILURE() << "a client loaded";
  return {};
}

TEST(OciLibrarySearch, TriesOracleHomeThenTheLoaderThenTheProgramFolder) {
  const std::vector<std::string>& names = OciLibraryNames();
  ASSERT_EQ(names.front(), "libclntsh.so");
  // The place is the outer order and the name the inner one: each name is tried in a place before
  // the next place is looked at. The bare names in the middle have no slash, which makes dlopen
  // search its own paths.
  std::vector<std::string> expected;
  for (const std::string& name : names)
    expected.push_back("/opt/oracle/lib/" + name);
  for (const std::string& name : names)
    expected.push_back(name);
  for (const std::string& name : names)
    expected.push_back("/usr/local/bin/" + name);
  EXPECT_THAT(OciLibraryCandidates({"/opt/oracle", "/usr/local/bin/"}), ElementsAreArray(expected));

  // Without ORACLE_HOME the loader's own search comes first.
  std::vector<std::string> without_home = OciLibraryCandidates({"", "/usr/local/bin/"});
  // Two groups are left, not three: an empty ORACLE_HOME must not produce candidates such as
  // "/lib/libclntsh.so".
  ASSERT_EQ(without_home.size(), 2 * names.size());
  EXPECT_EQ(without_home.front(), "libclntsh.so");
  EXPECT_EQ(without_home.back(), "/usr/local/bin/" + names.back());
}

TEST(OciLibrarySearch, NamesTheVersionedClientsOfEveryReleaseWeSupport) {
  for (const char* name : {"libclntsh.so.23.1", "libclntsh.so.21.1", "libclntsh.so.19.1",
                           "libclntsh.so.18.1", "libclntsh.so.12.1", "libclntsh.so.11.1"}) {
    // Only presence is checked, so the order among the versioned names may change without breaking
    // this test.
    EXPECT_THAT(OciLibraryNames(), ::testing::Contains(name));
  }
}

struct LoadCase {
  std::string label;
  std::string folder;  // the stand-in client in the program's folder
  std::string version;
};

// The empty first field stands for an ORACLE_HOME that is not set. The oldest case sits exactly on
// the limit, 11.2, which must still be taken.
TEST(OciLibraryLoad, TakesASupportedClientAndReadsItsVersion) {
  const LoadCase cases[] = {
      {"unversioned name", "complete", "19.3.0.0.0"},
      {"versioned name only", "versioned", "21.1.0.0.0"},
      {"oldest supported", "oldest", "11.2.0.0.0"},
  };
  for (const LoadCase& c : cases) {
    std::unique_ptr<OciLibrary> client = OciLibrary::Load({"", FakeClient(c.folder)});
    ASSERT_NE(client, nullptr) << c.label;
    EXPECT_EQ(client->Version().Text(), c.version) << c.label;
    EXPECT_THAT(client->Path(), HasSubstr("/fake-oci/" + c.folder + "/libclntsh.so")) << c.label;
    // The entry points are looked up while loading. A null here would crash only later, at the
    // first call.
    EXPECT_NE(client->Calls().OCIBreak, nullptr) << c.label;
    EXPECT_NE(client->Calls().OCILobRead2, nullptr) << c.label;
  }
}

TEST(OciLibraryLoad, OracleHomeComesBeforeTheProgramFolder) {
  test::TempFolder temp;
  // The complete client beside the program is never reached: the old one in ORACLE_HOME answers.
  std::string message = LoadError({OracleHomeWith(temp, "too_old"), FakeClient("complete")});
  // A client that was found but refused ends the search. The user reads about the one in
  // ORACLE_HOME instead of silently getting another.
  EXPECT_THAT(message, HasSubstr(temp.File("home-too_old") + "/lib/libclntsh.so"));
  EXPECT_THAT(message, HasSubstr("має версію 11.1.0.0.0, а потрібна версія 11.2 або новіша"));

  // The same two places with a usable client in the home: 21.1 is the home's version, while the
  // complete client beside the program would say 19.3.
  std::unique_ptr<OciLibrary> client =
      OciLibrary::Load({OracleHomeWith(temp, "versioned"), FakeClient("complete")});
  EXPECT_EQ(client->Version().Text(), "21.1.0.0.0");
}

struct RefusalCase {
  std::string label;
  std::string folder;
  // Pieces of the message that must each be found in it, in any order.
  std::vector<std::string> said;
};

// The refusals differ in what the user is told: a version that is too low is named with the one
// needed, a missing entry point by its function. A client without OCIClientVersion cannot tell its
// version, so it is reported by the missing function too.
TEST(OciLibraryLoad, RefusesAClientItCannotUseAndSaysWhy) {
  const RefusalCase cases[] = {
      {"too old",
       "too_old",
       {"Клієнт Oracle ", "/fake-oci/too_old/libclntsh.so має версію 11.1.0.0.0",
        "потрібна версія 11.2 або новіша", "Встановіть Oracle Instant Client"}},
      {"an entry point missing",
       "without_break",
       {"/fake-oci/without_break/libclntsh.so не є придатним клієнтом Oracle",
        "у ній немає функції OCIBreak.", "версії 11.2 або новішої"}},
      {"older than OCIClientVersion",
       "without_version",
       {"/fake-oci/without_version/libclntsh.so не є придатним клієнтом Oracle",
        "немає функції OCIClientVersion."}},
  };
  for (const RefusalCase& c : cases) {
    std::string message = LoadError({"", FakeClient(c.folder)});
    for (const std::string& text : c.said)
      EXPECT_THAT(message, HasSubstr(text)) << c.label;
  }
}

// This test needs a machine where the loader finds no Oracle client by itself, since those paths
// are searched as well.
TEST(OciLibraryLoad, WithoutAClientNamesWhatWhereTheLoaderAndWhatToInstall) {
  test::TempFolder temp;
  std::string program = temp.File("bin") + "/";
  // The folder exists but is empty, so the failure comes from the missing library and not from a
  // missing folder.
  std::filesystem::create_directories(program);
  // This home is only a name and is not created. The message must still say that its lib folder
  // was searched.
  std::string home = temp.File("oracle");

  std::string message = LoadError({"", program});
  EXPECT_THAT(message, HasSubstr("Не знайдено клієнт Oracle: не завантажилась жодна з бібліотек "
                                 "libclntsh.so, libclntsh.so.23.1,"));
  EXPECT_THAT(message, HasSubstr("Шукали у $ORACLE_HOME/lib (ORACLE_HOME не задано), у шляхах "
                                 "завантажувача (LD_LIBRARY_PATH, кеш ldconfig, системні теки), "
                                 "у теці програми " +
                                 program));
  // The loader's answer quoted here is the one for the plain name, libclntsh.so, not for the last
  // name tried.
  EXPECT_THAT(message, HasSubstr("Відповідь завантажувача: libclntsh.so: cannot open shared "
                                 "object file"));
  EXPECT_THAT(message, HasSubstr("Встановіть Oracle Instant Client (пакет Basic або Basic Light) "
                                 "версії 11.2 або новішої"));

  // With a home given, its real path takes the place of the words saying that ORACLE_HOME is not
  // set.
  EXPECT_THAT(LoadError({home, program}), HasSubstr("Шукали у " + home + "/lib (ORACLE_HOME)"));
}

TEST(OciLibraryLoad, AFileThatIsNoLibraryIsNamedWithTheLoadersAnswer) {
  test::TempFolder temp;
  // The file has the right name, but 512 letters are no ELF header, so dlopen finds it and refuses
  // it.
  std::string fake = temp.Write("bin/libclntsh.so", std::string(512, 'x'));
  // The folder is given without a closing slash this time, and the path in the message must still
  // come out whole.
  std::string message = LoadError({"", temp.File("bin")});
  EXPECT_THAT(message, HasSubstr("Не знайдено клієнт Oracle"));
  // dlopen's own words about that very file, not the search's "no such file".
  EXPECT_THAT(message, HasSubstr("Відповідь завантажувача: " + fake + ": "));
  // "No such file" for the plain name would send the user looking for a file that is there, so the
  // answer about the broken file has to win.
  EXPECT_THAT(message, Not(HasSubstr("libclntsh.so: cannot open shared object file")));
}

}  // namespace
}  // namespace korvex::db
