// The program's start-up: the command line is kept, the main data module made, a console command
// run when the first parameter names one, otherwise the window mode begins with the check of the
// server installation. Answers the process's exit status; an error escaping a command or the
// start-up is shown as an error message and ends with status 1.
#pragma once

namespace korvex {

int RunProgram(int argc, const char* const* argv);

}  // namespace korvex
