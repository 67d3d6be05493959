/*
 * Answers key and value lookups from an INI file loaded once in the constructor, so later edits to
 * the file on disk go unnoticed.
 */
#include "platform/registry.h"

#include <stdlib.h>
#include <unistd.h>

#include "platform/errors.h"

namespace korvex {

std::string Registry::DefaultPath() {
  const char* path = getenv("KORVEX_REGISTRY");
  return path != nullptr && *path != '\0' ? path : "/etc/lumera/registry.ini";
}

Registry::Registry(std::string path) : path_(std::move(path)) {
  // No file means nothing is installed: the callers then report the missing key.
  try {
    ini_ = IniFile::Load(path_);
  } catch (const Error&) {
    ini_ = IniFile();
  }
}

bool Registry::KeyExists(std::string_view key) const {
  return ini_.HasSection(key);
}

bool Registry::OpenKeyReadWrite(std::string_view key) const {
  // The key is sought in the loaded copy, while access asks the file system afresh, judging by the
  // real user ID.
  return KeyExists(key) && access(path_.c_str(), R_OK | W_OK) == 0;
}

std::optional<std::string> Registry::ReadString(std::string_view key,
                                                std::string_view value) const {
  return ini_.Value(key, value);
}

}  // namespace korvex
