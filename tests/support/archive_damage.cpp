/*
 * Overwrites four bytes inside one zip entry's compressed data, in place, after asking unzip where
 * the entry's local header starts and how long its data is.
 */
#include "archive_damage.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>

#include "program_run.h"

namespace korvex::test {
namespace {

uint64_t NumberAfter(const std::string& text, const std::string& label) {
  size_t at = text.find(label);
  EXPECT_NE(at, std::string::npos) << label;
  return std::stoull(text.substr(at + label.size()));
}

}  // namespace

void CorruptEntry(const std::string& archive, const std::string& name, double where) {
  std::string info = RunProgram({"unzip", "-Zv", archive, name}).out;
  uint64_t header = NumberAfter(info, "offset of local header from start of archive:");
  uint64_t compressed = NumberAfter(info, "compressed size:");
  std::fstream file(archive, std::ios::in | std::ios::out | std::ios::binary);
  char lengths[4];
  file.seekg(static_cast<std::streamoff>(header + 26));
  file.read(lengths, 4);
  auto le = [](const char* p) {
    return static_cast<uint64_t>(static_cast<unsigned char>(p[0])) |
           static_cast<uint64_t>(static_cast<unsigned char>(p[1])) << 8;
  };
  // The local header has 30 fixed bytes, then the name and the extra field, whose little-endian
  // lengths were read at offset 26: a header at 100 with lengths 20 and 28 puts the data at 178.
  uint64_t data = header + 30 + le(lengths) + le(lengths + 2);
  file.seekp(static_cast<std::streamoff>(data + static_cast<uint64_t>(compressed * where)));
  file.write("\xAA\x55\xAA\x55", 4);
}

}  // namespace korvex::test
