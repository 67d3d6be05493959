// The database engines this build can talk to, chosen by the patch parameter DatabaseEngine.
#pragma once

#include <memory>
#include <string_view>

#include "db/session.h"

namespace korvex::db {

inline constexpr std::string_view kPostgresEngine = "postgresql";
inline constexpr std::string_view kOracleEngine = "oracle";

// A new disconnected session of the named engine (letter case ignored). Throws Error with a clear
// message for an engine this build cannot reach (Oracle until its client backend lands) or a name
// it does not know.
std::unique_ptr<Session> CreateSession(std::string_view engine);

}  // namespace korvex::db
