// Packing a patch folder into the archive format the runner reads: every file and folder of the
// folder as an entry named relative to it ("/" separators, folders as "name/" entries), deflated
// unless its data is compressed already (ZIP, gzip, bzip2, xz or zstd data is stored), each file
// entry encrypted with traditional PKWARE encryption under the given password. Shared by
// korvex-pack and the tests, so both make the very archives an installer carries.
#pragma once

#include <string>

namespace korvex {

// Writes `zip_path` (replacing it only when the whole archive is written) from `folder`. Entries in
// a stable order: the top-level files first, so the description precedes every item that shares
// its extension, then the rest sorted by path (a folder before its contents). Throws Error with a
// clear message for a missing folder, a pipe or device, or a file that cannot be read or written.
void PackPatchFolder(const std::string& folder, const std::string& zip_path,
                     const std::string& password);

}  // namespace korvex
