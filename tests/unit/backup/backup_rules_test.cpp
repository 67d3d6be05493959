// The rules of the backup that need no server: sizes in the description's megabytes, the group of
// a cluster file, the compatibility of an archive with a cluster, and the damage report.
#include <gtest/gtest.h>

#include "backup/backup_engine.h"
#include "backup/backup_restore_base.h"
#include "backup/db_information.h"
#include "backup/postgres/postgres_backup_engine.h"
#include "backup/script_generator.h"
#include "recording_sink.h"

namespace korvex {
namespace {

using test::RecordingSink;

// Each nonzero row equals its whole megabytes plus 4: one byte holds 0 whole megabytes and gives
// 4, 1024 * 1024 bytes give 1 + 4 = 5, and 5 GiB gives 5120 + 4 = 5124. Zero stays 0, without the
// extra 4.
TEST(BackupSizes, RoundTwiceUpToMegabytes) {
  struct Case {
    uint64_t bytes;
    uint64_t megabytes;
  } cases[] = {{0, 0}, {1, 4}, {1024 * 1024, 5}, {1ull << 30, 1028}, {5ull << 30, 5124}};
  for (const Case& c : cases)
    EXPECT_EQ(MegabytesOf(c.bytes), c.megabytes) << c.bytes;
}

// Similar names must land in different groups: global/pg_control is a control file but global/1262
// is data, and included.conf directly in the home is a parameter file but base/1/old.conf deeper
// down is data.
TEST(ClusterFiles, FallIntoTheirGroups) {
  const std::string home = "/srv/pg/data";
  // One listed file lies outside the home and one inside it. postgresql.auto.conf and
  // included.conf are not listed, yet must still be recognised as parameter files.
  const std::vector<std::string> config = {"/etc/postgresql/15/main/postgresql.conf",
                                           "/srv/pg/data/pg_hba.conf"};
  // Tablespaces whose files count as temporary: 16400 is in the set, so its path gives kTempFiles,
  // while the path of the same shape under 16390 gives kDataFiles.
  const std::set<std::string> temporary = {"16400"};
  struct Case {
    std::string name;
    std::string path;
    int group;
  } cases[] = {
      {"base/1/1259", home + "/base/1/1259", kDataFiles},
      {"pg_wal/000000010000000000000001", home + "/pg_wal/000000010000000000000001", kLogFiles},
      {"global/pg_control", home + "/global/pg_control", kControlFiles},
      {"global/1262", home + "/global/1262", kDataFiles},
      {"pg_tblspc/16400/PG_15_202209061/5/16401", home + "/pg_tblspc/16400/PG_15_202209061/5/16401",
       kTempFiles},
      {"pg_tblspc/16390/PG_15_202209061/5/16391", home + "/pg_tblspc/16390/PG_15_202209061/5/16391",
       kDataFiles},
      {"postgresql.conf", "/etc/postgresql/15/main/postgresql.conf", kParameterFiles},
      {"pg_hba.conf", home + "/pg_hba.conf", kParameterFiles},
      {"postgresql.auto.conf", home + "/postgresql.auto.conf", kParameterFiles},
      {"included.conf", home + "/included.conf", kParameterFiles},
      {"base/1/old.conf", home + "/base/1/old.conf", kDataFiles},
  };
  for (const Case& c : cases) {
    TClusterItem item;
    item.name = c.name;
    item.path = c.path;
    EXPECT_EQ(FileGroupOf(item, home, config, temporary), c.group) << c.name;
  }
}

TEST(BackupEngines, AreChosenByTheSessionsEngineAndTheOthersRefused) {
  std::unique_ptr<BackupEngine> postgres = CreateBackupEngine("PostgreSQL", "SERVER");
  ASSERT_NE(postgres, nullptr);
  EXPECT_EQ(postgres->DefaultServiceName("6969"), "postgresql@15-main");
  // The major number must be 15, whatever follows it: a bare 15 and 15.18 with a distribution
  // suffix pass, 14.9 and 16.1 do not. The is_xe flag alone turns 15.4 into a refusal.
  struct Case {
    std::string version;
    bool is_xe;
    bool supported;
  } versions[] = {{"15.18 (Debian 15.18-0+deb12u1)", false, true},
                  {"15", false, true},
                  {"16.1", false, false},
                  {"14.9", false, false},
                  {"15.4", true, false},
                  {"", false, false}};
  for (const Case& c : versions)
    EXPECT_EQ(postgres->IsVersionSupported(c.version, c.is_xe), c.supported) << c.version;
  // A link may stand only at pg_wal itself or at a named entry directly below pg_tblspc.
  for (const char* name : {"pg_wal", "pg_tblspc/16390"})
    EXPECT_TRUE(postgres->IsLinkName(name)) << name;
  // Near misses: an ordinary folder, a tablespace entry without its name, paths that go on below a
  // link, and one that climbs out of the home. Matching by prefix alone would let some of them
  // through.
  for (const char* name : {"base", "pg_tblspc/", "pg_tblspc/16390/x", "pg_wal/x", "../pg_wal"})
    EXPECT_FALSE(postgres->IsLinkName(name)) << name;

  try {
    // The factory has to throw here; returning, even with null, reaches ADD_FAILURE. The message
    // repeats the engine's name as it was passed in.
    CreateBackupEngine("mysql", "SERVER");
    ADD_FAILURE() << "an engine without a backup side was accepted";
  } catch (const Error& error) {
    EXPECT_STREQ(error.what(),
                 "Резервне копіювання бази даних mysql не підтримується цією збіркою");
  }
}

TEST(ArchiveCompatibility, NeedsTheSameClusterMajorAndDataDirectory) {
  const std::vector<std::string> map = {FileMapLine("PG_VERSION", "/srv/pg/data", kDataFiles)};
  TcStaticDBInformation archive(map, "host", "15.4 (Debian)", "/srv/pg/data", "7721");
  struct Case {
    std::string label;
    std::string version;
    std::string home;
    std::string sid;
    uint8_t mode;
    std::string error;
  } cases[] = {
      {"same cluster, later minor", "15.18", "/srv/pg/data", "7721", kRestoreInPlace, ""},
      {"another cluster", "15.4", "/srv/pg/data", "7722", kNotRestorable,
       "Архів не являється архівом бази даних даної програми"},
      {"another major", "16.1", "/srv/pg/data", "7721", kNotRestorable,
       "Архів зроблений на версії сервера, що відрізняється \r\nвід встановленого на комп'ютері "},
      {"another data directory", "15.4", "/srv/pg/moved", "7721", kRestoreMoved, ""},
  };
  for (const Case& c : cases) {
    // Map and host are the same on both sides, so only the version, the data directory and the SID
    // can change the outcome of a row.
    TcStaticDBInformation target(map, "host", c.version, c.home, c.sid);
    RecordingSink sink;
    std::unique_ptr<TcScriptGenerator> generator;
    EXPECT_EQ(archive.CheckCompatibility(target, sink, generator), c.mode) << c.label;
    // The generator is an output filled only for a moved data directory; an in-place restore and a
    // refusal both leave it null.
    EXPECT_EQ(generator != nullptr, c.mode == kRestoreMoved) << c.label;
    EXPECT_EQ(sink.errors,
              c.error.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.error})
        << c.label;
  }
}

TEST(ArchiveDescription, AFileMapLineNeedsItsFolder) {
  // Blanks around the folder are trimmed, so the folder ends at the comma before the group number.
  EXPECT_EQ(FileMapFolder("base/1/1259= /srv/pg/data ,0"), "/srv/pg/data");
  EXPECT_EQ(FileMapName("base/1/1259=/srv/pg/data,0"), "base/1/1259");
  EXPECT_THROW(FileMapFolder("base/1/1259=/srv/pg/data"), AssertionError);
  EXPECT_THROW(TcStaticDBInformation({"PG_VERSION="}, "h", "15.1", "/d", "1"), AssertionError);
}

// The report is ordered by kind of damage, not by arrival: the skipped file is reported last here
// but is listed first, before the checksums and the unexpected end. Only the name with a blank is
// quoted in the checksum list.
TEST(DamageReport, ListsWhatWentWrongInItsOrder) {
  TcBadArchivHandler handler;
  RecordingSink sink;
  handler.Report(sink);
  EXPECT_TRUE(sink.errors.empty()) << "an undamaged archive reports nothing";
  handler.OnBadCRC("base/1/1259");
  handler.OnBadCRC("name with blank");
  handler.OnInCompleteZip(1);
  handler.OnSkippingFile(2, "pg_wal/1");
  // An unknown code throws and leaves no trace: the text expected below has a single entry for the
  // incomplete archive, the one from code 1.
  EXPECT_THROW(handler.OnInCompleteZip(7), AssertionError);
  handler.Report(sink);
  ASSERT_EQ(sink.errors.size(), 1u);
  EXPECT_EQ(sink.errors[0],
            "Помилка при створенні архівного файлу\r\nПропущені файли:\r\n\"pg_wal/1 - помилка при "
            "спробі відкрити.\"\r\nНевірна контрольна сума:\r\nbase/1/1259,\"name with "
            "blank\"\r\nНесподіваний кінець файла:\r\n\"Файл архіву неповний\"");
}

}  // namespace
}  // namespace korvex
