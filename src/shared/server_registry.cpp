/*
 * Chooses between two registry keys by existence alone, so the second is not tried when the first
 * exists but lacks a path value.
 */
#include "shared/server_registry.h"

#include "platform/registry.h"

namespace korvex {

std::string GetServerRegistryKey(const Registry& registry) {
  return registry.KeyExists(kServerKey) ? kServerKey : kServerDalKey;
}

bool IsServerInstalled(const Registry& registry) {
  std::string key = GetServerRegistryKey(registry);
  return registry.OpenKeyReadWrite(key) && registry.ReadString(key, kServerPathValue).has_value();
}

}  // namespace korvex
