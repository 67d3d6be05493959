/*
 * Checks how the entries of a patch archive become an ordered list of version folders, groups and
 * files. Archives are built from bare entry names, a table-driven checker answers the parser's
 * questions, and the resulting list is rendered as text by walking it through its iterators, so a
 * whole layout is compared as one string. Parameterized cases cover the accepted layouts and the
 * failures, and the last tests fill the containers directly to pin down group order and the
 * iterator's rules.
 */
#include "package/parse_archive.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "../../support/temp_folder.h"
#include "archive_fixture.h"
#include "platform/errors.h"
#include "platform/text.h"

namespace korvex {
namespace {

using ::testing::HasSubstr;

// Answers as the patch algorithm does, from a table: the priorities the description gives, the
// service-script names and the installed version. A group without priority fails, as it does there.
class TableChecker : public IPriorityChecker {
 public:
  // Keys are in upper case with "\" between nested folders, the form in which the parser asks for
  // a group. The map itself is case-sensitive.
  std::map<std::string, int> priorities;
  std::string installed = "1.0.0.4";
  // The depth at which version folders stand: 1 is the top of the archive, 2 is below one wrapper
  // folder.
  int level = 1;
  std::vector<std::string> asked;  // groups whose priority was asked, in order

  int GetPriority(const std::string& group) override {
    // Recorded before the lookup, so that a request that fails is listed too.
    asked.push_back(group);
    auto found = priorities.find(group);
    if (found == priorities.end())
      throw Error("no priority for " + group);
    return found->second;
  }
  int GetLevel() override { return level; }
  bool IsServiceScript(const std::string& file_name) override {
    return SameText(file_name, "recompile_invalid.sql") || SameText(file_name, "stats.sql");
  }
  std::string GetInstalledVersion() override { return installed; }
};

// The archive's entries: names only; a name ending with "/" is a folder entry.
std::unique_ptr<ZipReader> MakeArchive(const std::vector<std::string>& names) {
  test::ArchiveContent content;
  for (const std::string& name : names)
    content.emplace_back(name, "x");
  test::TempFolder temp;
  test::WriteArchive(temp.File("patch.zip"), content, "pw");
  // The reader gets the archive's bytes, not its path, because the temporary folder is gone once
  // this function returns. No password is given here, since these tests need only the entry names.
  return ZipReader::OpenMemory(test::ReadFile(temp.File("patch.zip")));
}

// What the algorithm will run, walked through the iterators: "FOLDER{KEY GROUP: FILE#index ...}".
std::string Render(VersionFolderList& folders) {
  std::string text;
  for (auto& [name, container] : folders) {
    text += (text.empty() ? "" : " ") + name + "{";
    // First asserts on a container without files, so each folder rendered here must hold at least
    // one.
    IPriorIterator& iterator = container->GetIterator();
    PriorGroup group = iterator.First();
    // Next finds its place from the key of the current group and puts the following group into the
    // same variable. It returns false after the last one, which ends the loop.
    for (bool more = true; more; more = iterator.Next(group.key, group)) {
      text += (text.back() == '{' ? "" : " | ") + group.key + " " + group.name + ":";
      for (const FileItem& item : *group.files) {
        text += " " + item.name + "#" + std::to_string(item.index);
      }
    }
    text += "}";
  }
  return text;
}

// The version starts with the unbroken run of digits just before the first point. In "A1B22.7"
// that run is 22, so the result is "22.7" and the earlier 1 is ignored.
TEST(FolderVersion, TakesTheDigitsBeforeTheFirstPointAndTheRest) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"UPD1.0.0.5", "1.0.0.5"},   {"1.0.0.5", "1.0.0.5"},    {"UPD_1.0", "1.0"},
      {"UPD12.3.4.5", "12.3.4.5"}, {"V2.0_BETA", "2.0_BETA"}, {"A1B22.7", "22.7"},
  };
  for (const auto& [folder, version] : cases)
    EXPECT_EQ(FolderVersion(folder), version) << folder;
}

// Two failures are kept apart: a name without a point is an assertion, while a point with no digit
// before it gives a message that names the folder.
TEST(FolderVersion, NamesWithoutAVersionFail) {
  try {
    FolderVersion("SCRIPTS");
    ADD_FAILURE() << "no point accepted";
  } catch (const AssertionError& error) {
    EXPECT_STREQ(error.what(), "Assertion failure");
  }
  for (std::string folder : {"UPD.1.0", ".5", "UPD_A.1"}) {
    try {
      FolderVersion(folder);
      // AssertionError is an Error as well, so its handler has to come first to catch the unclear
      // message.
      ADD_FAILURE() << folder << " accepted";
    } catch (const AssertionError&) {
      ADD_FAILURE() << folder << ": not a clear message";
    } catch (const Error& error) {
      EXPECT_EQ(std::string(error.what()),
                "Назва папки \"" + folder + "\" патча не містить номера версії");
    }
  }
}

struct ParseCase {
  std::string label;
  std::vector<std::string> entries;
  std::string expected;
  std::string installed = "1.0.0.4";
  int level = 1;
};

class ParseLayout : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseLayout, ListsTheFoldersGroupsAndItemsInRunOrder) {
  TableChecker checker;
  checker.installed = GetParam().installed;
  checker.level = GetParam().level;
  checker.priorities = {{"UPD1.0.0.5", 10}, {"UPD1.0.0.6", 10}, {"UPD1.0.0.7", 10},
                        {"A", 20},          {"A\\B", 5},        {"SCRIPTS", 30}};
  auto zip = MakeArchive(GetParam().entries);
  TcParseArchiv parser(*zip, checker);
  parser.Exclude("init.ini");
  VersionFolderList folders;
  parser.Parse(folders);
  EXPECT_EQ(Render(folders), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Archives, ParseLayout,
    ::testing::Values(
        ParseCase{"minimal",
                  {"init.ini", "Upd1.0.0.5/", "Upd1.0.0.5/010_a.sql"},
                  "UPD1.0.0.5{0000010 UPD1.0.0.5: 010_A.SQL#2}"},
        ParseCase{
            "all_folders_installed", {"init.ini", "UPD1.0.0.3/a.sql", "UPD1.0.0.4/b.sql"}, ""},
        ParseCase{
            "folder_at_the_installed_version_is_skipped", {"UPD1.0.0.5/a.sql"}, "", "1.0.0.5"},
        ParseCase{"folder_just_above_is_taken",
                  {"UPD1.0.0.5/a.sql"},
                  "UPD1.0.0.5{0000010 UPD1.0.0.5: A.SQL#0}",
                  "1.0.0.4"},
        ParseCase{"letter_case_makes_no_second_folder",
                  {"Upd1.0.0.5/x.sql", "UPD1.0.0.5/y.sql"},
                  "UPD1.0.0.5{0000010 UPD1.0.0.5: X.SQL#0 Y.SQL#1}"},
        ParseCase{"subfolder_is_a_group_of_its_own",
                  {"UPD1.0.0.5/A/X.SQL", "UPD1.0.0.5/X.SQL"},
                  "UPD1.0.0.5{0000010 UPD1.0.0.5: X.SQL#1 | 0000020 A: X.SQL#0}"},
        ParseCase{"nested_subfolder_group",
                  {"UPD1.0.0.5/A/B/x.sql", "UPD1.0.0.5/A/y.sql"},
                  "UPD1.0.0.5{0000005 A\\B: X.SQL#0 | 0000020 A: Y.SQL#1}"},
        ParseCase{"items_run_by_file_name",
                  {"UPD1.0.0.5/020_B.SQL", "UPD1.0.0.5/010_A.SQL", "UPD1.0.0.5/100_C.SQL"},
                  "UPD1.0.0.5{0000010 UPD1.0.0.5: 010_A.SQL#1 020_B.SQL#0 100_C.SQL#2}"},
        ParseCase{"service_script_names_are_skipped_anywhere",
                  {"stats.sql", "UPD1.0.0.5/Recompile_Invalid.SQL", "UPD1.0.0.5/A/stats.sql",
                   "UPD1.0.0.5/a.sql"},
                  "UPD1.0.0.5{0000010 UPD1.0.0.5: A.SQL#3}"},
        ParseCase{"folder_entries_are_ignored",
                  {"UPD1.0.0.5/", "UPD1.0.0.5/A/", "UPD1.0.0.5/A/x.sql", "DOCS/"},
                  "UPD1.0.0.5{0000020 A: X.SQL#2}"},
        ParseCase{"folders_in_order_of_first_appearance",
                  {"UPD1.0.0.7/a.sql", "UPD1.0.0.5/b.sql", "UPD1.0.0.7/c.sql"},
                  "UPD1.0.0.7{0000010 UPD1.0.0.7: A.SQL#0 C.SQL#2} "
                  "UPD1.0.0.5{0000010 UPD1.0.0.5: B.SQL#1}"},
        ParseCase{"backslash_names_of_windows_archives",
                  {"UPD1.0.0.5\\A\\x.sql"},
                  "UPD1.0.0.5{0000020 A: X.SQL#0}"},
        ParseCase{"version_folder_below_a_wrapper_folder",
                  {"PATCH/UPD1.0.0.5/x.sql", "PATCH/UPD1.0.0.3/y.sql"},
                  "UPD1.0.0.5{0000010 UPD1.0.0.5: X.SQL#0}",
                  "1.0.0.4",
                  2}),
    [](const auto& test_info) { return test_info.param.label; });

struct FailureCase {
  std::string label;
  std::vector<std::string> entries;
  std::string message;
};

class ParseFailure : public ::testing::TestWithParam<FailureCase> {};

// Some cases have a sound entry before the bad one, yet the caller's list must stay empty: folders
// are handed over only when the whole parse succeeds.
TEST_P(ParseFailure, EndsTheParseWithItsMessageAndHandsOverNothing) {
  TableChecker checker;
  checker.priorities = {{"UPD1.0.0.5", 10}, {"A", 20}};
  auto zip = MakeArchive(GetParam().entries);
  TcParseArchiv parser(*zip, checker);
  // The archives spell this name in lower case, so the exclusion has to ignore letter case.
  parser.Exclude("INIT.INI");
  VersionFolderList folders;
  try {
    parser.Parse(folders);
    ADD_FAILURE() << "parsed";
  } catch (const Error& error) {
    EXPECT_EQ(std::string(error.what()), GetParam().message);
  }
  EXPECT_TRUE(folders.empty());
}

// Only the excluded name may stand at the top level, so other.ini fails just as readme.txt does.
// The duplicate pair differs in letter case alone, in its folders as well as its file name, and
// still counts as one file.
INSTANTIATE_TEST_SUITE_P(
    Archives, ParseFailure,
    ::testing::Values(
        FailureCase{
            "top_level_file", {"init.ini", "UPD1.0.0.5/a.sql", "readme.txt"}, "Assertion failure"},
        FailureCase{"second_description", {"init.ini", "other.ini"}, "Assertion failure"},
        FailureCase{"folder_without_point", {"DOCS/readme.txt"}, "Assertion failure"},
        FailureCase{"empty_group_name", {"UPD1.0.0.5//a.sql"}, "Assertion failure"},
        FailureCase{"folder_without_version",
                    {"UPD.X/a.sql"},
                    "Назва папки \"UPD.X\" патча не містить номера версії"},
        FailureCase{"duplicate_file_in_a_group",
                    {"UPD1.0.0.5/A/x.sql", "upd1.0.0.5/a/X.SQL"},
                    "в патче присутствуют два файла с одинаковым названием!\r\n"},
        FailureCase{
            "group_without_priority", {"UPD1.0.0.5/SCRIPTS/x.sql"}, "no priority for SCRIPTS"}),
    [](const auto& test_info) { return test_info.param.label; });

// "UPD1.0.0.X" passes the folder name check, as a digit stands before its first point, and fails
// only when its last part is compared as a number. The checker has no priorities, so a priority
// request would throw a plain Error and not the expected type.
TEST(TcParseArchiv, AVersionWithATextPartFailsInTheComparison) {
  TableChecker checker;
  auto zip = MakeArchive({"UPD1.0.0.X/a.sql"});
  TcParseArchiv parser(*zip, checker);
  VersionFolderList folders;
  EXPECT_THROW(parser.Parse(folders), ConversionError);
}

// An entry that could leave the work folder is refused before any folder is listed, so not even
// the priorities of the sound entries before it are asked for.
TEST(TcParseArchiv, UnsafeEntryNamesAreRefusedBeforeAnythingIsListed) {
  // Both separators are covered, because names with backslashes are split into folders too. The
  // message quotes the name as the archive spells it.
  for (std::string unsafe : {"../evil.sql", "/etc/evil.sql", "UPD1.0.0.5/../../evil.sql",
                             "UPD1.0.0.5\\..\\evil.sql", "\\evil.sql"}) {
    SCOPED_TRACE(unsafe);
    TableChecker checker;
    checker.priorities = {{"UPD1.0.0.5", 10}};
    // The sound entry comes first, so a parser that checked names one by one while listing would
    // already have asked for its priority.
    auto zip = MakeArchive({"UPD1.0.0.5/a.sql", unsafe});
    TcParseArchiv parser(*zip, checker);
    VersionFolderList folders;
    try {
      parser.Parse(folders);
      ADD_FAILURE() << "parsed";
    } catch (const Error& error) {
      EXPECT_EQ(std::string(error.what()),
                "Архів патча містить файл з недопустимим ім'ям \"" + unsafe +
                    "\": шлях не може бути абсолютним або містити \"..\"");
    }
    EXPECT_TRUE(checker.asked.empty());
    EXPECT_TRUE(folders.empty());
  }
}

TEST(TcParseArchiv, ParseAppendsToTheCallersList) {
  TableChecker checker;
  checker.priorities = {{"UPD1.0.0.5", 1}};
  auto zip = MakeArchive({"UPD1.0.0.5/a.sql"});
  TcParseArchiv parser(*zip, checker);
  VersionFolderList folders;
  // An empty container stands in for earlier content. It is never walked, so having no files and
  // no checker does no harm.
  folders.emplace_back("UPD0.9", std::make_unique<TcVersionFileContainer>("UPD0.9", nullptr));
  parser.Parse(folders);
  ASSERT_EQ(folders.size(), 2u);
  EXPECT_EQ(folders[1].first, "UPD1.0.0.5");
  EXPECT_EQ(folders[1].second->Name(), "UPD1.0.0.5");
}

// Group order inside one folder: priorities as numbers, ties kept and ordered by name.
TEST(TcVersionFileContainer, OrdersGroupsByPriorityWithTiesByName) {
  struct Case {
    std::string label;
    std::vector<std::pair<std::string, int>> groups;  // in order of first appearance
    std::string expected;
  };
  // Priorities must be compared as numbers, for their padded texts would sort wrongly: "12345678"
  // comes before "9999999" as text, and "-0000005" before "-0000012". Groups that share a priority
  // get their name added to the key, as in "0000010\A", so that neither replaces the other and the
  // name decides their order.
  const std::vector<Case> cases = {
      {"ascending",
       {{"C", 30}, {"A", 10}, {"B", 20}},
       "V{0000010 A: X#1 | 0000020 B: X#2 | 0000030 C: X#0}"},
      {"ties_by_name_none_left_out",
       {{"b", 10}, {"C", 5}, {"a", 10}},
       "V{0000005 C: X#1 | 0000010\\A A: X#2 | 0000010\\B B: X#0}"},
      {"negative_first",
       {{"P", 0}, {"N", -5}, {"M", -12}},
       "V{-0000012 M: X#2 | -0000005 N: X#1 | 0000000 P: X#0}"},
      {"more_than_seven_digits",
       {{"BIG", 12345678}, {"SMALL", 9999999}, {"MID", 200}},
       "V{0000200 MID: X#2 | 9999999 SMALL: X#1 | 12345678 BIG: X#0}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TableChecker checker;
    VersionFolderList folders;
    // The container is given the checker's address, so the checker is declared first and outlives
    // the list.
    folders.emplace_back("V", std::make_unique<TcVersionFileContainer>("V", &checker));
    for (size_t i = 0; i < c.groups.size(); ++i) {
      // Set before AddFile, so the priority is there whenever the container asks for it. The name
      // is put in upper case to match the form the container uses.
      checker.priorities[UpperCase(c.groups[i].first)] = c.groups[i].second;
      folders[0].second->AddFile(c.groups[i].first + "\\x", i);
    }
    EXPECT_EQ(Render(folders), c.expected);
  }
}

// A file without a subfolder belongs to the group named after the container itself. Its files are
// sorted by name, so A.SQL comes first although it was added second.
TEST(TcVersionFileContainer, WithoutACheckerEveryPriorityIsZero) {
  VersionFolderList folders;
  folders.emplace_back("UPD1.0", std::make_unique<TcVersionFileContainer>("UPD1.0", nullptr));
  folders[0].second->AddFile("b.sql", 0);
  folders[0].second->AddFile("a.sql", 1);
  EXPECT_EQ(Render(folders), "UPD1.0{0000000 UPD1.0: A.SQL#1 B.SQL#0}");
}

TEST(TcVersionFileContainer, IteratorRefusesWhatTheContainerDoesNotHold) {
  TableChecker checker;
  checker.priorities = {{"V", 1}, {"A", 2}};
  TcVersionFileContainer container("V", &checker);
  EXPECT_THROW(container.GetIterator().First(), AssertionError);

  container.AddFile("x.sql", 0);
  container.AddFile("A\\y.sql", 1);
  IPriorIterator& iterator = container.GetIterator();
  // The container hands out the same iterator each time, so callers share one object and hold
  // their place through the group key.
  EXPECT_EQ(&iterator, &container.GetIterator());
  PriorGroup group = iterator.First();
  ASSERT_TRUE(iterator.Next(group.key, group));
  EXPECT_EQ(group.name, "A");
  // At the end Next returns false and leaves the caller's group as it was, so its name and key
  // remain those of the last group.
  EXPECT_FALSE(iterator.Next(group.key, group));
  EXPECT_EQ(group.name, "A");  // untouched
  EXPECT_EQ(group.key, "0000002");
  // A key that the container does not hold is an assertion, not the end of the walk.
  EXPECT_THROW(iterator.Next("0000009", group), AssertionError);
  // The path ends with its separator and so has no file name to add.
  EXPECT_THROW(container.AddFile("A\\", 2), AssertionError);
}

}  // namespace
}  // namespace korvex
