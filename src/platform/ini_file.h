// Reading INI files by the Windows rules the installer's files follow: section and key names
// without regard to letter case, blanks around "=" dropped, one pair of enclosing single or double
// quotes removed, ";" comment lines, values cut at 2047 characters. The first occurrence of a
// section or key wins. The reader takes text already in UTF-8; callers convert Windows-1251 files
// first (see LoadCp1251).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvex {

inline constexpr size_t kIniValueLimit = 2047;

class IniFile {
 public:
  IniFile() = default;
  static IniFile Parse(std::string_view text);
  // Reads a UTF-8 file; throws Error when it cannot be read.
  static IniFile Load(const std::string& path);
  // Reads a Windows-1251 file.
  static IniFile LoadCp1251(const std::string& path);

  bool HasSection(std::string_view section) const;
  bool HasKey(std::string_view section, std::string_view key) const;
  std::optional<std::string> Value(std::string_view section, std::string_view key) const;
  std::string ReadString(std::string_view section, std::string_view key,
                         std::string_view fallback = {}) const;
  // Integer as Windows reads it (decimal, or hexadecimal with "0x"); the fallback when missing or
  // not a number.
  long long ReadInteger(std::string_view section, std::string_view key, long long fallback) const;
  // 0 is false, any other number true; the fallback when missing or not a number.
  bool ReadBool(std::string_view section, std::string_view key, bool fallback) const;
  double ReadFloat(std::string_view section, std::string_view key, double fallback) const;
  std::vector<std::string> Sections() const;
  std::vector<std::string> Keys(std::string_view section) const;

 private:
  struct Entry {
    std::string key;
    std::string value;
  };
  struct Section {
    std::string name;
    std::vector<Entry> entries;
  };
  const Section* FindSection(std::string_view name) const;

  std::vector<Section> sections_;
};

}  // namespace korvex
