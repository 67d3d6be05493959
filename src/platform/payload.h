// The payload of a patch installer: named data blocks appended to the executable file, followed by
// a directory and a trailer (magic and offsets), so a plain copy of `korvex` with blocks appended
// is a complete installer. Names are looked up without regard to letter case. An executable without
// a payload is valid: it simply holds no blocks.
//
// Layout after the executable's own bytes (integers little-endian):
//   the blocks' bytes, one after another;
//   the directory: per block a u16 name length, the name (UTF-8), u64 offset, u64 size;
//   the trailer (32 bytes): u64 payload offset (where the executable ends), u64 directory offset,
//   u32 block count, u32 format (1), the magic "KVXBLOKS".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_io.h"

namespace korvex {

inline constexpr std::string_view kPatchBlock = "Patch";
inline constexpr std::string_view kPatchParamsBlock = "PatchParams";
inline constexpr std::string_view kPatchVerifierBlock = "PatchVerifier";
inline constexpr std::string_view kVersionInfoBlock = "VersionInfo";

// The errors for an absent block, as the console shows them: one for an executable that carries
// no payload at all, one naming the block when there is a payload without it.
inline constexpr std::string_view kNoPayloadMessage =
    "Цей файл програми не містить вбудованого патчу.";
std::string MissingBlockMessage(std::string_view name);

struct PayloadBlock {
  std::string name;
  uint64_t offset = 0;  // from the start of the file
  uint64_t size = 0;
};

// Read side. Throws Error when the file cannot be read, its trailer is damaged, or an executable
// holds bytes after its own image without a trailer (an installer cut short).
class Payload {
 public:
  static Payload OfFile(const std::string& path);
  // The running executable (/proc/self/exe).
  static Payload OfSelf();

  const std::string& Path() const { return path_; }
  bool Empty() const { return blocks_.empty(); }
  bool Has(std::string_view name) const;
  const std::vector<PayloadBlock>& Blocks() const { return blocks_; }
  // Size of the file without its payload: where the executable itself ends.
  uint64_t ExecutableSize() const { return executable_size_; }

  // The bytes of a block. Throws Error when it is absent (kNoPayloadMessage or
  // MissingBlockMessage) or cannot be read.
  std::string Read(std::string_view name) const;
  // Writes a block to `file`, creating or replacing it, streaming (blocks may be large). The file
  // is written under a temporary name and renamed into place, mode 0600 unless told otherwise:
  // blocks hold the parameters with their passwords. A Temporary copy is not flushed to disk.
  // `after_chunk` is AppendFrom's: should it raise, the file is left as it was.
  void ExtractTo(std::string_view name, const std::string& file, FileSync sync = FileSync::Durable,
                 mode_t mode = 0600, const std::function<void()>& after_chunk = {}) const;

 private:
  static Payload Open(const std::string& path, const std::string& shown_name);
  const PayloadBlock& Find(std::string_view name) const;

  std::string path_;
  std::string shown_name_;  // the path named in messages
  uint64_t executable_size_ = 0;
  std::vector<PayloadBlock> blocks_;
};

// Write side, used by korvex-pack: copies `base` without any payload it may carry to `output`
// (mode 0755) and appends the blocks, each given as name and source file. The output is written
// under a temporary name and renamed into place, so a failure leaves no half installer. Block names
// must be non-empty and distinct without regard to case.
struct PayloadSource {
  std::string name;
  std::string file;
};
void WriteInstaller(const std::string& base, const std::string& output,
                    const std::vector<PayloadSource>& blocks);

// Writes the block of the running executable to `file`, creating or replacing it.
void ExtractResource(std::string_view name, const std::string& file,
                     FileSync sync = FileSync::Durable, mode_t mode = 0600,
                     const std::function<void()>& after_chunk = {});

}  // namespace korvex
