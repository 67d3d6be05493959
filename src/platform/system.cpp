/*
 * Asks the operating system for sizes, free space, mount points, host name, random GUIDs, the
 * executable's place and clock texts. Free space and mount point share a helper that climbs to an
 * existing folder, so they also answer for files not yet made. Failed lookups come back as zero or
 * empty text, while a GUID without random data throws.
 */
#include "platform/system.h"

#include <stdlib.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <filesystem>

#include "platform/errors.h"

namespace korvex {
namespace {

namespace fs = std::filesystem;

// The path itself when it exists, else its nearest existing parent: a file about to be made lives
// on the file system of the folder that will hold it.
fs::path NearestExisting(const std::string& path) {
  std::error_code error;
  fs::path current = fs::absolute(path, error).lexically_normal();
  // With only /opt present, /opt/new/file climbs twice and stops at /opt; the root has no relative
  // part, so the loop ends there at the latest.
  while (!fs::exists(current, error) && current.has_relative_path())
    current = current.parent_path();
  // Links are resolved so that a caller's parent_path steps go through real folders; on an error
  // the result is empty, which both callers test.
  return fs::canonical(current, error);
}

std::string ClockText(const char* format) {
  time_t now = time(nullptr);
  tm local;
  localtime_r(&now, &local);
  char text[32];
  strftime(text, sizeof text, format, &local);
  return text;
}

}  // namespace

uint32_t SizeKB(uint32_t n) {
  // Widened so the largest sizes do not wrap around to a handful of kilobytes.
  return n == 0 ? 0 : static_cast<uint32_t>((uint64_t{n} + 4095) >> 10);
}

uint32_t SizeMB(uint32_t n) {
  return SizeKB(SizeKB(n));
}

uint64_t FreeSpaceOf(const std::string& path, int shift) {
  // Shifting a 64-bit number by 64 or more is undefined; a shift of 10 answers in KB, 20 in MB.
  Check(shift >= 0 && shift < 64);
  if (path.empty())
    return 0;
  struct statvfs info;
  fs::path existing = NearestExisting(path);
  if (existing.empty() || statvfs(existing.c_str(), &info) != 0)
    return 0;
  // f_bavail leaves out blocks reserved for root and counts in units of f_frsize.
  return (uint64_t{info.f_bavail} * info.f_frsize) >> shift;
}

uint32_t FileSizeOf(const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
    return 0;
  // The answer is 32 bits wide; a larger file reports the largest size rather than a wrapped one.
  return static_cast<uint32_t>(std::min<uint64_t>(static_cast<uint64_t>(info.st_size), UINT32_MAX));
}

std::string MountPointOf(const std::string& path) {
  if (path.empty())
    return {};
  fs::path current = NearestExisting(path);
  struct stat here;
  if (current.empty() || stat(current.c_str(), &here) != 0)
    return {};
  // Climbs while the parent is on the same device; the last folder before st_dev changes is the
  // mount point.
  while (current.has_relative_path()) {
    struct stat above;
    fs::path parent = current.parent_path();
    if (stat(parent.c_str(), &above) != 0 || above.st_dev != here.st_dev)
      break;
    current = parent;
  }
  return current.string();
}

std::string GetTempFolder(bool with_separator) {
  std::string folder = "/tmp";
  for (const char* name : {"TEMP", "TMPDIR"}) {
    const char* value = getenv(name);
    if (value != nullptr && *value != '\0') {
      folder = value;
      break;
    }
  }
  while (!folder.empty() && folder.back() == '/')
    folder.pop_back();
  return with_separator ? folder + "/" : folder;
}

std::string GetLocalComputerName() {
  char name[256] = {};
  // The last byte stays zero, since a truncated name may come without a terminator.
  if (gethostname(name, sizeof name - 1) != 0)
    return {};
  return name;
}

std::string NewGuid() {
  unsigned char bytes[16];
  size_t filled = 0;
  while (filled < sizeof bytes) {
    ssize_t got = getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0)
      throw Error("Неможливо отримати випадкові дані для GUID.");
    filled += static_cast<size_t>(got);
  }
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  std::string text = "{";
  for (size_t i = 0; i < sizeof bytes; ++i) {
    // Hyphens before these bytes give groups of 8-4-4-4-12 digits.
    if (i == 4 || i == 6 || i == 8 || i == 10)
      text += '-';
    char digits[3];
    snprintf(digits, sizeof digits, "%02X", bytes[i]);
    text += digits;
  }
  return text + "}";
}

std::string ExecutablePath() {
  std::error_code error;
  return fs::read_symlink("/proc/self/exe", error).string();
}

bool InputIsTerminal() {
  return isatty(STDIN_FILENO) == 1;
}

std::string ExecutableFolder() {
  return fs::path(ExecutablePath()).parent_path().string() + "/";
}

std::string ShortDateText() {
  return ClockText("%d.%m.%Y");
}

std::string LongTimeText() {
  return ClockText("%H:%M:%S");
}

void PinSystemTimeZone() {
  // The final 0 keeps a TZ that is already set. Call this before other threads start, as setenv
  // can race with their reads of the environment.
  setenv("TZ", ":/etc/localtime", 0);
}

}  // namespace korvex
