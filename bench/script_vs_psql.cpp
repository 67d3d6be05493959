// The script component against psql on the same work: a script of 20,000 and one of 200,000
// single-row INSERT statements into one table, each ending with a commit, run by TcOraScript and by
// `psql -X -q -v ON_ERROR_ROLLBACK=on -v AUTOCOMMIT=off -f script.sql` (psql's own way of keeping a
// script going after a failed statement, as the session does) on the same server and socket. Each
// side runs a few rounds (KORVEX_BENCH_ROUNDS for both sizes; unset, 5 for the small one and 3 for
// the large one), alternating which goes first; the best time of each is compared, since
// other work on the machine only ever adds time; `psql -1 -f` (one transaction, no per-statement
// safety) runs beside them. Targets: korvex/psql <= 0.35, korvex/psql -1 <= 1.0.
//
// The server is a private throwaway cluster, or the running one named by the environment variable
// KORVEX_BENCH_CLUSTER (a folder that tests/support/pg_cluster.sh started).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "../tests/support/temp_folder.h"
#include "bench_support.h"
#include "db/ora_script.h"
#include "db/session.h"
#include "platform/process.h"

namespace korvex {
namespace {

using bench::Seconds;

// Each size with its rounds when KORVEX_BENCH_ROUNDS is unset: the large one takes about half a
// minute a round on psql's side.
struct Size {
  int statements;
  int rounds;
};
constexpr Size kSizes[] = {{20000, 5}, {200000, 3}};

std::string MakeScript(int statements) {
  std::string script;
  for (int i = 1; i <= statements; ++i) {
    script += "insert into bench_rows (id, name) values (" + std::to_string(i) + ", 'row " +
              std::to_string(i) + "');\n";
  }
  script += "commit;\n";
  return script;
}

class Bench {
 public:
  Bench(const test::PgCluster& cluster, int statements)
      : database_(test::TestDatabase::Options{.product_schema = false, .connect = true}, cluster),
        environment_(cluster, database_.Name()),
        statements_(statements),
        script_(MakeScript(statements)),
        path_(folder_.Write("script.sql", script_)),
        psql_(cluster.Program("psql")) {
    // psql finds the role's logon in the environment, as a user's shell would give it.
    setenv("PGUSER", database_.Role().c_str(), 1);
    setenv("PGPASSWORD", database_.Password().c_str(), 1);
    Session().Execute("create table bench_rows (id integer primary key, name varchar(40))");
    Session().Commit();
  }

  ~Bench() {
    unsetenv("PGPASSWORD");
    unsetenv("PGUSER");
  }

  double RunKorvex() {
    Empty();
    db::TcOraScript script(Session());
    script.Lines = {script_};
    bool succeeded = false;
    const double seconds = Seconds([&] { succeeded = script.Run(); });
    if (!succeeded)
      throw std::runtime_error("TcOraScript failed:\n" + script.OutputText());
    ExpectAllRows("TcOraScript");
    return seconds;
  }

  // With `single_transaction`, `psql -X -q -1 -f`: one transaction, no per-statement safety.
  double RunPsql(bool single_transaction = false) {
    Empty();
    std::vector<std::string> output;
    int exit_code = 0;
    const std::vector<std::string> argv =
        single_transaction
            ? std::vector<std::string>{psql_, "-X", "-q", "-1", "-f", path_}
            : std::vector<std::string>{
                  psql_, "-X", "-q", "-v", "ON_ERROR_ROLLBACK=on", "-v", "AUTOCOMMIT=off",
                  "-f",  path_};
    const double seconds = Seconds([&] { exit_code = RunCaptured(argv, &output); });
    // Under -1 the script's own COMMIT leaves psql's closing one a warning, which is no failure.
    if (exit_code != 0 || (!output.empty() && !single_transaction)) {
      std::string text;
      for (const std::string& line : output)
        text += line + "\n";
      throw std::runtime_error("psql failed:\n" + text);
    }
    ExpectAllRows("psql");
    return seconds;
  }

 private:
  db::Session& Session() { return database_.GetSession(); }

  void Empty() {
    Session().Execute("truncate table bench_rows");
    Session().Commit();
  }

  void ExpectAllRows(const std::string& who) {
    const auto count = Session().Execute("select count(*) from bench_rows").rows.at(0).at(0);
    Session().Commit();
    if (count != std::to_string(statements_)) {
      throw std::runtime_error(who + " left " + count.value_or("null") + " rows, not " +
                               std::to_string(statements_));
    }
  }

  test::TestDatabase database_;
  test::ScopedPgEnvironment environment_;
  test::TempFolder folder_;
  int statements_;
  std::string script_;
  std::string path_;
  std::string psql_;
};

void Measure(const test::PgCluster& cluster, const Size& size) {
  const int rounds = bench::EnvironmentNumber("KORVEX_BENCH_ROUNDS", size.rounds);
  Bench bench(cluster, size.statements);
  double korvex = 1e9;
  double psql = 1e9;
  double single = 1e9;
  for (int round = 1; round <= rounds; ++round) {
    double k = 0;
    double p = 0;
    double s = 0;
    if (round % 2 == 1) {
      k = bench.RunKorvex();
      p = bench.RunPsql();
      s = bench.RunPsql(true);
    } else {
      s = bench.RunPsql(true);
      p = bench.RunPsql();
      k = bench.RunKorvex();
    }
    std::printf("%d INSERTs, round %d: korvex %.3f s, psql %.3f s, psql -1 %.3f s\n",
                size.statements, round, k, p, s);
    korvex = std::min(korvex, k);
    psql = std::min(psql, p);
    single = std::min(single, s);
  }
  std::printf(
      "%d single-row INSERTs, best of %d: korvex %.3f s, psql %.3f s, korvex/psql %.2f (target <= "
      "0.35); psql -1 %.3f s, korvex/psql -1 %.2f (target <= 1.0)\n",
      size.statements, rounds, korvex, psql, korvex / psql, single, korvex / single);
  std::fflush(stdout);
}

int Main() {
  bench::BenchCluster cluster;
  cluster.PrintPsqlPeer();
  for (const Size& size : kSizes)
    Measure(cluster.Address(), size);
  return 0;
}

}  // namespace
}  // namespace korvex

int main() {
  return korvex::bench::RunBench("bench_script_vs_psql", korvex::Main);
}
