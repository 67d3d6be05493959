// Version texts ("1.0.0.5") and the program's own version information.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace korvex {

// Negative when `a` is older than `b`, 0 when equal, positive when newer. Parts are compared as
// numbers from the left while both texts hold a "."; a non-numeric part before a "." counts as 0;
// the last compared part must be a whole number (ConversionError otherwise). Parts beyond the
// shorter version are not compared, so "1.2.3" equals "1.2".
int CompareVersions(std::string_view a, std::string_view b);
// The n-th (from 1) point-separated part as a whole number; ConversionError when it is none.
int GetVersionPart(std::string_view version, int n);

struct TFileVersionInfo {
  int32_t Major = 0;
  int32_t Minor = 0;
  int32_t Release = 0;
  int32_t Build = 0;
  std::string FileVersion;
  int32_t Reserved = 0;  // left zero by the reader
  std::string ProductName;
  std::string CompanyName;
  std::string FileDescription;
};

// The text of the "VersionInfo" payload block: "Name=value" lines (UTF-8) for CompanyName,
// ProductName, FileDescription and FileVersion. Written by korvex-pack, read back below.
std::string FormatVersionInfoBlock(const TFileVersionInfo& info);
// Fills `info` from a block text; false when FileVersion is missing.
bool ParseVersionInfoBlock(std::string_view block, TFileVersionInfo& info);

// Reads the "VersionInfo" block of the running executable; false when it carries none, and also
// when its payload or the block is damaged.
bool ReadFileVersionInfo(TFileVersionInfo& info);
// The same for any executable file.
bool ReadFileVersionInfo(const std::string& executable, TFileVersionInfo& info);

}  // namespace korvex
