// A small patch as a vendor has it before packing: a patch folder and a UTF-8 parameter file, and
// korvex-pack run over them.
#pragma once

#include <string>
#include <vector>

#include "../../support/program_run.h"
#include "../../support/temp_folder.h"

namespace korvex::test {

inline constexpr const char* kPackagePassword = "Q7W1E5R9T3Y6U2I8O4P0A5S1D7F3G9";

struct PatchSources {
  std::string folder;
  std::string params;
  // Entry names the packed folder must hold.
  std::vector<std::string> entries;
};

PatchSources WritePatchSources(const TempFolder& temp);
// korvex-pack with these arguments.
ProgramResult RunPack(const std::vector<std::string>& args);
// Entry names as `unzip -l` lists them.
std::vector<std::string> ListedEntries(const std::string& archive);

}  // namespace korvex::test
