/*
 * Turns a patch's unpacked size into whole megabytes and words the refusal when the drive lacks
 * them.
 */
#include "update/modification_space.h"

namespace korvex {

uint64_t RoundUpSizeStep(uint64_t n) {
  return n == 0 ? 0 : (n + 4095) / 1024;
}

uint64_t NeededMegabytes(uint64_t bytes) {
  // One byte gives 4096 / 1024 = 4, then 4099 / 1024 = 4, so even that patch needs 5 MB available.
  return RoundUpSizeStep(RoundUpSizeStep(bytes));
}

std::optional<std::string> FreeSpaceRefusal(const std::string& drive, uint64_t bytes,
                                            uint64_t available_mb) {
  uint64_t needed = NeededMegabytes(bytes);
  if (needed < available_mb)
    return std::nullopt;
  return "Не вистачає місця на диску " + drive +
         " для розпакування файлiв модифiкацiї\r\nНеобхідно: " + std::to_string(needed) +
         " Mb\r\nДоступно: " + std::to_string(available_mb) + " Mb";
}

}  // namespace korvex
