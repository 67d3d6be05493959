// The embedded patch parameters: the "Form" section of the "PatchParams" block, which brands the
// window, gives the schema logon and the archive password, switches verification on or off and
// names the database engine the patch is meant for.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "package/ini_section_container.h"

namespace korvex {

inline constexpr std::string_view kFormSection = "Form";
inline constexpr std::string_view kDefaultDatabaseEngine = "oracle";

class TPatchExecutorParams : public TIniSectionContainer {
 public:
  std::string FormCaption;
  std::string VersionCaption;
  std::string VersionDetail;
  std::string SchemeLogin;
  std::string SchemePassword;
  std::string PackagePassword;
  std::string ProgName;
  bool IsNeedVerify = false;
  // "postgresql" or "oracle"; a missing or empty value means "oracle".
  std::string DatabaseEngine{kDefaultDatabaseEngine};

 protected:
  std::vector<IniProperty> Properties() override;
};

}  // namespace korvex
