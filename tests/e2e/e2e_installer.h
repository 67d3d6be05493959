// End-to-end support: a product database on the test cluster at a chosen version, patch installers
// packed by the built korvex-pack from the fixture folders under tests/fixtures/patches, and runs
// of an installer as a user starts it: stdin from /dev/null, the C locale, libpq's PGHOST, PGPORT
// and PGDATABASE pointing at the database, and a registry file (KORVEX_REGISTRY) whose SERVER key
// names the server's folder.
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../support/pg_test.h"
#include "../support/program_run.h"
#include "../support/temp_folder.h"

namespace korvex::test {

// The exit status of a run that failed or was refused: the exit code -1.
constexpr int kFailedStatus = 255;

// The texts of the progress lines ("10:15:30>> UPD1.0.0.5") of a run's output, in order.
std::vector<std::string> ProgressTexts(const std::string& output);

// Whether `condition` came true within a minute, looked at every 50 ms.
bool WaitFor(const std::function<bool()>& condition);
// Whether the process has ended (a zombie waiting to be reaped, or gone) within `seconds`.
bool EndsWithin(pid_t pid, int seconds);

// A database server that takes a logon's connection and never answers it: PGHOST and PGPORT of an
// installer that is to wait in its logon.
class SilentServer {
 public:
  explicit SilentServer(const std::string& folder);
  ~SilentServer();
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;

  std::map<std::string, std::string> Environment() const;
  // Whether an installer connected within a minute; its connection is held until the end.
  bool TakeLogon();

 private:
  std::string folder_;
  int listener_ = -1;
  int logon_ = -1;
};

class ProductSetup {
 public:
  // A database with the product's settings table, its role not connected, at `version`
  // (PROGRAM_VERSION_ORVA); with `report_tables`, also the product's report tables and package.
  explicit ProductSetup(const std::string& version, bool report_tables = false,
                        const PgCluster& cluster = SharedCluster());

  TestDatabase& Database() { return database_; }
  const TempFolder& Folder() const { return folder_; }
  // The settings value, or nothing when the row is missing.
  std::optional<std::string> Setting(const std::string& setting_id);
  // Whether a table of that name exists in the database.
  bool HasTable(const std::string& table);

  // Stages the fixture folder of tests/fixtures/patches (the role in place of @TARGET_USER@; each
  // folder named "*.rbz" zipped into the report archive of that name, "/" separating its folders),
  // writes the parameters and packs an installer; answers its path. With a `verifier` library the
  // installer carries it and its parameters ask for verification. An empty `engine` leaves
  // DatabaseEngine out of the parameters (the default engine, Oracle).
  std::string BuildInstaller(const std::string& fixture, const std::string& verifier = {},
                             const std::string& engine = "postgresql");
  // The same from a patch folder anywhere (one a benchmark writes).
  std::string BuildInstallerFrom(const std::string& folder, const std::string& verifier = {},
                                 const std::string& engine = "postgresql");
  // Installers built from now on are packed by the korvex-pack and korvex of `build` (another
  // build's folder, one a benchmark compares with), not by this build's.
  void PackWith(const std::string& build);
  // What the runs left in their temporary folder (TEMP): their work folders must be gone.
  std::vector<std::string> TemporaryLeftovers() const;
  // That folder, where a run's work folder lies while it lasts.
  const std::string& TemporaryFolder() const { return temporary_; }
  // Runs `installer` with the arguments as a user would, TEMP pointing at a folder of its own.
  ProgramResult Run(const std::string& installer, const std::vector<std::string>& arguments,
                    std::map<std::string, std::string> environment = {});
  // The same run, started for the test to act on while it lasts.
  std::unique_ptr<StartedProgram> Start(const std::string& installer,
                                        const std::vector<std::string>& arguments,
                                        std::map<std::string, std::string> environment = {});

 private:
  TempFolder folder_;
  TestDatabase database_;
  std::string registry_;
  std::string temporary_;
  std::string pack_;  // the korvex-pack and korvex that pack installers
  std::string base_;
  int installers_ = 0;
};

// The korvex-pack command that packs the staged `patch` with `params` onto `base` into `installer`,
// with the update handler `verifier` when one is named.
std::vector<std::string> PackCommand(const std::string& pack, const std::string& patch,
                                     const std::string& params, const std::string& installer,
                                     const std::string& base, const std::string& verifier);

// Entry names of a ZIP archive with the 14 digits of their moment stripped ("UPD1.0.0.5.txt");
// an entry without them fails the test.
std::vector<std::string> RunLogEntries(const std::string& archive);
// The text of the run log entry saved under `name`, decoded from Windows-1251.
std::string RunLogEntry(const std::string& archive, const std::string& name);

}  // namespace korvex::test
