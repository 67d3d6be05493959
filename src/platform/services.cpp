#include "platform/services.h"

#include <cerrno>
#include <optional>
#include <vector>

#include "platform/errors.h"
#include "platform/process.h"
#include "platform/registry.h"

namespace korvex {
namespace {

enum class Action { kStatus, kStart, kStop };

// The action through the registry's command line for the service when its key exists (an
// administrator configured it: running it is the job), else through systemctl with the name as one
// argument. A key without the action's value gives none.
std::optional<std::vector<std::string>> ActionCommand(const std::string& name, Action action) {
  Registry registry;
  std::string key = ServiceRegistryKey(name);
  if (registry.KeyExists(key)) {
    const char* value = action == Action::kStatus  ? "Status"
                        : action == Action::kStart ? "Start"
                                                   : "Stop";
    std::optional<std::string> command_line = registry.ReadString(key, value);
    if (!command_line)
      return std::nullopt;
    return std::vector<std::string>{"/bin/sh", "-c", *command_line};
  }
  switch (action) {
    case Action::kStatus:
      return std::vector<std::string>{"systemctl", "is-active", "--quiet", name};
    case Action::kStart:
      return std::vector<std::string>{"systemctl", "start", name};
    case Action::kStop:
      return std::vector<std::string>{"systemctl", "stop", name};
  }
  return std::nullopt;
}

// Answers the command's exit code; a command that cannot run answers -1, with errno ENOENT when
// there is none.
int RunServiceAction(const std::string& name, Action action) {
  errno = 0;  // a status command killed by a signal leaves no cause to report
  std::optional<std::vector<std::string>> command = ActionCommand(name, action);
  if (!command) {
    errno = ENOENT;
    return -1;
  }
  return RunAndWait(*command);
}

}  // namespace

std::string ServiceRegistryKey(const std::string& name) {
  return "SYSTEM\\CurrentControlSet\\Services\\" + name;
}

bool IsServiceInState(const std::string& name, uint8_t mode, int* error_code) {
  Check(mode == kServiceStopped || mode == kServiceRunning,
        "Разработнику: данный режим проверки для сервиса не предусмотрен\r\n");
  int status = RunServiceAction(name, Action::kStatus);
  // A status command that cannot run tells nothing about the service: neither state holds.
  if (status == -1) {
    if (error_code != nullptr)
      *error_code = errno;
    return false;
  }
  bool running = status == 0;
  return mode == kServiceRunning ? running : !running;
}

bool StartServiceByCommand(const std::string& name) {
  return IsServiceInState(name, kServiceStopped) && RunServiceAction(name, Action::kStart) == 0;
}

std::vector<std::string> ServiceStartCommand(const std::string& name) {
  return ActionCommand(name, Action::kStart).value_or(std::vector<std::string>{});
}

bool StopServiceByCommand(const std::string& name) {
  return IsServiceInState(name, kServiceRunning) && RunServiceAction(name, Action::kStop) == 0;
}

}  // namespace korvex
