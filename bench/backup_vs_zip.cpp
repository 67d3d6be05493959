// The cold backup and the restore against the tools an administrator would otherwise use, on the
// same stopped-cluster files: a `pgbench -i -s SCALE` database (SCALE 100 by default, about
// 2.7 GB; the environment variable KORVEX_BENCH_SCALE sets another) on a private throwaway cluster.
// Each round times the backup (IsExecute: stop, archive, test, start), `zip -r`, `tar | pigz`, the
// plain read `tar -cf - DATA | cat > /dev/null`, the restore (IsExecute: test, stop, put back with
// every file synced, start) over the unchanged cluster and again after VACUUM FULL rewrote the
// largest table, and `unzip` with and without syncing every file; the best time of each over the
// rounds (KORVEX_BENCH_ROUNDS, 3 by default) is compared, every ratio printed with both times, the
// steps of the best backup and restores with their seconds, and the peak memory of this process.
// Targets: backup <= 0.1 x zip -r and <= 0.7 x tar | pigz; the server's down time <= 3 x the read;
// restore <= 0.1 x unzip and <= 0.35 x unzip with every file synced; peak memory <= 128 MB.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <map>
#include <string>
#include <utility>
#include <vector>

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

// The engines' log lines with the time each arrived, so that a run shows where its seconds went.
class TimedAppParams : public test::RecordingAppParams {
 public:
  void LogMessage(const std::string& text) override {
    Mark(text);
    RecordingAppParams::LogMessage(text);
  }
  void ShowError(const std::string& text) override {
    Mark(text);
    RecordingAppParams::ShowError(text);
  }
  void Start() { steps_.clear(); }
  // Each step with the seconds until the next one, or until now for the last.
  std::string Steps() const {
    std::string text;
    auto now = std::chrono::steady_clock::now();
    for (size_t i = 0; i < steps_.size(); ++i) {
      auto end = i + 1 < steps_.size() ? steps_[i + 1].first : now;
      char seconds[32];
      std::snprintf(seconds, sizeof(seconds), "%7.3f s  ",
                    std::chrono::duration<double>(end - steps_[i].first).count());
      std::string line = steps_[i].second.substr(0, steps_[i].second.find('\r'));
      text += "  " + std::string(seconds) + line + "\n";
    }
    return text;
  }

 private:
  void Mark(const std::string& text) {
    steps_.emplace_back(std::chrono::steady_clock::now(), text);
  }
  std::vector<std::pair<std::chrono::steady_clock::time_point, std::string>> steps_;
};

void Shell(const std::string& command) {
  test::ProgramResult result = test::RunProgram({"sh", "-c", command});
  if (result.status != 0)
    throw std::runtime_error(command + " failed: " + result.err);
}

// A word for sh, also when it holds quotes itself.
std::string Quote(const std::string& word) {
  std::string quoted = "'";
  for (char c : word)
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

int Run() {
  int scale = EnvironmentNumber("KORVEX_BENCH_SCALE", 100);
  int rounds = EnvironmentNumber("KORVEX_BENCH_ROUNDS", 3);
  test::BackupCluster cluster;
  const test::PgCluster& address = cluster.Database().Cluster();
  std::printf("pgbench -i -s %d ...\n", scale);
  std::fflush(stdout);
  Shell(Quote(address.Program("pgbench")) + " -q -i -s " + std::to_string(scale) + " -h " +
        Quote(address.host) + " -p " + address.port + " -U " + address.superuser + " " +
        cluster.Database().Name() + " >/dev/null 2>&1");
  Shell("du -sh " + Quote(cluster.DataDirectory()));

  std::unique_ptr<db::Session> session = cluster.Database().NewSession();
  TManageBaseConnect connect(*session, {});
  TimedAppParams sink;
  const test::TempFolder& folder = cluster.Folder();
  std::string archive = folder.File("backup.bkp");
  std::string data = Quote(cluster.DataDirectory());
  std::string zip = folder.File("zip.zip");
  std::string unpacked = folder.File("unpacked");

  std::map<std::string, double> best;
  std::map<std::string, std::string> steps;  // of the best round
  auto keep = [&](const std::string& name, double seconds) {
    auto [at, added] = best.try_emplace(name, seconds);
    if (added || seconds <= at->second)
      steps[name] = sink.Steps();
    if (!added)
      at->second = std::min(at->second, seconds);
  };
  // A peer's peak memory is its largest process's, as /usr/bin/time reports it.
  std::map<std::string, double> peer_mb;
  std::string memory_file = folder.File("peer-memory");
  auto peer = [&](const std::string& name, const std::string& command) {
    keep(name, Seconds([&] {
           Shell("/usr/bin/time -f %M -o " + Quote(memory_file) + " sh -c " + Quote(command));
         }));
    double mb = std::stod(test::ReadFile(memory_file)) / 1024.0;
    peer_mb[name] = std::max(peer_mb[name], mb);
  };
  for (int round = 1; round <= rounds; ++round) {
    std::filesystem::remove(archive);
    TcDBBackup backup(nullptr, connect, sink, nullptr);
    if (!backup.IsPrepare(archive, ""))
      throw std::runtime_error("the backup was refused:\n" + sink.Text());
    bool taken = false;
    sink.Start();
    keep("backup", Seconds([&] { taken = backup.IsExecute(); }));
    if (!taken)
      throw std::runtime_error("the backup failed:\n" + sink.Text());
    peer("zip -r", "rm -f " + Quote(zip) + "; zip -q -r " + Quote(zip) + " " + data);
    peer("tar | pigz",
         "tar -cf - " + data + " 2>/dev/null | pigz > " + Quote(folder.File("tar.gz")));
    peer("read", "tar -cf - " + data + " 2>/dev/null | cat > /dev/null");
    auto restore_as = [&](const std::string& name) {
      TcDBRestore restore(nullptr, connect, sink, nullptr);
      if (!restore.IsPrepare(archive))
        throw std::runtime_error("the restore was refused:\n" + sink.Text());
      bool restored = false;
      sink.Start();
      keep(name, Seconds([&] { restored = restore.IsExecute(); }));
      if (!restored)
        throw std::runtime_error("the restore failed:\n" + sink.Text());
    };
    restore_as("restore, unchanged");
    // A patch that rewrote the largest table (a column's type changed, VACUUM FULL): half the
    // cluster's bytes are in files the restore must write anew.
    cluster.Exec("vacuum full pgbench_accounts");
    restore_as("restore");
    peer("unzip",
         "rm -rf " + Quote(unpacked) + "; unzip -q -o " + Quote(zip) + " -d " + Quote(unpacked));
    peer("unzip + sync", "rm -rf " + Quote(unpacked) + "; unzip -q -o " + Quote(zip) + " -d " +
                             Quote(unpacked) + " && find " + Quote(unpacked) +
                             " -type f -print0 | xargs -0 sync");
    std::printf("round %d done\n", round);
    std::fflush(stdout);
  }
  for (const char* name : {"backup", "restore", "restore, unchanged"})
    std::printf("%s, step by step (best round):\n%s", name, steps[name].c_str());
  for (const auto& [name, seconds] : best)
    std::printf("%-20s %8.2f s\n", name.c_str(), seconds);
  // Each ratio with the time it is taken of and the peer's time beside it.
  auto ratio = [&best](const char* ours, const char* other, const char* target) {
    std::printf("%-20s / %-14s %6.3f  (%6.2f s against %6.2f s; target %s)\n", ours, other,
                best[ours] / best[other], best[ours], best[other], target);
  };
  ratio("backup", "zip -r", "<= 0.1");
  ratio("backup", "tar | pigz", "<= 0.7");
  ratio("backup", "read", "<= 3: the down time");
  ratio("restore", "unzip", "<= 0.1");
  ratio("restore", "unzip + sync", "<= 0.35");
  ratio("restore, unchanged", "unzip", "<= 0.1");
  ratio("restore, unchanged", "unzip + sync", "<= 0.35");
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  std::printf(
      "peak memory          %6.1f MB (target <= 128); zip -r %.1f MB, tar | pigz %.1f MB, "
      "unzip %.1f MB\n",
      usage.ru_maxrss / 1024.0, peer_mb["zip -r"], peer_mb["tar | pigz"], peer_mb["unzip"]);
  std::printf("archive              %6.1f MB; zip -r %.1f MB\n",
              std::filesystem::file_size(archive) / 1048576.0,
              std::filesystem::file_size(zip) / 1048576.0);
  return 0;
}

}  // namespace
}  // namespace korvex

int main() {
  return korvex::bench::RunBench("backup_vs_zip", korvex::Run);
}
