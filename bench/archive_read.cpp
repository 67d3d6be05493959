// Reading a patch archive as the installer does: every entry of a traditionally encrypted archive
// that korvex-pack made (SQL scripts, deflated; a BLOB item that is a ZIP already, stored),
// decrypted, inflated and CRC-checked by ZipReader, entry by entry (as a run reads its items) and
// side by side (ExtractEach), against Info-ZIP's `unzip -p -P` of the same archive into /dev/null,
// the tool a user would otherwise read it with. Best of a few rounds (KORVEX_BENCH_ROUNDS, 3 by
// default), alternating. Target:
// ZipReader >= 300 MB/s of unpacked data on one core. Then 200 small items, read in batches as a
// run reads ahead: what an entry costs beside its bytes.
//
// Then a whole run of such a patch through the engine on a real server (40 scripts of 5 MB, each a
// few hundred INSERTs of 10 KB texts, and four stored BLOB items of 25 MB), in a child process of
// its own, its logs written to a run log archive: its time, how long it waited for its items to be
// read from the archive, and so the unpack rate of the run, beside the reader's rates on the same
// archive, and its peak memory. The BLOB items after the running one are read ahead into a file
// beside the archive while it runs; the scripts are read at their turn in one way of running and
// ahead into memory within the run's budget in the other, which must not cost more memory than
// that budget.
// The server is a private throwaway cluster, or the running one named by KORVEX_BENCH_CLUSTER.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numeric>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "../tests/support/temp_folder.h"
#include "../tests/unit/engine/runner_patch.h"
#include "bench_support.h"
#include "db/main_data_module.h"
#include "engine/algorithm_patch.h"
#include "engine/runner_path.h"
#include "package/patch_packer.h"
#include "package/zip_archive.h"
#include "package/zip_crypto.h"
#include "platform/password.h"
#include "update/run_log.h"

namespace korvex {
namespace {

// KORVEX_BENCH_ROUNDS, 3 by default.
int Rounds() {
  return bench::EnvironmentNumber("KORVEX_BENCH_ROUNDS", 3);
}

using bench::Seconds;

constexpr int kScripts = 40;
constexpr size_t kScriptSize = 5 << 20;
constexpr size_t kBlobSize = 200 << 20;
const std::string kPassword = "bench-password";

std::string Script(int number) {
  std::string text;
  text.reserve(kScriptSize + 100);
  for (int row = 0; text.size() < kScriptSize; ++row) {
    text += "insert into bench_rows (id, name, note) values (" + std::to_string(number) + "" +
            std::to_string(row) + ", 'row " + std::to_string(row) + "', 'примітка до рядка');\n";
  }
  return text;
}

// A patch folder of scripts and BLOB items whose data does not compress (ZIPs of random bytes),
// kBlobSize in all, split into `blobs` items.
void MakePatch(const test::TempFolder& folder, const std::string& name, int blobs) {
  const std::string patch = name + "/";
  folder.Write(patch + "init.ini", "<PATCH/>");
  for (int i = 0; i < kScripts; ++i)
    folder.Write(patch + "Upd1.0.0.5/" + std::to_string(100 + i) + "_script.sql", Script(i));
  std::mt19937_64 random(5);
  for (int blob = 0; blob < blobs; ++blob) {
    std::string bytes(kBlobSize / blobs, '\0');
    for (size_t i = 0; i + 8 <= bytes.size(); i += 8) {
      const uint64_t value = random();
      bytes.replace(i, 8, reinterpret_cast<const char*>(&value), 8);
    }
    const std::string data = folder.Write("data.vbv", bytes);
    ZipWriter zip(folder.File(patch + "Upd1.0.0.5/" + std::to_string(200 + blob) + "_blob.zip"),
                  ZipWriter::Mode::Create);
    zip.SetCompressionLevel(1);
    zip.AddFile("data.vbv", data);
    zip.Close();
  }
  PackPatchFolder(folder.File(name), folder.File(name + ".zip"), kPassword);
}

struct ReadFigures {
  double seconds = 0;
  uint64_t bytes = 0;
  double blob_seconds = 0;  // of the stored BLOB items alone, read entry by entry
  uint64_t blob_bytes = 0;
};

// Entry by entry, as a run reads its items.
ReadFigures ReadEach(const std::string& archive, const std::string& password = kPassword) {
  auto reader = ZipReader::OpenFile(archive);
  reader->SetPassword(password);
  ReadFigures figures;
  figures.seconds = Seconds([&] {
    for (size_t i = 0; i < reader->Count(); ++i) {
      uint64_t size = 0;
      const double seconds = Seconds(
          [&] { reader->ExtractTo(i, [&size](std::string_view piece) { size += piece.size(); }); });
      figures.bytes += size;
      if (reader->Entry(i).name.ends_with(".zip")) {
        figures.blob_seconds += seconds;
        figures.blob_bytes += size;
      }
    }
  });
  return figures;
}

// The whole archive in one pass, encrypted entries decrypted side by side.
ReadFigures ReadTogether(const std::string& archive, const std::string& password = kPassword) {
  auto reader = ZipReader::OpenFile(archive);
  reader->SetPassword(password);
  std::vector<size_t> all(reader->Count());
  std::iota(all.begin(), all.end(), 0);
  ReadFigures figures;
  figures.seconds = Seconds([&] {
    reader->ExtractEach(
        all, [&figures](size_t, std::string_view piece) { figures.bytes += piece.size(); });
  });
  return figures;
}

double RunUnzip(const std::string& archive) {
  const std::string command = "unzip -qq -p -P '" + kPassword + "' '" + archive + "' > /dev/null";
  double seconds = 0;
  int status = 0;
  seconds = Seconds([&] { status = std::system(command.c_str()); });
  if (status != 0)
    throw std::runtime_error("unzip failed: " + command);
  return seconds;
}

double MegabytesPerSecond(uint64_t bytes, double seconds) {
  return static_cast<double>(bytes) / (1 << 20) / seconds;
}

// Best of the rounds, the three readers in turn, starting with a different one each round.
void Measure(const std::string& archive, int blobs) {
  ReadFigures each{1e9};
  ReadFigures together{1e9};
  double unzip = 1e9;
  for (int round = 0; round < Rounds(); ++round) {
    const std::function<void()> readers[] = {
        [&] {
          ReadFigures figures = ReadEach(archive);
          if (figures.seconds < each.seconds)
            each = figures;
        },
        [&] {
          ReadFigures figures = ReadTogether(archive);
          if (figures.seconds < together.seconds)
            together = figures;
        },
        [&] { unzip = std::min(unzip, RunUnzip(archive)); },
    };
    for (int i = 0; i < 3; ++i)
      readers[(round + i) % 3]();
  }
  if (together.bytes != each.bytes)
    throw std::runtime_error("the two ways of reading gave different sizes");
  std::printf(
      "%d scripts and %d BLOB item(s), %.0f MB unpacked, best of %d:\n"
      "  korvex entry by entry  %.3f s  %4.0f MB/s (stored BLOB items %.0f MB/s, deflated scripts "
      "%.0f MB/s)\n"
      "  korvex side by side    %.3f s  %4.0f MB/s   target >= 300\n"
      "  unzip -p               %.3f s  %4.0f MB/s   korvex side by side / unzip %.2f\n",
      kScripts, blobs, static_cast<double>(each.bytes) / (1 << 20), Rounds(), each.seconds,
      MegabytesPerSecond(each.bytes, each.seconds),
      MegabytesPerSecond(each.blob_bytes, each.blob_seconds),
      MegabytesPerSecond(each.bytes - each.blob_bytes, each.seconds - each.blob_seconds),
      together.seconds, MegabytesPerSecond(together.bytes, together.seconds), unzip,
      MegabytesPerSecond(each.bytes, unzip), together.seconds / unzip);
}

// The decryption alone, in memory: one entry's chain of dependent bytes, and two to four entries
// side by side, which is what bounds the two ways of reading stored entries.
void MeasureDecryption() {
  constexpr size_t kSize = 64 << 20;
  std::vector<uint8_t> bytes(kSize);
  std::mt19937_64 random(7);
  for (uint8_t& byte : bytes)
    byte = static_cast<uint8_t>(random());
  std::vector<double> best(TraditionalDecryptor::kMaxTogether, 1e9);
  for (int round = 0; round < Rounds(); ++round) {
    for (size_t together = 1; together <= best.size(); ++together) {
      std::vector<TraditionalDecryptor> decryptors(together, TraditionalDecryptor(kPassword));
      std::vector<TraditionalDecryptor::Piece> pieces;
      const size_t share = kSize / together;
      for (size_t i = 0; i < together; ++i)
        pieces.push_back({&decryptors[i], bytes.data() + i * share, share});
      best[together - 1] = std::min(
          best[together - 1], Seconds([&] { TraditionalDecryptor::DecryptTogether(pieces); }));
    }
  }
  std::printf("decryption alone, %zu MB in memory, best of %d: one entry %.0f MB/s", kSize >> 20,
              Rounds(), MegabytesPerSecond(kSize, best[0]));
  for (size_t together = 2; together <= best.size(); ++together)
    std::printf(", %zu side by side %.0f MB/s", together,
                MegabytesPerSecond(kSize, best[together - 1]));
  std::printf("\n");
}

// Many small items, as a patch of hundreds of them has: each read in its turn in batches of
// kMaxTogether, as the run's read-ahead reads them, so that what an entry costs beside its bytes
// (opening it, its buffers) shows. Best of the rounds.
void MeasureSmallItems(const test::TempFolder& folder) {
  constexpr int kItems = 200;
  folder.Write("small/init.ini", "<PATCH/>");
  for (int i = 0; i < kItems; ++i) {
    const std::string id = std::to_string(i);
    folder.Write("small/UPD1.0.0.5/" + std::to_string(1000 + i) + "_item.sql",
                 "insert into bench_items (id, note) values (" + id + ", 'item " + id +
                     "');\nupdate bench_items set note = note || ' changed' where id = " + id +
                     ";\n");
  }
  PackPatchFolder(folder.File("small"), folder.File("small.zip"), kPassword);
  auto reader = ZipReader::OpenFile(folder.File("small.zip"));
  reader->SetPassword(kPassword);
  std::vector<size_t> items;
  for (size_t i = 0; i < reader->Count(); ++i) {
    if (reader->Entry(i).name.ends_with(".sql"))
      items.push_back(i);
  }
  double best = 1e9;
  for (int round = 0; round < 10 * Rounds(); ++round) {
    best = std::min(
        best, Seconds([&] {
          for (size_t at = 0; at < items.size(); at += TraditionalDecryptor::kMaxTogether) {
            const size_t end = std::min(items.size(), at + TraditionalDecryptor::kMaxTogether);
            reader->ExtractEach({items.begin() + at, items.begin() + end},
                                [](size_t, std::string_view) {});
          }
        }));
  }
  std::printf("%zu small items in batches of %zu, best of %d: %.1f us per item\n", items.size(),
              TraditionalDecryptor::kMaxTogether, 10 * Rounds(),
              best / static_cast<double>(items.size()) * 1e6);
}

// A script of INSERTs of 10 KB texts, about kScriptSize long: cheap for the server beside its size,
// so that reading it is a real share of its run.
std::string RunScript(int number) {
  const std::string text = Script(number);
  std::string script;
  script.reserve(kScriptSize + 4096);
  for (size_t at = 0; script.size() < kScriptSize; at += 10'000) {
    std::string note = text.substr(at % (text.size() - 10'000), 10'000);
    for (size_t quote = note.find('\''); quote != std::string::npos;
         quote = note.find('\'', quote + 2))
      note.insert(quote, 1, '\'');
    script += "insert into bench_notes (note) values ('" + note + "');\n";
  }
  return script;
}

// A BLOB item loading `bytes` into row `id` of bench_blobs.
std::string BlobItem(const test::TempFolder& folder, int id, const std::string& bytes) {
  const std::string path = folder.File("blob" + std::to_string(id) + ".zip");
  ZipWriter zip(path, ZipWriter::Mode::Create);
  zip.SetCompressionLevel(1);
  zip.AddBuffer("blob.xml", R"(<?xml version="1.0" encoding="UTF-8"?>
<blobs><table table_name="bench_blobs"><key_field field="id">)" +
                                std::to_string(id) +
                                R"(</key_field><blob_field field="body">body</blob_field></table>
</blobs>
)");
  zip.AddBuffer("body.vbv", bytes);
  zip.Close();
  return test::ReadFile(path);
}

// Records what a run reports, its logs written to a run log archive as the program writes them
// rather than held.
class RunLogProgress : public test::RecordingProgress {
 public:
  explicit RunLogProgress(std::string path) : log_(std::move(path)) {}
  void SaveLog(const std::string& name, const std::string& text) override {
    log_.SaveLog(name, text);
  }
  void SaveLogPieces(const std::string& name, const LogPieces& pieces) override {
    log_.SaveLogPieces(name, pieces);
  }

 private:
  TRunLog log_;
};

class RunBench {
 public:
  static constexpr int kBlobs = 4;
  static constexpr size_t kRunBlobSize = 25 << 20;

  explicit RunBench(const test::PgCluster& cluster)
      : database_(test::TestDatabase::Options{.product_schema = true, .connect = false}, cluster) {
    database_.Admin("create table bench_notes (note text)");
    database_.Admin("create table bench_blobs (id integer primary key, body bytea)");
    database_.Admin("alter table bench_notes owner to " + database_.Role());
    database_.Admin("alter table bench_blobs owner to " + database_.Role());
    test::Description description;
    description.user = database_.Role();
    folder_.Write("patch/init.ini", description.Bytes());
    for (int i = 0; i < kScripts; ++i)
      folder_.Write("patch/UPD1.0.0.5/" + std::to_string(100 + i) + "_script.sql", RunScript(i));
    std::mt19937_64 random(11);
    for (int blob = 1; blob <= kBlobs; ++blob) {
      std::string bytes(kRunBlobSize, '\0');
      for (size_t i = 0; i + 8 <= bytes.size(); i += 8) {
        const uint64_t value = random();
        bytes.replace(i, 8, reinterpret_cast<const char*>(&value), 8);
      }
      folder_.Write("patch/UPD1.0.0.5/" + std::to_string(200 + blob) + "_blob.bfb",
                    BlobItem(folder_, blob, bytes));
    }
    PackPatchFolder(folder_.File("patch"), Archive(), ArchivePassword(test::kPatchPassword));
  }

  std::string Archive() const { return folder_.File("patch.pdt"); }

  struct Figures {
    double seconds = 1e9;
    double read_seconds = 0;
    double megabytes = 1e9;  // peak resident memory
  };
  // A run in a child process of its own, so that its peak memory is its own, with `memory_ahead`
  // bytes read ahead into memory (none, or the run's own budget when unset); its logs go to a run
  // log archive as the program's do.
  Figures Run(std::optional<uint64_t> memory_ahead) {
    Reset();
    const std::string run_log = folder_.File("patch.pdt.out");
    std::filesystem::remove(run_log);  // each run writes a log archive of its own
    const std::string waited = folder_.File("waited");
    Figures figures;
    const bench::ChildFigures child = bench::InChild("run", [&] {
      db::TdmMain module(database_.NewSession());
      db::ScopedDataModule scope(module);
      database_.SetLogon(module.ossnMain());
      module.ossnMain().Connect();
      test::SessionConnection connection(module.ossnMain());
      RunLogProgress progress(run_log);
      TcRunnerPath runner(&progress, &connection, test::kPatchPassword, Archive());
      if (!runner.CheckConditions())
        throw std::runtime_error("the patch does not fit: " + runner.LastMessage());
      TParamStruct params;
      runner.FillParamStruct({kFieldDocument, kFieldZip, kFieldInstalledVersion, kFieldIniFileName,
                              kFieldProductName, kFieldFinalVersion},
                             params);
      TcAlgorithmPatch algorithm(params, &progress);
      if (memory_ahead)
        algorithm.SetMemoryAhead(*memory_ahead);
      algorithm.Execute();
      if (algorithm.HasErrors())
        throw std::runtime_error("the run failed: " + algorithm.ErrorText());
      std::ofstream(waited) << std::chrono::duration<double>(algorithm.ItemReadTime()).count();
      return 0;
    });
    figures.seconds = child.seconds;
    figures.megabytes = child.megabytes;
    std::ifstream(waited) >> figures.read_seconds;
    return figures;
  }

 private:
  void Reset() {
    database_.Admin("truncate table bench_notes");
    database_.Admin("delete from bench_blobs");
    for (int blob = 1; blob <= kBlobs; ++blob)
      database_.Admin("insert into bench_blobs values (" + std::to_string(blob) + ", null)");
    database_.Admin("delete from dict_setting");
    database_.Admin("insert into dict_setting values ('PROGRAM_VERSION_ORVA', '1.0.0.4')");
  }

  test::TestDatabase database_;
  test::TempFolder folder_;
};

void MeasureRun() {
  bench::BenchCluster cluster;
  RunBench bench(cluster.Address());
  const std::string password = ArchivePassword(test::kPatchPassword);
  const ReadFigures each = ReadEach(bench.Archive(), password);
  const ReadFigures together = ReadTogether(bench.Archive(), password);
  // Scripts read at their turn, and read ahead within the run's budget; BLOB items ahead either
  // way. Alternating, a different one first each round.
  struct Way {
    const char* label;
    std::optional<uint64_t> memory_ahead;
    RunBench::Figures best;
  };
  Way ways[] = {{"scripts at their turn", 0, {}}, {"scripts read ahead", std::nullopt, {}}};
  for (int round = 1; round <= Rounds(); ++round) {
    for (int i = 0; i < 2; ++i) {
      Way& way = ways[(round + i) % 2];
      const RunBench::Figures figures = bench.Run(way.memory_ahead);
      std::printf("run round %d, %s: %.3f s, waited %.3f s for its items, peak %.0f MB\n", round,
                  way.label, figures.seconds, figures.read_seconds, figures.megabytes);
      if (figures.seconds < way.best.seconds) {
        way.best.seconds = figures.seconds;
        way.best.read_seconds = figures.read_seconds;
      }
      way.best.megabytes = std::min(way.best.megabytes, figures.megabytes);
    }
  }
  const double megabytes = static_cast<double>(each.bytes) / (1 << 20);
  std::printf("a run of %d scripts and %d BLOB items, %.0f MB unpacked, best of %d:\n", kScripts,
              RunBench::kBlobs, megabytes, Rounds());
  for (const Way& way : ways) {
    std::printf(
        "  %-22s %.3f s, waited %.3f s for its items (unpack rate of the run %.0f MB/s), peak "
        "%.0f MB\n",
        way.label, way.best.seconds, way.best.read_seconds, megabytes / way.best.read_seconds,
        way.best.megabytes);
  }
  std::printf(
      "  read ahead / at their turn: time %.2f, peak %+.0f MB (target: at most the budget, 16 MB); "
      "archive reader entry by entry %.0f MB/s, side by side %.0f MB/s\n",
      ways[1].best.seconds / ways[0].best.seconds, ways[1].best.megabytes - ways[0].best.megabytes,
      MegabytesPerSecond(each.bytes, each.seconds),
      MegabytesPerSecond(together.bytes, together.seconds));
}

int Main() {
  MeasureDecryption();
  test::TempFolder folder;
  // One large BLOB item is one chain of dependent bytes, whatever the reader does; the same data
  // as four items can be decrypted side by side.
  for (int blobs : {1, 4}) {
    const std::string name = "patch" + std::to_string(blobs);
    MakePatch(folder, name, blobs);
    Measure(folder.File(name + ".zip"), blobs);
  }
  MeasureSmallItems(folder);
  MeasureRun();
  return 0;
}

}  // namespace
}  // namespace korvex

int main() {
  return korvex::bench::RunBench("bench_archive_read", korvex::Main);
}
