// Many small patch items against the tools that run a folder of migration files: 200, 2,000 and
// 10,000 items of two statements each (an INSERT of a row and an UPDATE of it), all in one version
// folder and spread over 20 version folders. Korvex runs a packed installer as an administrator
// does, `installer -execute LOG` (the whole run: conditions, installer lock, version records, run
// log archive and LOG.json; -execute takes no backup); postgrator runs the same items as migration
// files (one folder, or 20 folders matched by its migration pattern) with its schema-version table;
// `psql -X -q -1 -f` runs the items joined into one file, in one transaction without per-statement
// safety. Each side runs a few rounds (KORVEX_BENCH_ROUNDS, 3 by default), alternating which goes
// first, and the best time of each is compared; KORVEX_BENCH_ITEMS=200 (or 2000, 10000) measures
// that count only. Targets: korvex/postgrator <= 0.5 and
// korvex/psql -1 <= 1.0.
//
// postgrator (Node.js) is found as the program named by KORVEX_POSTGRATOR, else as `postgrator` on
// PATH (`npm install -g postgrator-cli pg`); without it that peer is left out with a line saying
// so. The server is a private throwaway cluster, or the running one named by the environment
// variable KORVEX_BENCH_CLUSTER (a folder that tests/support/pg_cluster.sh started).
//
// KORVEX_BENCH_BASELINE names the build folder of another checkout (an earlier commit's
// build/ci): its korvex-pack and korvex pack the same patch, that installer runs in the same
// rounds, and korvex/baseline is printed too, which shows what a change gained in one run.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "../tests/e2e/e2e_installer.h"
#include "../tests/support/program_run.h"
#include "../tests/support/temp_folder.h"
#include "bench_support.h"
#include "db/dialect.h"

namespace korvex {
namespace {

using bench::Seconds;
using test::WriteFile;

constexpr int kItemCounts[] = {200, 2000, 10000};
constexpr int kFolderCounts[] = {1, 20};
constexpr const char* kInstalledVersion = "1.0.0.4";
constexpr const char* kFinalVersion = "1.0.2.0";

// The postgrator program, or nothing when it is not installed.
std::optional<std::string> FindPostgrator() {
  if (const char* named = std::getenv("KORVEX_POSTGRATOR"))
    return std::string(named);
  std::stringstream path(std::getenv("PATH") != nullptr ? std::getenv("PATH") : "");
  for (std::string folder; std::getline(path, folder, ':');) {
    const std::string candidate = folder + "/postgrator";
    if (!folder.empty() && access(candidate.c_str(), X_OK) == 0)
      return candidate;
  }
  return std::nullopt;
}

std::string ItemText(int id) {
  const std::string key = std::to_string(id);
  return "insert into bench_items (id, name, hits) values (" + key + ", 'item " + key +
         "', 0);\nupdate bench_items set hits = hits + 1 where id = " + key + ";\n";
}

// Folder f of the patch: UPD1.0.1.10, UPD1.0.1.11, ... (two digits, so they sort as they run).
std::string VersionFolder(int f) {
  return "UPD1.0.1." + std::to_string(10 + f);
}

// The same items written three ways: a patch folder, postgrator's migration folders and one joined
// script.
struct Work {
  Work(const test::TempFolder& temp, int items, int folders)
      : patch(temp.File("patch")),
        migrations(temp.File("migrations")),
        joined(temp.File("all.sql")) {
    std::filesystem::create_directories(patch);
    WriteFile(patch + "/init.ini",
              "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\r\n<PATCH>"
              "<PROGRAM_NAME>ORVA</PROGRAM_NAME><TYPE>3</TYPE>"
              "<DATABASE><USER>@TARGET_USER@</USER></DATABASE>"
              "<VERSION><RANGE><BEGIN>" +
                  std::string(kInstalledVersion) + "</BEGIN><END>" + kFinalVersion +
                  "</END></RANGE></VERSION>"
                  "<PROG_VER_PARAM_NAME>PROGRAM_VERSION_ORVA</PROG_VER_PARAM_NAME>"
                  "<ALGORITHM><VER_DIR MASK=\"UPD*\">10</VER_DIR></ALGORITHM></PATCH>\r\n");
    std::string all;
    for (int id = 1; id <= items; ++id) {
      const int f = (id - 1) * folders / items;
      char name[32];
      std::snprintf(name, sizeof name, "%05d", id);
      const std::string text = ItemText(id);
      const std::string version_folder = patch + "/" + VersionFolder(f);
      const std::string migration_folder = migrations + "/" + VersionFolder(f);
      std::filesystem::create_directories(version_folder);
      std::filesystem::create_directories(migration_folder);
      WriteFile(version_folder + "/" + name + "_item.sql", text);
      WriteFile(migration_folder + "/" + name + ".do.item.sql", text);
      all += text;
    }
    WriteFile(joined, all);
  }

  std::string patch;
  std::string migrations;
  std::string joined;
};

class Bench {
 public:
  Bench(const test::PgCluster& cluster, int items, int folders,
        const std::optional<std::string>& postgrator, const std::optional<std::string>& baseline)
      : product_(kInstalledVersion, false, cluster),
        items_(items),
        work_(temp_, items, folders),
        installer_(product_.BuildInstallerFrom(work_.patch)),
        postgrator_(postgrator) {
    test::TestDatabase& database = product_.Database();
    database.Admin(
        "create table bench_items (id integer primary key, name varchar(40), hits integer)");
    database.Admin("alter table bench_items owner to " + database.Role());
    if (baseline) {
      product_.PackWith(*baseline);
      baseline_installer_ = product_.BuildInstallerFrom(work_.patch);
    }
  }

  double RunKorvex() { return RunInstaller(installer_); }
  double RunBaseline() {
    return baseline_installer_.empty() ? 0 : RunInstaller(baseline_installer_);
  }

  double RunInstaller(const std::string& installer) {
    Reset();
    test::ProgramResult run;
    const double seconds = Seconds([&] {
      run = product_.Run(installer, {"-execute", temp_.File("run.zip")});
    });
    if (run.status != 0)
      throw std::runtime_error("the installer failed with status " + std::to_string(run.status) +
                               ":\n" + run.out + run.err);
    if (product_.Setting("PROGRAM_VERSION_ORVA") != kFinalVersion)
      throw std::runtime_error("the installer did not record " + std::string(kFinalVersion));
    ExpectAllRows("korvex");
    return seconds;
  }

  double RunPostgrator() {
    Reset();
    const test::PgCluster& cluster = product_.Database().Cluster();
    test::ProgramResult run;
    const double seconds = Seconds([&] {
      run = test::RunProgram({*postgrator_, "--no-config", "--host", cluster.host, "--port",
                              cluster.port, "--database", product_.Database().Name(), "--username",
                              product_.Database().Role(), "--password",
                              product_.Database().Password(), "--migration-pattern",
                              work_.migrations + "/*/*.sql"});
    });
    if (run.status != 0)
      throw std::runtime_error("postgrator failed:\n" + run.out + run.err);
    ExpectAllRows("postgrator");
    return seconds;
  }

  double RunPsql() {
    Reset();
    const test::TestDatabase& database = product_.Database();
    const std::string psql = database.Cluster().Program("psql");
    test::ProgramResult run;
    const double seconds = Seconds([&] {
      run = test::RunProgram({psql, "-X", "-q", "-1", "-v", "ON_ERROR_STOP=1", "-f", work_.joined},
                             {{"PGHOST", database.Cluster().host},
                              {"PGPORT", database.Cluster().port},
                              {"PGDATABASE", database.Name()},
                              {"PGUSER", database.Role()},
                              {"PGPASSWORD", database.Password()}});
    });
    if (run.status != 0 || !run.err.empty())
      throw std::runtime_error("psql failed:\n" + run.out + run.err);
    ExpectAllRows("psql");
    return seconds;
  }

 private:
  // The database as before any run: no rows, the product at its installed version, no
  // schema-version table of postgrator's.
  void Reset() {
    test::TestDatabase& database = product_.Database();
    database.Admin("truncate table bench_items");
    database.Admin("drop table if exists schemaversion");
    database.Admin("delete from dict_setting where setting_id <> 'PROGRAM_VERSION_ORVA'");
    database.Admin("update dict_setting set setting_value = " +
                   db::QuoteLiteral(kInstalledVersion));
  }

  void ExpectAllRows(const std::string& who) {
    const auto count =
        product_.Database().AdminValue("select count(*) from bench_items where hits = 1");
    if (count != std::to_string(items_)) {
      throw std::runtime_error(who + " left " + count.value_or("null") + " rows, not " +
                               std::to_string(items_));
    }
  }

  test::TempFolder temp_;
  test::ProductSetup product_;
  int items_;
  Work work_;
  std::string installer_;
  std::string baseline_installer_;  // packed by the baseline build, when there is one
  std::optional<std::string> postgrator_;
};

// The best of `rounds` for each side, the sides taking turns at going first.
struct Best {
  double korvex = 1e9;
  double baseline = 1e9;
  double postgrator = 1e9;
  double psql = 1e9;
};

void Measure(const test::PgCluster& cluster, int items, int folders, int rounds,
             const std::optional<std::string>& postgrator,
             const std::optional<std::string>& baseline) {
  Bench bench(cluster, items, folders, postgrator, baseline);
  Best best;
  for (int round = 1; round <= rounds; ++round) {
    Best ran;
    if (round % 2 == 1) {
      ran.korvex = bench.RunKorvex();
      ran.baseline = bench.RunBaseline();
      ran.postgrator = postgrator ? bench.RunPostgrator() : 0;
      ran.psql = bench.RunPsql();
    } else {
      ran.psql = bench.RunPsql();
      ran.postgrator = postgrator ? bench.RunPostgrator() : 0;
      ran.baseline = bench.RunBaseline();
      ran.korvex = bench.RunKorvex();
    }
    std::printf(
        "%d items in %d folder(s), round %d: korvex %.3f s, baseline %.3f s, postgrator %.3f s, "
        "psql -1 %.3f s\n",
        items, folders, round, ran.korvex, ran.baseline, ran.postgrator, ran.psql);
    best = {std::min(best.korvex, ran.korvex), std::min(best.baseline, ran.baseline),
            std::min(best.postgrator, ran.postgrator), std::min(best.psql, ran.psql)};
  }
  std::string versus_postgrator = "postgrator not measured";
  if (postgrator) {
    char text[128];
    std::snprintf(text, sizeof text, "postgrator %.3f s, korvex/postgrator %.2f (target <= 0.5)",
                  best.postgrator, best.korvex / best.postgrator);
    versus_postgrator = text;
  }
  std::string versus_baseline;
  if (baseline) {
    char text[128];
    std::snprintf(text, sizeof text, "; baseline %.3f s, korvex/baseline %.2f", best.baseline,
                  best.korvex / best.baseline);
    versus_baseline = text;
  }
  std::printf(
      "%d items in %d folder(s), best of %d: korvex %.3f s; %s; psql -1 %.3f s, korvex/psql -1 "
      "%.2f (target <= 1.0)%s\n",
      items, folders, rounds, best.korvex, versus_postgrator.c_str(), best.psql,
      best.korvex / best.psql, versus_baseline.c_str());
  std::fflush(stdout);
}

int Main() {
  const std::optional<std::string> postgrator = FindPostgrator();
  if (!postgrator) {
    std::printf(
        "postgrator not found (neither KORVEX_POSTGRATOR nor postgrator on PATH; npm install -g "
        "postgrator-cli pg): measuring against psql -1 only\n");
  }
  const int rounds = bench::EnvironmentNumber("KORVEX_BENCH_ROUNDS", 3);
  std::optional<std::string> baseline;
  if (const char* build = std::getenv("KORVEX_BENCH_BASELINE"))
    baseline = build;
  bench::BenchCluster cluster;
  cluster.PrintPsqlPeer();
  // KORVEX_BENCH_ITEMS measures one of the item counts only.
  const int only = bench::EnvironmentNumber("KORVEX_BENCH_ITEMS", 0);
  for (int folders : kFolderCounts) {
    for (int items : kItemCounts) {
      if (only == 0 || items == only)
        Measure(cluster.Address(), items, folders, rounds, postgrator, baseline);
    }
  }
  return 0;
}

}  // namespace
}  // namespace korvex

int main() {
  return korvex::bench::RunBench("bench_small_items_vs_postgrator", korvex::Main);
}
