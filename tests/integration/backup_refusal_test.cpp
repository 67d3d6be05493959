// Archives that must not be restored are refused with their message before the server is stopped
// or a file is touched: another cluster, another major version, damaged data, a cut archive, a
// description that does not fit the entries, names that leave the cluster's folders.
#include <filesystem>
#include <functional>

#include "../support/archive_damage.h"
#include "../support/program_run.h"
#include "../support/temp_folder.h"
#include "backup/backup_archive.h"
#include "backup_fixture.h"

namespace korvex::test {
namespace {

// Runs a command and expects exit status 0. A fatal assertion here leaves this helper alone, so
// the caller goes on even when the tool has failed.
void RunTool(const std::vector<std::string>& argv, const std::string& folder = {}) {
  std::vector<std::string> line = argv;
  // With `sh -c`, the first argument after the script becomes `$0` and the rest become `$@`. The
  // folder is therefore passed as `$0` and the command is appended behind it, so neither needs
  // quoting. `exec` makes the status checked below the tool's own.
  if (!folder.empty())
    line = {"sh", "-c", "cd \"$0\" && exec \"$@\"", folder};
  if (!folder.empty())
    line.insert(line.end(), argv.begin(), argv.end());
  ProgramResult result = RunProgram(line);
  ASSERT_EQ(result.status, 0) << argv[0] << ": " << result.out << result.err;
}

// Replaces a text of backup.inf inside the archive.
void EditDescription(const std::string& archive, const std::string& from, const std::string& to) {
  std::string text = RunProgram({"unzip", "-p", archive, "backup.inf"}).out;
  size_t at = text.find(from);
  // If `unzip` gave nothing, the search fails here too. The archive then stays as it was.
  ASSERT_NE(at, std::string::npos) << from;
  // The first occurrence alone is replaced. Text behind it stays, so replacing `OracleSID=` with
  // `OracleSID=1` puts a digit in front of the recorded value.
  text.replace(at, from.size(), to);
  TempFolder folder;
  folder.Write("backup.inf", text);
  // `zip` replaces an entry of the same name in an existing archive. Running it inside the folder
  // keeps the entry name `backup.inf`, without a path.
  RunTool({"zip", "-q", archive, "backup.inf"}, folder.Path());
}

struct RefusalCase {
  std::string label;
  std::function<void(const std::string& archive, BackupCluster& cluster)> spoil;
  std::string error;  // the message the refusal shows
  // True when the archive passes IsPrepare and the refusal is expected from IsExecute.
  bool at_execute = false;
};

class BackupRefusalTest : public BackupTest {};

TEST_F(BackupRefusalTest, SpoiledArchivesAreRefusedBeforeAnythingChanges) {
  // A table larger than one segment of the archive (16 MiB), whose file the readers split.
  Exec(
      "create table ledger as select g, md5(g::text) || md5((g + 1)::text) as entry "
      "from generate_series(1, 300000) g");
  ASSERT_TRUE(TakeBackup(archive_)) << sink_.Text();
  // Query ends a column with `|`, so the path is cut there. The result is relative to the data
  // directory, which is also how the archive names its entries.
  auto file_of = [this](const std::string& table) {
    std::string path = cluster_.Query("select pg_relation_filepath('" + table + "')");
    return path.substr(0, path.find('|'));
  };
  std::string table_file = file_of("customer");
  std::string large_file = file_of("ledger");
  // Makes sure the last case really damages a split file. Were `ledger` stored whole, that case
  // would repeat the one before it.
  std::string listing = RunProgram({"unzip", "-Zv", archive_, large_file}).out;
  ASSERT_NE(listing.find("ID 0x564b"), std::string::npos) << "not split in segments:\n" << listing;
  // A row the archive does not hold: it survives every refused restore.
  Exec("insert into customer values (5000, 'after the backup')");
  // Taken after the extra insert, so a restore that did go through would lose row 5000 and show up
  // in the comparison.
  std::string rows = ProductRows();

  const std::vector<RefusalCase> cases = {
      {"another cluster",
       [](const std::string& a, BackupCluster&) {
         EditDescription(a, "OracleSID=", "OracleSID=1");
       },
       "Архів не являється архівом бази даних даної програми"},
      {"another major version",
       [](const std::string& a, BackupCluster&) {
         // Fits an archive taken from a server of major version 15; with another one the text is
         // not found and the edit fails.
         EditDescription(a, "OraVersion=15.", "OraVersion=14.");
       },
       "Недопустима версія серверних файлів архіву"},
      {"no cluster identity",
       [](const std::string& a, BackupCluster&) { EditDescription(a, "OracleSID=", "Other="); },
       "Невірно сформовані секції файлу налаштування архіву"},
      {"a file the description lacks",
       [](const std::string& a, BackupCluster&) {
         RunTool({"zip", "-q", "-d", a, "PG_VERSION"});
       },
       "Архів не є резервною копією цього кластера: немає файлу, описаного у backup.inf "
       "\"PG_VERSION\""},
      {"a file outside the data directory",
       [](const std::string& a, BackupCluster& c) {
         // Swaps the directory in front of the file name, so the entry points at
         // `/etc/PG_VERSION`, the path the message must show.
         EditDescription(a, "PG_VERSION=" + c.DataDirectory(), "PG_VERSION=/etc");
       },
       "Архів не є резервною копією цього кластера: файл поза каталогом даних \"/etc/PG_VERSION\""},
      {"a second description",
       [](const std::string& a, BackupCluster&) {
         TempFolder folder;
         folder.Write("other.inf", "[BackUpInfo]\n");
         RunTool({"zip", "-q", a, "other.inf"}, folder.Path());
       },
       "Разработчику. Архив включает несколько файлов .inf"},
      {"no description",
       [](const std::string& a, BackupCluster&) {
         RunTool({"zip", "-q", "-d", a, "backup.inf"});
       },
       "Разработчику. Архив не содержит файла .inf"},
      {"an entry that climbs out",
       [](const std::string& a, BackupCluster&) {
         // The description is read out before the writer is opened on the same path. It stays
         // valid, which leaves the climbing name as the thing to refuse.
         std::string description = RunProgram({"unzip", "-p", a, "backup.inf"}).out;
         TBackupArchiveWriter writer(a);
         writer.AddBuffer("backup.inf", description);
         writer.AddBuffer("../escape", "x");
         writer.Close({});
       },
       "Архів не є резервною копією цього кластера: недопустиме ім'я файлу \"../escape\""},
      {"a cut archive",
       [](const std::string& a, BackupCluster&) {
         // A ZIP file keeps its directory of entries at the end, so half a file cannot even be
         // opened as an archive.
         std::filesystem::resize_file(a, std::filesystem::file_size(a) / 2);
       },
       "Не вдалося відкрити архів"},
      {"damaged data",
       [&table_file](const std::string& a, BackupCluster&) { CorruptEntry(a, table_file); },
       "В процессі перевірки архіву відбулись помилки", true},
      {"damaged data in the last segment of a large file",
       [&large_file](const std::string& a, BackupCluster&) { CorruptEntry(a, large_file, 0.9); },
       "В процессі перевірки архіву відбулись помилки", true},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.label);
    std::string spoiled = cluster_.Folder().File("spoiled.bkp");
    // Each case spoils a fresh copy. Overwriting is needed because the case before left its
    // spoiled file under the same name.
    std::filesystem::copy_file(archive_, spoiled,
                               std::filesystem::copy_options::overwrite_existing);
    c.spoil(spoiled, cluster_);
    // Messages of the case before must not satisfy the search below.
    sink_.lines.clear();
    TcDBRestore restore(nullptr, *connect_, sink_, nullptr);
    bool prepared = restore.IsPrepare(spoiled);
    // Checks the stage as well as the refusal: damaged data must pass preparation, and the other
    // cases must stop there.
    EXPECT_EQ(prepared, c.at_execute) << sink_.Text();
    if (prepared) {
      EXPECT_FALSE(restore.IsExecute()) << sink_.Text();
    }
    bool shown = false;
    // Error lines carry the prefix `E: `. A prefix match lets a message go on with details the
    // case does not list.
    for (const std::string& line : sink_.lines)
      shown = shown || line.starts_with("E: " + c.error);
    EXPECT_TRUE(shown) << "expected \"" << c.error << "\" in\n" << sink_.Text();
    EXPECT_TRUE(cluster_.ServerRunning());
    EXPECT_EQ(ProductRows(), rows);
  }
}

}  // namespace
}  // namespace korvex::test
