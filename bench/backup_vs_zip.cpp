// The cold backup and the restore against the tools an administrator would otherwise use, on the
// same stopped-cluster files: a `pgbench -i -s SCALE` database (SCALE 100 by default, about
// 2.7 GB; the environment variable KORVEX_BENCH_SCALE sets another) on a private throwaway cluster.
// Each round times the backup (IsExecute: stop, archive, test, start), `zip -r`, `tar | pigz`, the
// plain read `tar -cf - DATA | cat > /dev/null`, the restore (IsExecute: test, stop, put back with
// every file synced, start) and `unzip` with and without syncing every file; the best time of each
// over the rounds (KORVEX_BENCH_ROUNDS, 3 by default) is compared, and the peak memory of this
// process is printed. Targets: backup <= 0.1 x zip -r and <= 0.7 x tar | pigz; the server's down
// time <= 3 x the read; restore <= 0.1 x unzip and <= 0.35 x unzip with every file synced; peak
// memory <= 128 MB.
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <map>
#include <string>

#include "../tests/support/backup_cluster.h"
#include "../tests/support/program_run.h"
#include "backup/db_backup.h"
#include "backup/db_restore.h"
#include "bench_support.h"
#include "db/session.h"
#include "update/silent_backup_helper.h"

namespace korvex {
namespace {

using bench::EnvironmentNumber;
using bench::Seconds;

void Shell(const std::string& command) {
  test::ProgramResult result = test::RunProgram({"sh", "-c", command});
  if (result.status != 0)
    throw std::runtime_error(command + " failed: " + result.err);
}

std::string Quote(const std::string& path) {
  return "'" + path + "'";
}

int Run() {
  int scale = EnvironmentNumber("KORVEX_BENCH_SCALE", 100);
  int rounds = EnvironmentNumber("KORVEX_BENCH_ROUNDS", 3);
  test::BackupCluster cluster;
  const test::PgCluster& address = cluster.Database().Cluster();
  std::printf("pgbench -i -s %d ...\n", scale);
  std::fflush(stdout);
  Shell("pgbench -q -i -s " + std::to_string(scale) + " -h " + Quote(address.host) + " -p " +
        address.port + " -U " + address.superuser + " " + cluster.Database().Name() +
        " >/dev/null 2>&1");
  Shell("du -sh " + Quote(cluster.DataDirectory()));

  std::unique_ptr<db::Session> session = cluster.Database().NewSession();
  TManageBaseConnect connect(*session, {});
  test::RecordingAppParams sink;
  const test::TempFolder& folder = cluster.Folder();
  std::string archive = folder.File("backup.bkp");
  std::string data = Quote(cluster.DataDirectory());
  std::string zip = folder.File("zip.zip");
  std::string unpacked = folder.File("unpacked");

  std::map<std::string, double> best;
  auto keep = [&best](const std::string& name, double seconds) {
    auto [at, added] = best.try_emplace(name, seconds);
    if (!added)
      at->second = std::min(at->second, seconds);
  };
  for (int round = 1; round <= rounds; ++round) {
    std::filesystem::remove(archive);
    TcDBBackup backup(nullptr, connect, sink, nullptr);
    if (!backup.IsPrepare(archive, ""))
      throw std::runtime_error("the backup was refused:\n" + sink.Text());
    bool taken = false;
    keep("backup", Seconds([&] { taken = backup.IsExecute(); }));
    if (!taken)
      throw std::runtime_error("the backup failed:\n" + sink.Text());
    keep("zip -r",
         Seconds([&] { Shell("rm -f " + Quote(zip) + "; zip -q -r " + Quote(zip) + " " + data); }));
    keep("tar | pigz", Seconds([&] {
           Shell("tar -cf - " + data + " 2>/dev/null | pigz > " + Quote(folder.File("tar.gz")));
         }));
    keep("read", Seconds([&] { Shell("tar -cf - " + data + " 2>/dev/null | cat > /dev/null"); }));
    TcDBRestore restore(nullptr, connect, sink, nullptr);
    if (!restore.IsPrepare(archive))
      throw std::runtime_error("the restore was refused:\n" + sink.Text());
    bool restored = false;
    keep("restore", Seconds([&] { restored = restore.IsExecute(); }));
    if (!restored)
      throw std::runtime_error("the restore failed:\n" + sink.Text());
    keep("unzip", Seconds([&] {
           Shell("rm -rf " + Quote(unpacked) + "; unzip -q -o " + Quote(zip) + " -d " +
                 Quote(unpacked));
         }));
    keep("unzip + sync", Seconds([&] {
           Shell("rm -rf " + Quote(unpacked) + "; unzip -q -o " + Quote(zip) + " -d " +
                 Quote(unpacked) + " && find " + Quote(unpacked) +
                 " -type f -print0 | xargs -0 sync");
         }));
    std::printf("round %d done\n", round);
    std::fflush(stdout);
  }
  for (const auto& [name, seconds] : best)
    std::printf("%-14s %8.2f s\n", name.c_str(), seconds);
  std::printf("backup / zip -r        %6.3f (target <= 0.1)\n", best["backup"] / best["zip -r"]);
  std::printf("backup / tar | pigz    %6.3f (target <= 0.7)\n",
              best["backup"] / best["tar | pigz"]);
  std::printf("down time / read       %6.3f (target <= 3)\n", best["backup"] / best["read"]);
  std::printf("restore / unzip        %6.3f (target <= 0.1)\n", best["restore"] / best["unzip"]);
  std::printf("restore / unzip + sync %6.3f (target <= 0.35)\n",
              best["restore"] / best["unzip + sync"]);
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  std::printf("peak memory            %6.1f MB (target <= 128)\n", usage.ru_maxrss / 1024.0);
  std::printf("archive                %6.1f MB, zip -r %6.1f MB\n",
              std::filesystem::file_size(archive) / 1048576.0,
              std::filesystem::file_size(zip) / 1048576.0);
  return 0;
}

}  // namespace
}  // namespace korvex

int main() {
  return korvex::bench::RunBench("backup_vs_zip", korvex::Run);
}
