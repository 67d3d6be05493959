// The database server's service. By default systemd (`systemctl is-active/start/stop UNIT`); a
// registry key "SYSTEM\CurrentControlSet\Services\NAME" may give the command lines "Status",
// "Start" and "Stop" instead (tests drive pg_ctl that way). A status command exiting with 0 means
// running, any other exit code stopped. The commands inherit this program's stdout and stderr, so a
// configured Start command should send the server's own output elsewhere (pg_ctl -l FILE).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace korvex {

class Registry;

inline constexpr uint8_t kServiceStopped = 16;  // stopped (or paused)
inline constexpr uint8_t kServiceRunning = 32;  // running (or paused)

// Tests the service against the mode. When the state cannot be determined the answer is false and
// `error_code` (if given) receives errno. Another mode is an AssertionError.
bool IsServiceInState(const std::string& name, uint8_t mode, int* error_code = nullptr);
// Starts the service only when it is stopped; answers whether the start command exited with 0.
bool StartServiceByCommand(const std::string& name);
// The program and arguments that start the service, for running elsewhere (empty when its
// registry key gives no Start command).
std::vector<std::string> ServiceStartCommand(const std::string& name);
// Stops the service only when it is running; answers whether the stop command exited with 0.
bool StopServiceByCommand(const std::string& name);

std::string ServiceRegistryKey(const std::string& name);

}  // namespace korvex
