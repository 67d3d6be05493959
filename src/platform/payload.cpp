/*
 * Appends named blocks to an executable and finds them again. The file is laid out as executable,
 * block bytes, directory, then a 32-byte trailer at the very end, so reading starts from the end:
 * the trailer locates the directory, and the directory locates the blocks. Open checks these
 * bounds once, and Read and ExtractTo rely on them, opening the file again by its path for each
 * access. WriteInstaller produces the same layout front to back.
 */
#include "platform/payload.h"

#include <elf.h>
#include <fcntl.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>

#include "platform/errors.h"
#include "platform/file_io.h"
#include "platform/system.h"
#include "platform/text.h"

namespace korvex {
namespace {

constexpr std::string_view kMagic = "KVXBLOKS";
constexpr uint32_t kFormat = 1;
// Payload offset 8, directory offset 8, block count 4, format 4 and the magic 8.
constexpr uint64_t kTrailerSize = 32;
constexpr uint64_t kEntryFixedSize = 2 + 8 + 8;
// A directory larger than this can only come from a damaged trailer.
constexpr uint64_t kDirectoryLimit = uint64_t{16} << 20;

void PutInteger(std::string& out, uint64_t value, int bytes) {
  out += LittleEndian(value, bytes);
}

// The caller must make sure the bytes are there: substr would quietly give fewer at the end of the
// text and throw past it.
uint64_t GetInteger(std::string_view in, size_t at, int bytes) {
  return LoadLittleEndian(in.substr(at, bytes));
}

[[noreturn]] void Damaged(const std::string& shown_name) {
  throw Error("Вбудовані блоки файлу \"" + shown_name + "\" пошкоджено.");
}

template <typename Record>
Record RecordAt(const PosixFile& file, uint64_t offset) {
  Record record;
  std::string bytes = file.ReadAt(offset, sizeof record);
  std::memcpy(&record, bytes.data(), sizeof record);
  return record;
}

// Where the image of a 64-bit ELF executable of this machine's byte order ends in its file: past
// its headers, segments and sections. Nothing for any other file. An end beyond `size` means the
// file was cut inside the image itself.
std::optional<uint64_t> ElfImageEnd(const PosixFile& file, uint64_t size) {
  constexpr unsigned char kOwnByteOrder =
      std::endian::native == std::endian::little ? ELFDATA2LSB : ELFDATA2MSB;
  if (size < sizeof(Elf64_Ehdr))
    return std::nullopt;
  const auto header = RecordAt<Elf64_Ehdr>(file, 0);
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
      header.e_ident[EI_DATA] != kOwnByteOrder) {
    return std::nullopt;
  }
  uint64_t end = sizeof header;
  const auto reach = [&end](uint64_t offset, uint64_t length) {
    // Saturates instead of wrapping: a damaged header with an offset near the 64-bit limit would
    // otherwise yield a small end and look intact.
    end = std::max(end, offset > UINT64_MAX - length ? UINT64_MAX : offset + length);
  };
  reach(header.e_phoff, uint64_t{header.e_phnum} * header.e_phentsize);
  reach(header.e_shoff, uint64_t{header.e_shnum} * header.e_shentsize);
  // Stops before the tables are read, as they would lie partly past the end of the file. Beyond
  // this check the record offsets below stay within the file and cannot overflow.
  if (end > size)
    return end;
  // Entries smaller than the known record are not read, since each read would run into the next
  // entry.
  for (uint64_t i = 0; i < header.e_phnum && header.e_phentsize >= sizeof(Elf64_Phdr); ++i) {
    const auto segment = RecordAt<Elf64_Phdr>(file, header.e_phoff + i * header.e_phentsize);
    reach(segment.p_offset, segment.p_filesz);
  }
  for (uint64_t i = 0; i < header.e_shnum && header.e_shentsize >= sizeof(Elf64_Shdr); ++i) {
    const auto section = RecordAt<Elf64_Shdr>(file, header.e_shoff + i * header.e_shentsize);
    // A section without file bits, such as .bss, has a size but takes no bytes in the file;
    // counting it would make a whole executable look cut.
    if (section.sh_type != SHT_NOBITS)
      reach(section.sh_offset, section.sh_size);
  }
  return end;
}

// Reads the directory entries; false when they do not fit the bounds the trailer gives.
bool ParseDirectory(std::string_view directory, uint64_t count, uint64_t payload_offset,
                    uint64_t directory_offset, std::vector<PayloadBlock>& blocks) {
  size_t at = 0;
  for (uint64_t i = 0; i < count; ++i) {
    // at never passes the directory's size, so the subtraction cannot wrap. A count that is far
    // too large ends here at the first entry that does not fit.
    if (directory.size() - at < kEntryFixedSize)
      return false;
    size_t name_length = GetInteger(directory, at, 2);
    if (name_length == 0 || directory.size() - at < kEntryFixedSize + name_length)
      return false;
    PayloadBlock block;
    block.name = directory.substr(at + 2, name_length);
    // For a name of 5 bytes the offset sits at 7 and the size at 15, and the entry takes 23 bytes.
    block.offset = GetInteger(directory, at + 2 + name_length, 8);
    block.size = GetInteger(directory, at + 10 + name_length, 8);
    at += kEntryFixedSize + name_length;
    // The offset is compared first so that the subtraction after it cannot go below zero. A block
    // has to lie between the executable and the directory.
    if (block.offset < payload_offset || block.offset > directory_offset ||
        block.size > directory_offset - block.offset) {
      return false;
    }
    blocks.push_back(std::move(block));
  }
  // Bytes left over mean that count and directory disagree, which is damage as well.
  return at == directory.size();
}

void CheckBlockNames(const std::vector<PayloadSource>& blocks) {
  for (size_t i = 0; i < blocks.size(); ++i) {
    // The directory stores the length in two bytes, and ParseDirectory treats a length of zero as
    // damage.
    if (blocks[i].name.empty() || blocks[i].name.size() > 0xFFFF) {
      throw Error("Неприпустима назва блоку \"" + blocks[i].name + "\".");
    }
    for (size_t j = 0; j < i; ++j) {
      // Find returns the first match, so a second block of the same name could never be reached.
      if (SameText(blocks[i].name, blocks[j].name)) {
        throw Error("Блок \"" + blocks[i].name + "\" вказано двічі.");
      }
    }
  }
}

}  // namespace

std::string MissingBlockMessage(std::string_view name) {
  std::string message = "Файл програми не містить блоку \"" + std::string(name) + "\"";
  return message + (SameText(name, kPatchBlock) ? ": патч не вбудовано." : ".");
}

Payload Payload::OfFile(const std::string& path) {
  return Open(path, path);
}

Payload Payload::OfSelf() {
  // The path is kept for later reads, so they go through /proc/self/exe to the running program's
  // file even if its name has since been moved or replaced; the ordinary path serves messages
  // only.
  return Open("/proc/self/exe", ExecutablePath());
}

Payload Payload::Open(const std::string& path, const std::string& shown_name) {
  PosixFile file(path, O_RDONLY);
  Payload payload;
  payload.path_ = path;
  payload.shown_name_ = shown_name;
  uint64_t size = file.Size();
  // Holds for a file without payload, where the executable is the whole file; replaced below once
  // a trailer is found.
  payload.executable_size_ = size;
  // A file shorter than a trailer gets an empty one, which fails the magic test instead of reading
  // before the start.
  std::string trailer = size < kTrailerSize ? "" : file.ReadAt(size - kTrailerSize, kTrailerSize);
  if (!trailer.ends_with(kMagic)) {
    // An installer cut short (a broken download) has lost its trailer with its end: bytes after
    // the executable's own image, or an image that ends past the file, are a damaged payload,
    // not a missing one.
    std::optional<uint64_t> image_end = ElfImageEnd(file, size);
    if (image_end && *image_end != size)
      Damaged(shown_name);
    return payload;
  }

  uint64_t payload_offset = GetInteger(trailer, 0, 8);
  uint64_t directory_offset = GetInteger(trailer, 8, 8);
  uint64_t count = GetInteger(trailer, 16, 4);
  uint64_t directory_end = size - kTrailerSize;
  // The comparisons run in this order so that the last subtraction cannot wrap, and the limit is
  // applied before the directory is read into memory.
  if (GetInteger(trailer, 20, 4) != kFormat || payload_offset > directory_offset ||
      directory_offset > directory_end || directory_end - directory_offset > kDirectoryLimit) {
    Damaged(shown_name);
  }
  std::string directory = file.ReadAt(directory_offset, directory_end - directory_offset);
  if (!ParseDirectory(directory, count, payload_offset, directory_offset, payload.blocks_)) {
    Damaged(shown_name);
  }
  payload.executable_size_ = payload_offset;
  return payload;
}

bool Payload::Has(std::string_view name) const {
  for (const PayloadBlock& block : blocks_) {
    if (SameText(block.name, name))
      return true;
  }
  return false;
}

const PayloadBlock& Payload::Find(std::string_view name) const {
  for (const PayloadBlock& block : blocks_) {
    if (SameText(block.name, name))
      return block;
  }
  // Tells a program with no payload at all from one that merely lacks this block.
  if (blocks_.empty())
    throw Error(std::string(kNoPayloadMessage));
  throw Error(MissingBlockMessage(name));
}

std::string Payload::Read(std::string_view name) const {
  const PayloadBlock& block = Find(name);
  return PosixFile(path_, O_RDONLY).ReadAt(block.offset, block.size);
}

void Payload::ExtractTo(std::string_view name, const std::string& file, FileSync sync, mode_t mode,
                        const std::function<void()>& after_chunk) const {
  // Looked up before the target is opened, so an unknown name fails without touching the file.
  const PayloadBlock& block = Find(name);
  PosixFile source(path_, O_RDONLY);
  DurableFile target(file, mode);
  target.File().AppendFrom(source, block.offset, block.size, after_chunk);
  target.Commit(sync);
}

// Names are checked before the output is opened. For a base of 1000 bytes and blocks "a" of 10 and
// "b" of 20 bytes, the offsets are 1000 and 1010, the directory starts at 1030 and takes 38 bytes,
// and the trailer ends the file at 1100.
void WriteInstaller(const std::string& base, const std::string& output,
                    const std::vector<PayloadSource>& blocks) {
  CheckBlockNames(blocks);
  // The size without any payload: a base that is itself an installer contributes only its
  // executable, and its old blocks are dropped.
  uint64_t executable_size = Payload::OfFile(base).ExecutableSize();
  DurableFile installer(output, 0755);
  installer.File().AppendFrom(PosixFile(base, O_RDONLY), 0, executable_size);

  uint64_t position = executable_size;
  std::string directory;
  for (const PayloadSource& block : blocks) {
    PosixFile source(block.file, O_RDONLY);
    uint64_t size = source.Size();
    installer.File().AppendFrom(source, 0, size);
    PutInteger(directory, block.name.size(), 2);
    directory += block.name;
    PutInteger(directory, position, 8);
    PutInteger(directory, size, 8);
    position += size;
  }
  std::string trailer;
  PutInteger(trailer, executable_size, 8);
  // After the loop the position is just past the last block, which is where the directory begins.
  PutInteger(trailer, position, 8);
  PutInteger(trailer, blocks.size(), 4);
  PutInteger(trailer, kFormat, 4);
  trailer += kMagic;
  installer.File().Append(directory + trailer);
  // Comes last, when the trailer that makes the file readable as an installer has been written.
  installer.Commit();
}

void ExtractResource(std::string_view name, const std::string& file, FileSync sync, mode_t mode,
                     const std::function<void()>& after_chunk) {
  Payload::OfSelf().ExtractTo(name, file, sync, mode, after_chunk);
}

}  // namespace korvex
