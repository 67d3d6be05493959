// Where the product's server installation is described in the registry.
#pragma once

#include <string>

namespace korvex {

class Registry;

inline constexpr const char* kServerKey = "SOFTWARE\\Lumera\\InstalledComponents\\SERVER";
inline constexpr const char* kServerDalKey = "SOFTWARE\\Lumera\\InstalledComponents\\SERVER_DAL";
inline constexpr const char* kServerPathValue = "PATH";

// The SERVER key when it exists, otherwise the SERVER_DAL key (whether it exists or not).
std::string GetServerRegistryKey(const Registry& registry);
// The start-up check: the chosen key opens for reading and writing and has a "PATH" value.
bool IsServerInstalled(const Registry& registry);

}  // namespace korvex
