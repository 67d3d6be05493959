#include "app/commands.h"

namespace korvex {

// The unattended run needs the update flow, which this build does not have yet. The exit code is
// the run's failure code, so a script calling the command never takes this for an installed patch.
void TCMDPatchExecute::Execute() {
  WriteConsoleLine("Виконання апдейту без вікна ще недоступне в цій збірці.");
  SetExitCode(-1);
}

}  // namespace korvex
