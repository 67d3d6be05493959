// The payload of a patch installer: named data blocks appended to the executable file, followed by
// a directory and a trailer (magic and offsets), so a plain copy of `korvex` with blocks appended is
// a complete installer. Names are looked up without regard to letter case. An executable without a
// payload is valid: it simply holds no blocks.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korvex {

inline constexpr std::string_view kPatchBlock = "Patch";
inline constexpr std::string_view kPatchParamsBlock = "PatchParams";
inline constexpr std::string_view kPatchVerifierBlock = "PatchVerifier";
inline constexpr std::string_view kVersionInfoBlock = "VersionInfo";

struct PayloadBlock {
  std::string name;
  uint64_t offset = 0;  // from the start of the file
  uint64_t size = 0;
};

// Read side. Throws Error when the file cannot be read or its trailer is damaged.
class Payload {
 public:
  static Payload OfFile(const std::string& path);
  // The running executable (/proc/self/exe).
  static Payload OfSelf();

  bool Empty() const { return blocks_.empty(); }
  bool Has(std::string_view name) const;
  const std::vector<PayloadBlock>& Blocks() const { return blocks_; }
  // Size of the file without its payload: where the executable itself ends.
  uint64_t ExecutableSize() const { return executable_size_; }

  // The bytes of a block. Throws Error naming the block when it is absent.
  std::string Read(std::string_view name) const;
  // Writes a block to `file`, creating or replacing it, streaming (blocks may be large).
  void ExtractTo(std::string_view name, const std::string& file) const;

 private:
  const PayloadBlock& Find(std::string_view name) const;

  std::string path_;
  uint64_t executable_size_ = 0;
  std::vector<PayloadBlock> blocks_;
};

// Write side, used by korvex-pack: copies `base` without any payload it may carry to `output`
// (executable bits set) and appends the blocks, each given as name and source file. The output is
// written under a temporary name and renamed into place, so a failure leaves no half installer.
struct PayloadSource {
  std::string name;
  std::string file;
};
void WriteInstaller(const std::string& base, const std::string& output,
                    const std::vector<PayloadSource>& blocks);

// Writes the block of the running executable to `file` (the spec-level `ExtractResource`).
void ExtractResource(std::string_view name, const std::string& file);

}  // namespace korvex
