/*
 * Turns an engine name, compared without regard to letter case, into a new session of that
 * backend, and raises an Error quoting the name when neither matches.
 */
#include "db/engines.h"

#include "db/oracle/oracle_session.h"
#include "db/postgres/postgres_session.h"
#include "platform/text.h"

namespace korvex::db {

std::unique_ptr<Session> CreateSession(std::string_view engine) {
  if (SameText(engine, kPostgresEngine))
    return CreatePostgresSession();
  if (SameText(engine, kOracleEngine))
    return CreateOracleSession();
  throw Error("Невідомий рушій бази даних \"" + std::string(engine) +
              "\" у параметрі патча DatabaseEngine: очікується \"postgresql\" або \"oracle\".");
}

}  // namespace korvex::db
