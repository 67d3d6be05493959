// Where an archive's files, links and folders land on a cluster of the same identity laid out
// elsewhere: the data directory and the links follow the target, its configuration stays, and a
// link's place that already holds someone's files is refused.
#include <gtest/gtest.h>

#include <filesystem>

#include "../../support/temp_folder.h"
#include "backup/script_generator.h"
#include "recording_sink.h"

namespace korvex {
namespace {

using test::RecordingSink;

// A cluster description with the usual files, the given home and links.
TcStaticDBInformation Cluster(const std::string& home,
                              const std::map<std::string, std::string>& links) {
  // The parameter files carry the home with a trailing slash and the other kinds carry it bare, so
  // both spellings go through the check. Host, version and the last argument are the same for
  // every cluster built here, which leaves home, links and whatever a test adds as the
  // differences.
  TcStaticDBInformation info(
      {FileMapLine("PG_VERSION", home, kDataFiles), FileMapLine("base/5/1259", home, kDataFiles),
       FileMapLine("pg_wal/000000010000000000000001", home, kLogFiles),
       FileMapLine("global/pg_control", home, kControlFiles),
       FileMapLine("postgresql.conf", home + "/", kParameterFiles),
       FileMapLine("local.conf", home + "/", kParameterFiles)},
      "host", "15.4", home, "7721");
  info.Links = links;
  return info;
}

// Each test gets its own temporary folder, sink and empty generator_. CheckCompatibility takes the
// last two and fills them, so a test reads the outcome from its answer, the errors shown and
// whether generator_ was set.
class ScriptGeneratorTest : public ::testing::Test {
 protected:
  // Just these folders exist on disk. The files named in the maps are not written, so the answers
  // about them come from the descriptions alone.
  ScriptGeneratorTest() {
    std::filesystem::create_directories(Home("a") + "/pg_wal");
    std::filesystem::create_directories(Home("b") + "/pg_wal");
  }
  // The path has no closing slash, so callers add "/" themselves: Home("b") + "/pg_wal".
  std::string Home(const std::string& name) const { return folder_.File(name + "/data"); }

  test::TempFolder folder_;
  RecordingSink sink_;
  // It stays null when nothing has to move and when the restore is refused. Check the answer
  // before using it.
  std::unique_ptr<TcScriptGenerator> generator_;
};

TEST_F(ScriptGeneratorTest, TheSameLayoutMovesNothing) {
  auto archive = Cluster(Home("a"), {{"pg_tblspc/16390", folder_.File("ts")}});
  auto target = Cluster(Home("a"), {{"pg_tblspc/16390", folder_.File("ts")}});
  EXPECT_EQ(archive.CheckCompatibility(target, sink_, generator_), kRestoreInPlace);
  EXPECT_EQ(generator_, nullptr);
  EXPECT_TRUE(sink_.errors.empty());
}

TEST_F(ScriptGeneratorTest, FilesAndLinksFollowTheTargetAndItsConfigurationStays) {
  // The three links stand for three cases: one the target has at another place, one the target
  // lacks, and pg_wal, which is a link in the archive but a plain folder on the target.
  auto archive = Cluster(Home("a"), {{"pg_tblspc/16390", folder_.File("ts-a")},
                                     {"pg_tblspc/16400", folder_.File("ts-gone")},
                                     {"pg_wal", folder_.File("wal-a")}});
  auto target = Cluster(Home("b"), {{"pg_tblspc/16390", folder_.File("ts-b")}});
  // This file is on the target alone, so IsKept can know it only from the target's own map.
  target.FileMap.push_back(FileMapLine("extra.conf", Home("b") + "/", kParameterFiles));
  // The asserts stop the test here on a failure, because the lines below dereference generator_.
  ASSERT_EQ(archive.CheckCompatibility(target, sink_, generator_), kRestoreMoved);
  ASSERT_NE(generator_, nullptr);
  const TcScriptGenerator& moves = *generator_;
  EXPECT_EQ(moves.TargetHome(), Home("b"));
  EXPECT_EQ(moves.FinalPath("base/5/1259"), Home("b") + "/base/5/1259");
  EXPECT_EQ(moves.FinalPath("global/pg_control"), Home("b") + "/global/pg_control");
  // An empty path means "do not write this file". It is the answer both for a configuration file
  // and for a name the archive does not hold.
  EXPECT_EQ(moves.FinalPath("postgresql.conf"), "") << "the target's configuration is its own";
  EXPECT_EQ(moves.FinalPath("not/in/archive"), "");
  EXPECT_TRUE(moves.IsKept("extra.conf"));
  EXPECT_FALSE(moves.IsKept("base/5/1259"));

  struct Case {
    std::string name;
    std::string leads_to;
  } links[] = {
      {"pg_tblspc/16390", folder_.File("ts-b")},     // the target's own place
      {"pg_tblspc/16400", folder_.File("ts-gone")},  // not on the target, its old place is free
      {"pg_wal", ""},                                // the target keeps pg_wal in its folder
      {"base", ""},
  };
  for (const Case& c : links)
    EXPECT_EQ(moves.LinkTarget(c.name), c.leads_to) << c.name;
  // The home comes first, then the links whose place changes. pg_tblspc/16400 is left out because
  // it stays at ts-gone, while pg_wal is listed although its LinkTarget is empty: its files move
  // into the target's folder.
  EXPECT_EQ(moves.GetScripts(),
            (std::vector<std::string>{
                Home("a") + " -> " + Home("b"),
                "pg_tblspc/16390: " + folder_.File("ts-a") + " -> " + folder_.File("ts-b"),
                "pg_wal: " + folder_.File("wal-a") + " -> " + Home("b") + "/pg_wal"}));
}

// This is the reverse of the pg_wal case above: the archive has a folder and the target a link,
// and the target's layout wins again.
TEST_F(ScriptGeneratorTest, AFolderOfTheArchiveLandsThroughTheTargetsLink) {
  auto archive = Cluster(Home("a"), {});
  auto target = Cluster(Home("b"), {{"pg_wal", folder_.File("wal-b")}});
  ASSERT_EQ(archive.CheckCompatibility(target, sink_, generator_), kRestoreMoved);
  EXPECT_EQ(generator_->LinkTarget("pg_wal"), folder_.File("wal-b"));
}

TEST_F(ScriptGeneratorTest, ALinksPlaceHoldingFilesIsRefused) {
  // The file lies three levels below the link's place.
  const std::string taken = folder_.Write("ts-taken/PG_15_202209061/5/16401", "someone's data");
  auto archive = Cluster(Home("a"), {{"pg_tblspc/16400", folder_.File("ts-taken")}});
  auto target = Cluster(Home("b"), {});
  EXPECT_EQ(archive.CheckCompatibility(target, sink_, generator_), kNotRestorable);
  EXPECT_EQ(generator_, nullptr);
  // Comparing the whole list also proves that the refusal is shown once, with the folder and the
  // link both named.
  EXPECT_EQ(sink_.errors,
            std::vector<std::string>{"Відновлення неможливе: папка " + folder_.File("ts-taken") +
                                     " (pg_tblspc/16400) вже містить файли, а "
                                     "сервер не має такого посилання"});
  // The check must leave the files it found as they were.
  EXPECT_EQ(test::ReadFile(taken), "someone's data");
}

// The generator is built directly here, without CheckCompatibility, which hands it over ready to
// answer.
TEST_F(ScriptGeneratorTest, NothingIsAnsweredBeforeGenerating) {
  auto archive = Cluster(Home("a"), {});
  auto target = Cluster(Home("b"), {});
  TcScriptGenerator moves(archive, target);
  // Even the question whether a script exists throws before Generate, so a false cannot be
  // mistaken for "nothing to move".
  EXPECT_THROW(moves.IsScriptExists(), ENotScriptMaked);
  EXPECT_THROW(moves.FinalPath("PG_VERSION"), ENotScriptMaked);
  moves.Generate();
  EXPECT_TRUE(moves.IsScriptExists());
}

}  // namespace
}  // namespace korvex
