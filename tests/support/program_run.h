// Running the built programs as a user would: stdin from /dev/null, LC_ALL=C, with the output and
// the exit status collected for the test to compare.
#pragma once

#include <sys/types.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace korvex::test {

struct ProgramResult {
  int status = -1;  // exit status; 128 + signal number when killed by a signal
  std::string out;
  std::string err;
};

// Runs argv[0] (searched on PATH when it has no "/"). `environment` entries are set on top of the
// test's own environment (without the user's libpq logon settings); an empty value removes the
// variable.
ProgramResult RunProgram(const std::vector<std::string>& argv,
                         const std::map<std::string, std::string>& environment = {});

class TempFolder;

// A program started as RunProgram starts it, for a test that acts while it runs (sends it a
// signal). The destructor kills and reaps a program nobody waited for.
class StartedProgram {
 public:
  StartedProgram(const std::vector<std::string>& argv,
                 const std::map<std::string, std::string>& environment = {});
  ~StartedProgram();
  StartedProgram(const StartedProgram&) = delete;
  StartedProgram& operator=(const StartedProgram&) = delete;

  pid_t Pid() const { return pid_; }
  // Waits for the end and answers the status and the output.
  ProgramResult Wait();

 private:
  std::unique_ptr<TempFolder> capture_;
  pid_t pid_ = -1;
};

std::vector<std::string> Lines(const std::string& text);

// What the console shows of a text in the C locale: Ukrainian І and і become Latin I and i, and a
// CR LF becomes the console's line break.
std::string ConsoleForm(std::string text);
std::vector<std::string> ConsoleForm(const std::vector<std::string>& lines);

}  // namespace korvex::test
