// Where each entry's stored bytes begin in a ZIP archive, read from its central directory and its
// local headers: libzip keeps these offsets to itself, and reading an entry's raw bytes through it
// costs a CRC pass over them (libzip checks a stored entry as if its raw bytes were its data).
// ZipReader reads the entries it decrypts itself straight from these offsets.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace korvex {

// Reads `size` bytes at `offset` into `out`; false when they cannot all be read.
using ReadAt = std::function<bool(uint64_t offset, void* out, std::size_t size)>;

// What ZipLayout knows of an entry from its central directory record.
struct ZipLayoutEntry {
  std::string name;
  uint64_t compressed_size = 0;
  uint64_t data_offset = 0;  // where the entry's stored bytes begin (after its local header)
};

// The entries in directory order (libzip's indices), or nothing when the archive of `file_size`
// bytes does not read as one plain archive: a missing or damaged directory, a spanned archive, a
// local header that does not match its record, data that runs past the end. Never throws for the
// archive's content; a reader then goes through libzip.
std::optional<std::vector<ZipLayoutEntry>> ReadZipLayout(const ReadAt& read, uint64_t file_size);

}  // namespace korvex
