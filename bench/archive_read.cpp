// Reading a patch archive as the installer does: every entry of a traditionally encrypted archive
// that korvex-pack made (SQL scripts, deflated; a BLOB item that is a ZIP already, stored),
// decrypted, inflated and CRC-checked by ZipReader, entry by entry (as a run reads its items) and
// side by side (ExtractEach), against Info-ZIP's `unzip -p -P` of the same archive into /dev/null,
// the tool a user would otherwise read it with. Best of a few rounds, alternating. Target:
// ZipReader >= 300 MB/s of unpacked data on one core.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "../tests/support/temp_folder.h"
#include "bench_support.h"
#include "package/patch_packer.h"
#include "package/zip_archive.h"
#include "package/zip_crypto.h"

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
ReadFigures ReadEach(const std::string& archive) {
  auto reader = ZipReader::OpenFile(archive);
  reader->SetPassword(kPassword);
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
ReadFigures ReadTogether(const std::string& archive) {
  auto reader = ZipReader::OpenFile(archive);
  reader->SetPassword(kPassword);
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

// Best of kRounds, the three readers in turn, starting with a different one each round.
void Measure(const std::string& archive, int blobs) {
  ReadFigures each{1e9};
  ReadFigures together{1e9};
  double unzip = 1e9;
  for (int round = 0; round < kRounds; ++round) {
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
      kScripts, blobs, static_cast<double>(each.bytes) / (1 << 20), kRounds, each.seconds,
      MegabytesPerSecond(each.bytes, each.seconds),
      MegabytesPerSecond(each.blob_bytes, each.blob_seconds),
      MegabytesPerSecond(each.bytes - each.blob_bytes, each.seconds - each.blob_seconds),
      together.seconds, MegabytesPerSecond(together.bytes, together.seconds), unzip,
      MegabytesPerSecond(each.bytes, unzip), together.seconds / unzip);
}

// The decryption alone, in memory: one entry's chain of dependent bytes, and four entries side by
// side, which is what bounds the two ways of reading stored entries.
void MeasureDecryption() {
  constexpr size_t kSize = 64 << 20;
  std::vector<uint8_t> bytes(kSize);
  std::mt19937_64 random(7);
  for (uint8_t& byte : bytes)
    byte = static_cast<uint8_t>(random());
  double alone = 1e9;
  double together = 1e9;
  for (int round = 0; round < kRounds; ++round) {
    TraditionalDecryptor one(kPassword);
    alone = std::min(alone, Seconds([&] { one.Decrypt(bytes.data(), kSize); }));
    std::vector<TraditionalDecryptor> four(TraditionalDecryptor::kMaxTogether,
                                           TraditionalDecryptor(kPassword));
    std::vector<TraditionalDecryptor::Piece> pieces;
    const size_t share = kSize / four.size();
    for (size_t i = 0; i < four.size(); ++i)
      pieces.push_back({&four[i], bytes.data() + i * share, share});
    together = std::min(together, Seconds([&] { TraditionalDecryptor::DecryptTogether(pieces); }));
  }
  std::printf(
      "decryption alone, %zu MB in memory, best of %d: one entry %.0f MB/s, %zu side by side "
      "%.0f MB/s\n",
      kSize >> 20, kRounds, MegabytesPerSecond(kSize, alone), TraditionalDecryptor::kMaxTogether,
      MegabytesPerSecond(kSize, together));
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
  return 0;
}

}  // namespace
}  // namespace korvex

int main() {
  return korvex::bench::RunBench("bench_archive_read", korvex::Main);
}
