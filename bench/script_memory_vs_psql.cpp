// What scripts cost in time and memory, against psql on the same work: a script of 4,000
// statements that all fail (a rerun that hits duplicate keys), and a 100 MB script of 1,000
// statements with 100 KB literals. Korvex runs the script as its script executor does (the item's
// bytes decoded, run by TcOraScript, the output joined for the log and the error entries for
// ErrantScripts.txt); psql runs `psql -X -q -v ON_ERROR_ROLLBACK=on -v AUTOCOMMIT=off -f`. Each
// side runs in a child process of its own, so its peak resident memory is its own (wait4's
// ru_maxrss). Best of a few rounds, alternating. Targets: failing statements <= 2 x psql's time and
// <= 64 MB; the 100 MB script's peak <= 2 x its size + 32 MB.
//
// The server is a private throwaway cluster, or the running one named by the environment variable
// KORVEX_BENCH_CLUSTER (a folder that tests/support/pg_cluster.sh started).
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "../tests/support/pg_test.h"
#include "../tests/support/temp_folder.h"
#include "db/ora_script.h"
#include "db/session.h"
#include "platform/file_io.h"
#include "platform/text.h"

namespace korvex {
namespace {

constexpr int kRounds = 3;

struct Figures {
  double seconds = 1e9;
  double megabytes = 1e9;  // peak resident memory
};

// Runs `work` in a child process and answers its time and peak memory; throws when it fails.
Figures InChild(const std::string& who, const std::function<int()>& work) {
  const auto start = std::chrono::steady_clock::now();
  std::fflush(nullptr);  // or the child would print what the parent has buffered once more
  const pid_t child = fork();
  if (child < 0)
    throw std::runtime_error("fork failed");
  if (child == 0) {
    int code = 1;
    try {
      code = work();
    } catch (const std::exception& error) {
      std::fprintf(stderr, "%s: %s\n", who.c_str(), error.what());
    }
    std::fflush(nullptr);
    _exit(code);
  }
  int status = 0;
  struct rusage usage {};
  if (wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error(who + " failed");
  }
  Figures figures;
  figures.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  figures.megabytes = static_cast<double>(usage.ru_maxrss) / 1024;
  return figures;
}

struct Work {
  std::string label;
  std::vector<std::string> setup;  // statements run and committed once
  std::string statement;           // each statement of the script
  int statements = 0;
  bool all_fail = false;
};

class Bench {
 public:
  explicit Bench(const test::PgCluster& cluster)
      : database_(test::TestDatabase::Options{.product_schema = false, .connect = true}, cluster),
        environment_(cluster, database_.Name()) {
    setenv("PGUSER", database_.Role().c_str(), 1);
    setenv("PGPASSWORD", database_.Password().c_str(), 1);
  }
  ~Bench() {
    unsetenv("PGPASSWORD");
    unsetenv("PGUSER");
  }

  // Writes the script without holding it, so the children start small.
  std::string Prepare(const Work& work) {
    for (const std::string& statement : work.setup)
      database_.GetSession().Execute(statement);
    database_.GetSession().Commit();
    const std::string path = folder_.File(work.label + ".sql");
    std::ofstream file(path, std::ios::binary);
    for (int i = 0; i < work.statements; ++i)
      file << work.statement << "\n";
    return path;
  }

  Figures RunKorvex(const std::string& path, const Work& work) {
    return InChild("korvex", [&] {
      std::unique_ptr<db::Session> session = database_.NewSession();
      session->Connect();
      db::TcOraScript script(*session);
      script.Lines.push_back(DecodeUtf8OrCp1251(ReadFileBytes(path)));
      const bool succeeded = script.Run();
      script.Lines.clear();  // as the script executor does before it makes the log entry
      const std::string log = script.OutputText();
      const std::string errant = Join(script.Errors, "\r\n");
      session->Rollback();
      if (succeeded == work.all_fail || log.empty())
        return 1;
      if (work.all_fail && script.Errors.size() != static_cast<size_t>(work.statements))
        return 1;
      return errant.size() <= log.size() + 2 * script.Errors.size() ? 0 : 1;
    });
  }

  Figures RunPsql(const std::string& path) {
    return InChild("psql", [&] {
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      execlp("psql", "psql", "-X", "-q", "-v", "ON_ERROR_ROLLBACK=on", "-v", "AUTOCOMMIT=off", "-f",
             path.c_str(), static_cast<char*>(nullptr));
      return 1;
    });
  }

 private:
  test::TestDatabase database_;
  test::ScopedPgEnvironment environment_;
  test::TempFolder folder_;
};

void Measure(Bench& bench, const Work& work, const std::string& target) {
  const std::string path = bench.Prepare(work);
  Figures korvex;
  Figures psql;
  for (int round = 1; round <= kRounds; ++round) {
    Figures k;
    Figures p;
    if (round % 2 == 1) {
      k = bench.RunKorvex(path, work);
      p = bench.RunPsql(path);
    } else {
      p = bench.RunPsql(path);
      k = bench.RunKorvex(path, work);
    }
    std::printf("%s round %d: korvex %.3f s %.0f MB, psql %.3f s %.0f MB\n", work.label.c_str(),
                round, k.seconds, k.megabytes, p.seconds, p.megabytes);
    korvex = {std::min(korvex.seconds, k.seconds), std::min(korvex.megabytes, k.megabytes)};
    psql = {std::min(psql.seconds, p.seconds), std::min(psql.megabytes, p.megabytes)};
  }
  std::printf(
      "%s, best of %d: korvex %.3f s, peak %.0f MB; psql %.3f s, peak %.0f MB; time korvex/psql "
      "%.2f (%s)\n",
      work.label.c_str(), kRounds, korvex.seconds, korvex.megabytes, psql.seconds, psql.megabytes,
      korvex.seconds / psql.seconds, target.c_str());
}

int Main() {
  std::optional<test::PrivateCluster> own;
  test::PgCluster cluster;
  if (const char* dir = std::getenv("KORVEX_BENCH_CLUSTER")) {
    cluster = test::ReadCluster(dir);
  } else {
    own.emplace();
    cluster = own->Address();
  }
  Bench bench(cluster);
  Measure(
      bench,
      {"4000 failing statements",
       {"create table bench_once (id integer primary key)", "insert into bench_once values (1)"},
       "insert into bench_once values (1);",
       4000,
       true},
      "targets: time <= 2 x psql, peak <= 64 MB");
  Measure(bench,
          {"100 MB script",
           {"create table bench_big (note text)"},
           "insert into bench_big (note) values ('" + std::string(100 * 1024, 'x') + "');",
           1000,
           false},
          "target: peak <= 2 x 100 MB + 32 MB = 232 MB");
  return 0;
}

}  // namespace
}  // namespace korvex

int main() {
  try {
    return korvex::Main();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "bench_script_memory_vs_psql: %s\n", error.what());
    return 1;
  }
}
