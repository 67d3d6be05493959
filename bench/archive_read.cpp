// Reading a patch archive as the installer does: every entry of a traditionally encrypted archive
// that korvex-pack made (SQL scripts, deflated; a BLOB item that is a ZIP already, stored),
// decrypted, inflated and CRC-checked by ZipReader, against Info-ZIP's `unzip -p -P` of the same
// archive into /dev/null, the tool a user would otherwise read it with. Best of a few rounds,
// alternating. Target: ZipReader >= 300 MB/s of unpacked data on one core.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>

#include "../tests/support/temp_folder.h"
#include "bench_support.h"
#include "package/patch_packer.h"
#include "package/zip_archive.h"

namespace korvex {
namespace {

using bench::Seconds;

constexpr int kRounds = 3;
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

// A patch folder of scripts and one BLOB item whose data does not compress (a ZIP of random bytes).
void MakePatch(const test::TempFolder& folder) {
  folder.Write("patch/init.ini", "<PATCH/>");
  for (int i = 0; i < kScripts; ++i)
    folder.Write("patch/Upd1.0.0.5/" + std::to_string(100 + i) + "_script.sql", Script(i));
  std::mt19937_64 random(5);
  std::string bytes(kBlobSize, '\0');
  for (size_t i = 0; i + 8 <= bytes.size(); i += 8) {
    const uint64_t value = random();
    bytes.replace(i, 8, reinterpret_cast<const char*>(&value), 8);
  }
  const std::string data = folder.Write("data.vbv", bytes);
  ZipWriter blob(folder.File("patch/Upd1.0.0.5/200_blob.zip"), ZipWriter::Mode::Create);
  blob.SetCompressionLevel(1);
  blob.AddFile("data.vbv", data);
  blob.Close();
  PackPatchFolder(folder.File("patch"), folder.File("patch.zip"), kPassword);
}

struct ReadFigures {
  uint64_t bytes = 0;
  double blob_seconds = 0;  // of the stored BLOB item alone
  uint64_t blob_bytes = 0;
};

ReadFigures ReadAll(const std::string& archive) {
  auto reader = ZipReader::OpenFile(archive);
  reader->SetPassword(kPassword);
  ReadFigures figures;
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

int Main() {
  test::TempFolder folder;
  MakePatch(folder);
  const std::string archive = folder.File("patch.zip");
  double korvex = 1e9;
  double unzip = 1e9;
  ReadFigures best;
  for (int round = 1; round <= kRounds; ++round) {
    double k = 0;
    double u = 0;
    ReadFigures figures;
    const auto ours = [&] { k = Seconds([&] { figures = ReadAll(archive); }); };
    if (round % 2 == 1) {
      ours();
      u = RunUnzip(archive);
    } else {
      u = RunUnzip(archive);
      ours();
    }
    std::printf("round %d: korvex %.3f s, unzip %.3f s\n", round, k, u);
    if (k < korvex)
      best = figures;
    korvex = std::min(korvex, k);
    unzip = std::min(unzip, u);
  }
  const double megabytes = static_cast<double>(best.bytes) / (1 << 20);
  const double blob_megabytes = static_cast<double>(best.blob_bytes) / (1 << 20);
  std::printf(
      "reading %.0f MB unpacked (%d scripts, one %zu MB BLOB item), best of %d: korvex %.3f s "
      "(%.0f MB/s, target >= 300), unzip %.3f s (%.0f MB/s), korvex/unzip %.2f\n",
      megabytes, kScripts, kBlobSize >> 20, kRounds, korvex, megabytes / korvex, unzip,
      megabytes / unzip, korvex / unzip);
  std::printf("of which the stored BLOB item: %.0f MB/s; the deflated scripts: %.0f MB/s\n",
              blob_megabytes / best.blob_seconds,
              (megabytes - blob_megabytes) / (korvex - best.blob_seconds));
  return 0;
}

}  // namespace
}  // namespace korvex

int main() {
  return korvex::bench::RunBench("bench_archive_read", korvex::Main);
}
