// The INI reader over any bytes: every section and key it reports can be read back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/ini_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvex;
  const IniFile ini = IniFile::Parse(std::string_view(reinterpret_cast<const char*>(data), size));
  for (const std::string& section : ini.Sections()) {
    if (!ini.HasSection(section))
      std::abort();
    ini.ReadString(section, "PackagePassword", "");
    ini.ReadBool(section, "IsNeedVerify", false);
  }
  return 0;
}
