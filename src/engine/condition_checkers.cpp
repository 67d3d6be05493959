/*
 * Decides whether a patch may go in by comparing version texts held by the runner and, for a
 * module, the main program's version from the dictionary settings. The module check joins both
 * tests with &&, so a refused main program skips the range test and leaves just one message.
 */
#include "engine/condition_checkers.h"

#include <algorithm>
#include <string>
#include <vector>

#include "db/main_data_module.h"
#include "engine/runner_path.h"
#include "platform/errors.h"
#include "platform/text.h"
#include "platform/versions.h"

namespace korvex {
namespace {

// Called from the initializer list, so a null pointer is refused before the Runner reference is
// bound to it.
TcRunnerPath& Checked(TcRunnerPath* runner) {
  Check(runner != nullptr);
  return *runner;
}

}  // namespace

TBaseVerConditionChecker::TBaseVerConditionChecker(TcRunnerPath* runner)
    : Runner(Checked(runner)) {}

bool TBaseVerConditionChecker::IsInRange() {
  // Stays true when the installed version is below RangeBegin. For a range 1.2 - 1.5, 1.2 passes
  // and 1.5 is refused.
  bool out_of_range = true;
  if (CompareVersions(Runner.InstalledVersion, Runner.RangeBegin) >= 0) {
    out_of_range = CompareVersions(Runner.InstalledVersion, Runner.RangeEnd) >= 0;
  }
  if (out_of_range) {
    Runner.ConditionMessages.push_back("Поточна версія \"" + Runner.InstalledVersion +
                                       "\" продукту не потрапляє \r\nв діапазон модифікації \"" +
                                       Runner.RangeBegin + " - " + Runner.RangeEnd + "\"");
  }
  return !out_of_range;
}

bool TExtModuleConditionChecker::IsMainModuleCompatible() {
  const std::string main_version =
      db::dmMain().ReadDictSetting("PROGRAM_VERSION_" + Runner.ProgramName);
  // An empty list has no entries (not one empty entry), so a module that names no main-program
  // version does not pass when the main program is missing too.
  const std::vector<std::string> versions = Split(Runner.MainModuleVersions, ',');
  // Entries are compared as text, not by CompareVersions: a listed "2.1" does not admit "2.1.0".
  if (std::any_of(versions.begin(), versions.end(),
                  [&](const std::string& version) { return SameText(version, main_version); })) {
    return true;
  }
  Runner.ConditionMessages.push_back("Поточна версія (" + main_version +
                                     ") головного програмного модуля є несумісною.\r\nМодуль "
                                     "потребує версій " +
                                     Runner.MainModuleVersions);
  return false;
}

}  // namespace korvex
