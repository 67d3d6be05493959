// Whether the server's file system has room to unpack a patch. The need is the archive's
// uncompressed size rounded up twice by the installer's size step (0 stays 0, any other n becomes
// (n + 4095) div 1024), bytes to kilobytes to megabytes, so it exceeds the exact size by up to
// about 4 MB; the sum is taken in 64 bits, so patches over 4 GB are measured whole. Equal need and
// room count as too little.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace korvex {

// 0 for 0, otherwise (n + 4095) div 1024.
uint64_t RoundUpSizeStep(uint64_t n);
// Megabytes needed for `bytes` unpacked: the step applied twice.
uint64_t NeededMegabytes(uint64_t bytes);
// The refusal message when the patch's `bytes` do not fit the `available_mb` of `drive`;
// nothing when they fit.
std::optional<std::string> FreeSpaceRefusal(const std::string& drive, uint64_t bytes,
                                            uint64_t available_mb);

}  // namespace korvex
