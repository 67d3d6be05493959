// The process's command line, kept once at start so every layer can read its parameters the way
// the Windows program did (ParamStr: index 0 is the program, 1 the first parameter).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace korvex {

void SetCommandLine(int argc, const char* const* argv);
void SetCommandLine(std::vector<std::string> arguments);
// The parameter at `index`, empty when there is none.
std::string ParamStr(size_t index);
size_t ParamCount();  // number of parameters after the program name

// True when the parameter at `index` starts with "-" or "/" and the rest equals `name` exactly,
// letter case included.
bool IsSwitch(size_t index, std::string_view name);

}  // namespace korvex
