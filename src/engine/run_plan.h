// What a run of the patch would do, as the algorithm lists it without running anything: the
// version folders in run order, each with its groups in priority order and each group's items in
// run order, the folders left out because they are installed, and the service scripts that would
// follow.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace korvex {

struct TPlanItem {
  std::string name;  // folder and file, as the progress names it ("UPD1.0.0.5\010_customer.sql")
  std::string kind;  // the executor's kind: SCRIPT, DLL, BFB or RBZ
  uint64_t size = 0;
  size_t index = 0;  // the archive entry
};

struct TPlanGroup {
  std::string name;
  int priority = 0;
  std::vector<TPlanItem> items;
};

struct TPlanFolder {
  std::string name;
  std::string version;
  std::vector<TPlanGroup> groups;
};

struct TRunPlan {
  std::vector<TPlanFolder> folders;
  std::vector<std::string> installed_folders;
  std::vector<std::string> service_scripts;
};

}  // namespace korvex
