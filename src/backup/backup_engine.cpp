/*
 * Picks the backup implementation for a database engine by name and checks a server version's
 * major number against a list the caller supplies.
 */
#include "backup/backup_engine.h"

#include <algorithm>

#include "backup/oracle/oracle_backup_engine.h"
#include "backup/postgres/postgres_backup_engine.h"
#include "db/engines.h"
#include "platform/errors.h"
#include "platform/text.h"

namespace korvex {

bool IsSupportedMajor(const std::string& version, std::initializer_list<int> majors) {
  long long major = -1;
  try {
    // Only the text before the first dot is parsed, so "16.3" gives 16; without a dot, find
    // returns npos and the whole string is parsed.
    major = ParseInteger(version.substr(0, version.find('.')));
  } catch (const ConversionError&) {
    return false;
  }
  return std::find(majors.begin(), majors.end(), major) != majors.end();
}

// The registry key reaches only the PostgreSQL engine; an unmatched name throws, so callers need
// no null check.
std::unique_ptr<BackupEngine> CreateBackupEngine(std::string_view engine,
                                                 const std::string& server_registry_key) {
  if (SameText(engine, db::kPostgresEngine))
    return std::make_unique<PostgresBackupEngine>(server_registry_key);
  if (SameText(engine, db::kOracleEngine))
    return std::make_unique<OracleBackupEngine>();
  throw Error("Резервне копіювання бази даних " + std::string(engine) +
              " не підтримується цією збіркою");
}

}  // namespace korvex
