// The pre-flight check of a file that is about to be written; asks and reports through the
// message dialogs.
#pragma once

#include <string>

namespace korvex {

// True when `path` can be written: the file system has free space, a missing folder was created
// with the user's consent, an existing file may be replaced with the user's consent, and a test
// file could be created there. Each refusal is reported to the user.
bool CheckTargetFile(const std::string& path);

}  // namespace korvex
