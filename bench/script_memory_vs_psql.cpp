// What scripts and BLOB items cost in time and memory, against psql on the same work: a script of
// 4,000 statements that all fail (a rerun that hits duplicate keys), a 100 MB script of 1,000
// statements with 100 KB literals, and a 200 MB BLOB item. Korvex runs a script as its script
// executor does (the item's bytes decoded, run by TcOraScript, its output saved to a run log
// archive as the folder's log and its error entries streamed into it as ErrantScripts.txt) and a
// BLOB item as its BLOB executor does (the item, a ZIP unpacked to a file; its data file streamed
// into a temporary LOB bound to the update); psql runs `psql -X -q -v ON_ERROR_ROLLBACK=on -v
// AUTOCOMMIT=off -f`, the BLOB through \lo_import. Each side runs in a child process of its own, so
// its peak resident memory is its own (wait4's ru_maxrss). Best of a few rounds
// (KORVEX_BENCH_ROUNDS, 3 by default), alternating.
// Targets: failing statements <= 2 x psql's time and
// <= 64 MB; the 100 MB script's peak <= 2 x its size + 32 MB; the 200 MB BLOB's peak <= 64 MB.
//
// The server is a private throwaway cluster, or the running one named by the environment variable
// KORVEX_BENCH_CLUSTER (a folder that tests/support/pg_cluster.sh started).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "../tests/support/temp_folder.h"
#include "bench_support.h"
#include "db/dialect.h"
#include "db/ora_script.h"
#include "db/session.h"
#include "package/zip_archive.h"
#include "platform/file_io.h"
#include "platform/text.h"
#include "update/run_log.h"

namespace korvex {
namespace {

// KORVEX_BENCH_ROUNDS, 3 by default.
int Rounds() {
  return bench::EnvironmentNumber("KORVEX_BENCH_ROUNDS", 3);
}

using bench::InChild;
using Figures = bench::ChildFigures;

struct Work {
  std::string label;
  std::vector<std::string> setup;  // statements run and committed once
  std::string statement;           // each statement of the script
  int statements = 0;
  bool all_fail = false;
  bool blob = false;  // a BLOB item instead of a script
};

class Bench {
 public:
  explicit Bench(const test::PgCluster& cluster)
      : database_(test::TestDatabase::Options{.product_schema = false, .connect = true}, cluster),
        environment_(cluster, database_.Name()),
        psql_(cluster.Program("psql")) {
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
    if (work.blob)
      return PrepareBlob(work);
    const std::string path = folder_.File(work.label + ".sql");
    std::ofstream file(path, std::ios::binary);
    for (int i = 0; i < work.statements; ++i)
      file << work.statement << "\n";
    return path;
  }

  Figures RunKorvex(const std::string& path, const Work& work) {
    if (work.blob)
      return RunKorvexBlob(path);
    return InChild("korvex", [&] {
      std::unique_ptr<db::Session> session = database_.NewSession();
      session->Connect();
      db::TcOraScript script(*session);
      script.Lines.push_back(DecodeUtf8OrCp1251(ReadFileBytes(path)));
      const bool succeeded = script.Run();
      session->Rollback();
      const std::string log = script.OutputText();
      TRunLog run_log(folder_.File(work.label + ".pdt.out"));
      run_log.SaveLog("UPD1.0.0.5.txt", log);
      run_log.SaveLogPieces("ErrantScripts.txt", [&script](size_t index, std::string_view& piece) {
        return db::EntriesPiece(script.Errors, index, piece);
      });
      if (succeeded == work.all_fail || log.empty())
        return 1;
      if (work.all_fail && script.Errors.size() != static_cast<size_t>(work.statements))
        return 1;
      // Every line of the output once, not the output so far for each failure.
      uint64_t errant = 0;
      const auto reader = ZipReader::OpenFile(run_log.Path());
      for (const ZipEntry& entry : reader->Entries()) {
        if (entry.name.ends_with("ErrantScripts.txt"))
          errant = entry.size;
      }
      return errant <= log.size() + 2 * script.Errors.size() ? 0 : 1;
    });
  }

  Figures RunPsql(const std::string& path, const Work& work) {
    const std::string script = work.blob ? path + ".sql" : path;
    return InChild("psql", [&] {
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      execl(psql_.c_str(), "psql", "-X", "-q", "-v", "ON_ERROR_ROLLBACK=on", "-v", "AUTOCOMMIT=off",
            "-f", script.c_str(), static_cast<char*>(nullptr));
      return 1;
    });
  }

 private:
  // The item (a ZIP with one data file of random bytes) for korvex, the data file and a script
  // that loads it for psql; answers the item's path. The script's path is the item's plus ".sql".
  std::string PrepareBlob(const Work& work) {
    const std::string data = folder_.File("data.vbv");
    {
      std::ofstream file(data, std::ios::binary);
      std::mt19937_64 random(9);
      for (size_t i = 0; i < static_cast<size_t>(work.statements) << 20; i += 8) {
        const uint64_t value = random();
        file.write(reinterpret_cast<const char*>(&value), sizeof(value));
      }
    }
    const std::string item = folder_.File("blob.zip");
    ZipWriter writer(item, ZipWriter::Mode::Create);
    writer.SetCompressionLevel(1);
    writer.AddFile("data.vbv", data);
    writer.Close();
    std::ofstream script(item + ".sql", std::ios::binary);
    script << "\\lo_import '" << data << "'\n"
           << "update bench_blob set body = lo_get(:LASTOID) where id = 1;\n"
           << "select lo_unlink(:LASTOID);\nrollback;\n";
    return item;
  }

  Figures RunKorvexBlob(const std::string& item) {
    return InChild("korvex", [&] {
      std::unique_ptr<db::Session> session = database_.NewSession();
      session->Connect();
      const auto zip = ZipReader::OpenFile(item);
      std::shared_ptr<db::TempLob> lob = session->CreateTemporaryLob(db::LobKind::Blob);
      zip->ExtractTo(0, [&](std::string_view bytes) { lob->Write(bytes); });
      db::Variables variables;
      variables.BindLob("blob_field", lob);
      const db::ExecResult result = session->Execute(
          session->GetDialect().BlobUpdateStatement("bench_blob", "body", "id = 1"), &variables);
      lob.reset();
      session->Rollback();
      return result.rows_affected == 1 ? 0 : 1;
    });
  }

  test::TestDatabase database_;
  test::ScopedPgEnvironment environment_;
  test::TempFolder folder_;
  std::string psql_;
};

void Measure(Bench& bench, const Work& work, const std::string& target) {
  const std::string path = bench.Prepare(work);
  Figures korvex;
  Figures psql;
  for (int round = 1; round <= Rounds(); ++round) {
    Figures k;
    Figures p;
    if (round % 2 == 1) {
      k = bench.RunKorvex(path, work);
      p = bench.RunPsql(path, work);
    } else {
      p = bench.RunPsql(path, work);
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
      work.label.c_str(), Rounds(), korvex.seconds, korvex.megabytes, psql.seconds, psql.megabytes,
      korvex.seconds / psql.seconds, target.c_str());
}

int Main() {
  bench::BenchCluster cluster;
  cluster.PrintPsqlPeer();
  Bench bench(cluster.Address());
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
  Measure(bench,
          {"200 MB BLOB item",
           {"create table bench_blob (id integer, body bytea)",
            "insert into bench_blob values (1, null)"},
           "",
           200,
           false,
           true},
          "target: peak <= 64 MB");
  return 0;
}

}  // namespace
}  // namespace korvex

int main() {
  return korvex::bench::RunBench("bench_script_memory_vs_psql", korvex::Main);
}
