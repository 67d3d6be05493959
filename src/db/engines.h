// The database engines this build can talk to, chosen by the patch parameter DatabaseEngine.
#pragma once

#include <memory>
#include <string_view>

#include "db/session.h"

namespace korvex::db {

inline constexpr std::string_view kPostgresEngine = "postgresql";
inline constexpr std::string_view kOracleEngine = "oracle";

// A new disconnected session of the named engine (letter case ignored). Throws Error with a clear
// message for a name it does not know, and for Oracle when no usable Oracle client library loads
// (oracle/oci_library.h).
std::unique_ptr<Session> CreateSession(std::string_view engine);

}  // namespace korvex::db
