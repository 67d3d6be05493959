/*
 * Starts a child program with its output sent to files in a private folder, and reads those files
 * back once the child has ended. RunProgram does both in one step; a StartedProgram keeps the
 * process id and the folder in between. Lines and ConsoleForm prepare texts for comparison.
 */
#include "program_run.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "platform/text.h"
#include "temp_folder.h"

extern char** environ;

namespace korvex::test {

namespace {

// The order decides which value wins: inherited variables first, then the removals and LC_ALL, the
// overrides last. So a test can still pass a PGPASSWORD or LC_ALL of its own.
std::vector<std::string> ChildEnvironment(const std::map<std::string, std::string>& overrides) {
  std::map<std::string, std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string text = *entry;
    size_t equals = text.find('=');
    if (equals != std::string::npos)
      variables[text.substr(0, equals)] = text.substr(equals + 1);
  }
  // A user's own libpq settings must not steer the logon a program under test makes.
  for (const char* name : {"PGUSER", "PGPASSWORD", "PGSERVICE", "PGOPTIONS"})
    variables.erase(name);
  variables.insert_or_assign("LC_ALL", std::string("C"));
  for (const auto& [name, value] : overrides) {
    if (value.empty()) {
      variables.erase(name);
    } else {
      variables[name] = value;
    }
  }
  std::vector<std::string> result;
  for (const auto& [name, value] : variables)
    result.push_back(name + "=" + value);
  return result;
}

// The pointers lead into the strings of `texts`, which must outlive them unchanged; the closing
// null ends the list for the spawn call.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts)
    pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

ProgramResult RunProgram(const std::vector<std::string>& argv,
                         const std::map<std::string, std::string>& environment) {
  return StartedProgram(argv, environment).Wait();
}

StartedProgram::StartedProgram(const std::vector<std::string>& argv,
                               const std::map<std::string, std::string>& environment)
    : capture_(std::make_unique<TempFolder>()) {
  std::string out_path = capture_->File("out");
  std::string err_path = capture_->File("err");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // Unlike a pipe, a file does not fill up and block the child while nobody reads before Wait.
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT, 0600);

  std::vector<std::string> arguments = argv;
  std::vector<std::string> variables = ChildEnvironment(environment);
  std::vector<char*> arg_pointers = Pointers(arguments);
  std::vector<char*> env_pointers = Pointers(variables);
  int spawned = posix_spawnp(&pid_, arguments[0].c_str(), &actions, nullptr, arg_pointers.data(),
                             env_pointers.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0)
    throw std::runtime_error("cannot start " + argv[0] + ": " + strerror(spawned));
}

StartedProgram::~StartedProgram() {
  if (pid_ > 0) {
    // SIGKILL cannot be caught, so the wait ends, and the child is gone before capture_ removes
    // its files.
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

ProgramResult StartedProgram::Wait() {
  int wait_status = 0;
  while (waitpid(pid_, &wait_status, 0) < 0) {
    if (errno != EINTR)
      throw std::runtime_error("waitpid failed");
  }
  // Marks the child as reaped, so the destructor does not signal a process id the system may have
  // given to another process.
  pid_ = -1;
  ProgramResult result;
  // An exit with 3 gives 3; death by SIGKILL (9) gives 137.
  result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
  result.out = ReadFile(capture_->File("out"));
  result.err = ReadFile(capture_->File("err"));
  return result;
}

// A line feed ends a line: "a\n\nb\n" gives "a", "" and "b", and an empty text gives no lines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  if (start < text.size())
    lines.push_back(text.substr(start));
  return lines;
}

std::string ConsoleForm(std::string text) {
  return ReplacePlaceholders(std::move(text), {"І", "і", "\r\n"}, {"I", "i", "\n"});
}

std::vector<std::string> ConsoleForm(const std::vector<std::string>& lines) {
  std::vector<std::string> result;
  for (const std::string& line : lines)
    result.push_back(ConsoleForm(line));
  return result;
}

}  // namespace korvex::test
