#include "db/engines.h"

#include "db/postgres/postgres_session.h"
#include "platform/text.h"

namespace korvex::db {

std::unique_ptr<Session> CreateSession(std::string_view engine) {
  if (SameText(engine, kPostgresEngine))
    return CreatePostgresSession();
  if (SameText(engine, kOracleEngine)) {
    throw Error(
        "This build reaches PostgreSQL servers only (for now): the Oracle client backend is not "
        "part of it. Set DatabaseEngine=postgresql in the patch parameters (section \"Form\") for "
        "a PostgreSQL product database.");
  }
  throw Error("Unknown database engine \"" + std::string(engine) +
              "\" in the patch parameter DatabaseEngine: expected \"postgresql\" or \"oracle\".");
}

}  // namespace korvex::db
