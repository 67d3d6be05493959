/*
 * Lists the entries of a ZIP archive with their names, compressed sizes and the file offsets where
 * their stored bytes begin, reading through a caller's function instead of libzip. Work runs from
 * the back of the file: the end record gives the directory, each directory record gives a local
 * header, and that header gives the data offset. Sizes and offsets are checked against the file
 * before use, and one inconsistent record makes the whole result nullopt, so a caller gets a
 * complete list or none.
 */
#include "package/zip_layout.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace korvex {
namespace {

constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kEnd64Signature = 0x06064b50;
constexpr uint32_t kEnd64LocatorSignature = 0x07064b50;
constexpr uint32_t kDirectorySignature = 0x02014b50;
constexpr uint32_t kLocalSignature = 0x04034b50;
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kEnd64LocatorSize = 20;
constexpr std::size_t kEnd64Size = 56;
constexpr std::size_t kDirectoryHeaderSize = 46;
constexpr std::size_t kLocalHeaderSize = 30;
constexpr std::size_t kMaxComment = 0xFFFF;
constexpr uint16_t kZip64ExtraId = 0x0001;
constexpr uint32_t kFar32 = 0xFFFFFFFF;
constexpr uint16_t kFar16 = 0xFFFF;
// A directory larger than this is read by libzip alone (a damaged size must not make us allocate
// the whole file).
constexpr uint64_t kMaxDirectory = 256 << 20;

// Little-endian fields of a block read whole; a read past its end answers false.
class Fields {
 public:
  explicit Fields(std::string_view bytes) : bytes_(bytes) {}
  bool Has(std::size_t at, std::size_t size) const {
    // Subtracting after the first test, instead of adding at and size, keeps a huge value from
    // wrapping around and passing.
    return at <= bytes_.size() && size <= bytes_.size() - at;
  }
  // Checks no bounds itself, so callers establish the range first, with Has or by the fixed size
  // of the block. The loop starts at the highest byte: 50 4B 05 06 gives 0x06054b50.
  uint64_t Get(std::size_t at, std::size_t size) const {
    uint64_t value = 0;
    for (std::size_t i = size; i-- > 0;)
      value = (value << 8) | static_cast<uint8_t>(bytes_[at + i]);
    return value;
  }
  std::string_view Piece(std::size_t at, std::size_t size) const { return bytes_.substr(at, size); }

 private:
  // A view only: the string behind it must outlive this object.
  std::string_view bytes_;
};

std::optional<std::string> ReadBlock(const ReadAt& read, uint64_t offset, uint64_t size) {
  std::string block(static_cast<std::size_t>(size), '\0');
  if (!read(offset, block.data(), block.size()))
    return std::nullopt;
  return block;
}

struct Directory {
  uint64_t offset = 0;
  uint64_t size = 0;
  uint64_t entries = 0;
};

// The directory as the end record (or its ZIP64 form) places it.
std::optional<Directory> FindDirectory(const ReadAt& read, uint64_t file_size) {
  if (file_size < kEndSize)
    return std::nullopt;
  // The end record is 22 bytes plus a comment of at most 65535, so the last 65557 bytes are enough
  // to find it.
  const uint64_t tail_size = std::min<uint64_t>(file_size, kEndSize + kMaxComment);
  std::optional<std::string> tail = ReadBlock(read, file_size - tail_size, tail_size);
  if (!tail)
    return std::nullopt;
  Fields fields(*tail);
  // The last end record whose comment reaches exactly to the end of the file.
  for (std::size_t at = tail->size() - kEndSize + 1; at-- > 0;) {
    // Checking the comment length rejects signature bytes that merely occur inside a comment. In a
    // 100-byte file with a 10-byte comment the record is at 68, and 68 + 22 + 10 = 100.
    if (fields.Get(at, 4) != kEndSignature ||
        at + kEndSize + fields.Get(at + 20, 2) != tail->size())
      continue;
    if (fields.Get(at + 4, 2) != 0 || fields.Get(at + 6, 2) != 0)
      return std::nullopt;  // spanned
    Directory directory{fields.Get(at + 16, 4), fields.Get(at + 12, 4), fields.Get(at + 10, 2)};
    // One field at its maximum is enough to send all three to the ZIP64 record, whose locator sits
    // directly before this end record.
    const bool far =
        directory.offset == kFar32 || directory.size == kFar32 || directory.entries == kFar16;
    const uint64_t end_at = file_size - tail_size + at;
    if (!far)
      return directory;
    if (end_at < kEnd64LocatorSize)
      return std::nullopt;
    std::optional<std::string> locator =
        ReadBlock(read, end_at - kEnd64LocatorSize, kEnd64LocatorSize);
    if (!locator || Fields(*locator).Get(0, 4) != kEnd64LocatorSignature)
      return std::nullopt;
    const uint64_t end64_at = Fields(*locator).Get(8, 8);
    std::optional<std::string> end64 =
        end64_at < file_size ? ReadBlock(read, end64_at, kEnd64Size) : std::nullopt;
    if (!end64 || Fields(*end64).Get(0, 4) != kEnd64Signature)
      return std::nullopt;
    Fields wide(*end64);
    return Directory{wide.Get(48, 8), wide.Get(40, 8), wide.Get(32, 8)};
  }
  return std::nullopt;
}

// The 64-bit values a record leaves to its ZIP64 extra field, in the field's order.
bool ReadZip64Extra(Fields extra, uint64_t* const (&values)[3]) {
  // Fields with other ids are skipped by their length; fewer than 4 trailing bytes end the walk.
  for (std::size_t at = 0; extra.Has(at, 4);) {
    const uint64_t id = extra.Get(at, 2);
    const std::size_t length = static_cast<std::size_t>(extra.Get(at + 2, 2));
    if (!extra.Has(at + 4, length))
      return false;
    if (id == kZip64ExtraId) {
      std::size_t next = at + 4;
      // Only values that overflowed their 32-bit field are stored here, so a null slot consumes no
      // bytes. If only the local offset is wanted, it is the first 8 bytes.
      for (uint64_t* value : values) {
        if (value == nullptr)
          continue;
        if (next + 8 > at + 4 + length)
          return false;
        *value = extra.Get(next, 8);
        next += 8;
      }
      return true;
    }
    at += 4 + length;
  }
  // Without a ZIP64 field the record is good only if it needed none.
  return std::all_of(std::begin(values), std::end(values), [](uint64_t* v) { return !v; });
}

// Where the stored bytes begin, from the local header the record points at.
std::optional<uint64_t> DataOffset(const ReadAt& read, uint64_t file_size, uint64_t local,
                                   std::string_view name) {
  if (local > file_size || file_size - local < kLocalHeaderSize + name.size())
    return std::nullopt;
  std::optional<std::string> header = ReadBlock(read, local, kLocalHeaderSize + name.size());
  if (!header)
    return std::nullopt;
  Fields fields(*header);
  if (fields.Get(0, 4) != kLocalSignature || fields.Get(26, 2) != name.size() ||
      fields.Piece(kLocalHeaderSize, name.size()) != name) {
    return std::nullopt;
  }
  // The extra length comes from the local header because it can differ from the directory's. The
  // sum may lie past the end of the file; ReadZipLayout checks that.
  return local + kLocalHeaderSize + name.size() + fields.Get(28, 2);
}

}  // namespace

std::optional<std::vector<ZipLayoutEntry>> ReadZipLayout(const ReadAt& read, uint64_t file_size) {
  std::optional<Directory> directory = FindDirectory(read, file_size);
  // The offset test comes first so that the subtraction after it cannot wrap.
  if (!directory || directory->offset > file_size ||
      directory->size > file_size - directory->offset || directory->size > kMaxDirectory) {
    return std::nullopt;
  }
  std::optional<std::string> records = ReadBlock(read, directory->offset, directory->size);
  if (!records)
    return std::nullopt;
  Fields fields(*records);
  std::vector<ZipLayoutEntry> entries;
  std::size_t at = 0;
  // A false entry count cannot run on: each pass uses at least 46 bytes of the block, and Has
  // fails once they run out.
  while (entries.size() < directory->entries) {
    if (!fields.Has(at, kDirectoryHeaderSize) || fields.Get(at, 4) != kDirectorySignature)
      return std::nullopt;
    const std::size_t name_size = static_cast<std::size_t>(fields.Get(at + 28, 2));
    const std::size_t extra_size = static_cast<std::size_t>(fields.Get(at + 30, 2));
    const std::size_t comment_size = static_cast<std::size_t>(fields.Get(at + 32, 2));
    const std::size_t name_at = at + kDirectoryHeaderSize;
    if (!fields.Has(name_at, name_size + extra_size + comment_size))
      return std::nullopt;
    uint64_t size = fields.Get(at + 24, 4);
    uint64_t compressed = fields.Get(at + 20, 4);
    uint64_t local = fields.Get(at + 42, 4);
    // The order size, compressed size, local offset is the one ReadZip64Extra consumes them in.
    uint64_t* const wide[3] = {size == kFar32 ? &size : nullptr,
                               compressed == kFar32 ? &compressed : nullptr,
                               local == kFar32 ? &local : nullptr};
    Fields extra(fields.Piece(name_at + name_size, extra_size));
    if (!ReadZip64Extra(extra, wide))
      return std::nullopt;
    ZipLayoutEntry entry;
    entry.name = std::string(fields.Piece(name_at, name_size));
    entry.compressed_size = compressed;
    std::optional<uint64_t> data = DataOffset(read, file_size, local, entry.name);
    if (!data || *data > file_size || compressed > file_size - *data)
      return std::nullopt;
    entry.data_offset = *data;
    entries.push_back(std::move(entry));
    at = name_at + name_size + extra_size + comment_size;
  }
  return entries;
}

}  // namespace korvex
