// What korvex-pack checks in a patch archive before it makes an installer of it: the faults that
// would make every installation fail, refuse or do nothing, found the way the installer reads the
// archive (the description is its first ".ini" entry, the version folders its top-level folders).
// Each finding names the key, file or folder it is about.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace korvex {

class ZipReader;

struct PatchFindings {
  std::vector<std::string> errors;    // the installer would refuse or fail: nothing is packed
  std::vector<std::string> warnings;  // packed; the vendor should know
};

// `zip` must be open with the archive's password.
PatchFindings CheckPatchArchive(const ZipReader& zip);

// The parameter DatabaseEngine of the "Form" section: a name no engine has is an error; a missing
// one is a warning, since the installer then takes Oracle, which a PostgreSQL vendor rarely means.
void CheckDatabaseEngine(const std::optional<std::string>& engine, PatchFindings& findings);

}  // namespace korvex
