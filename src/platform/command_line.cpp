/*
 * Keeps one process-wide list that each setter replaces whole and the readers consult; until a
 * setter runs, they see no parameters.
 */
#include "platform/command_line.h"

namespace korvex {
namespace {

std::vector<std::string>& Arguments() {
  static std::vector<std::string> arguments;
  return arguments;
}

}  // namespace

void SetCommandLine(int argc, const char* const* argv) {
  SetCommandLine(std::vector<std::string>(argv, argv + argc));
}

void SetCommandLine(std::vector<std::string> arguments) {
  Arguments() = std::move(arguments);
}

std::string ParamStr(size_t index) {
  return index < Arguments().size() ? Arguments()[index] : std::string();
}

// The empty case is answered apart because 0 - 1 in size_t would wrap to a huge count.
size_t ParamCount() {
  return Arguments().empty() ? 0 : Arguments().size() - 1;
}

bool IsSwitch(size_t index, std::string_view name) {
  std::string parameter = ParamStr(index);
  return !parameter.empty() && (parameter[0] == '-' || parameter[0] == '/') &&
         std::string_view(parameter).substr(1) == name;
}

}  // namespace korvex
