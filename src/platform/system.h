// Sizes, free space, folders, names and clock texts.
#pragma once

#include <cstdint>
#include <string>

namespace korvex {

// 0 for 0, otherwise (n + 4095) >> 10: every non-zero size gains up to four units.
uint32_t SizeKB(uint32_t n);
uint32_t SizeMB(uint32_t n);
// Bytes available to this user on the file system that holds `path`, shifted right by `shift`;
// 0 for an empty path or a failed query.
uint64_t FreeSpaceOf(const std::string& path, int shift);
// Size of an existing file; 0 when it does not exist.
uint32_t FileSizeOf(const std::string& path);
// The mount point of the file system that holds `path` (the Linux meaning of "its drive").
std::string MountPointOf(const std::string& path);

// $TEMP, else $TMPDIR, else /tmp; with exactly one trailing "/" when asked, none otherwise.
std::string GetTempFolder(bool with_separator);
std::string GetLocalComputerName();
// A random version-4 UUID in braced upper-case form: {8-4-4-4-12}, 38 characters.
std::string NewGuid();

// Whether standard input is a terminal (a person who can press Enter), not a file or a pipe.
bool InputIsTerminal();

// Path of the running executable and its folder (with trailing "/").
std::string ExecutablePath();
std::string ExecutableFolder();

// The clock as the Windows program printed it with Ukrainian settings: short date "dd.mm.yyyy",
// long time "hh:mm:ss" (24-hour).
std::string ShortDateText();
std::string LongTimeText();

// With TZ unset glibc cannot tell that the system's time zone has not changed, so it reads
// /etc/localtime again on every conversion, and libzip converts each entry's time when it opens an
// archive: a patch of 10,000 items took 31 ms to open instead of 7. Naming the system's zone file,
// which is what an unset TZ means, lets glibc read it once. A TZ that is set is kept.
void PinSystemTimeZone();

}  // namespace korvex
