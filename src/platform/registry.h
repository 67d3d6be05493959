// The registry of the Windows program, kept on Linux as an INI file whose section names are key
// paths ("[SOFTWARE\Lumera\InstalledComponents\SERVER]") and whose entries are the values. The file
// is /etc/lumera/registry.ini unless the environment variable KORVEX_REGISTRY names another.
// Key paths compare without regard to letter case, as in the Windows registry.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/ini_file.h"

namespace korvex {

class Registry {
 public:
  static std::string DefaultPath();
  // Reads the file; a missing or unreadable file is an empty registry.
  explicit Registry(std::string path = DefaultPath());

  const std::string& Path() const { return path_; }
  bool KeyExists(std::string_view key) const;
  // "Open for reading and writing": the key exists and the file is readable and writable by this
  // process.
  bool OpenKeyReadWrite(std::string_view key) const;
  std::optional<std::string> ReadString(std::string_view key, std::string_view value) const;

 private:
  std::string path_;
  IniFile ini_;
};

}  // namespace korvex
