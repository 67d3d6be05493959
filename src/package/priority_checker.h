// What the archive parser asks the patch algorithm while it lists version folders.
#pragma once

#include <string>

namespace korvex {

class IPriorityChecker {
 public:
  virtual ~IPriorityChecker() = default;
  // The priority of a version folder's group (upper-case name); lower runs first. May raise when
  // the description gives the group none.
  virtual int GetPriority(const std::string& group) = 0;
  // How many leading path components make up the version folder.
  virtual int GetLevel() = 0;
  // Whether a file name is the name of a built-in service script.
  virtual bool IsServiceScript(const std::string& file_name) = 0;
  // The installed version, never empty.
  virtual std::string GetInstalledVersion() = 0;
};

}  // namespace korvex
