/*
 * Binds the keys of the parameter section to the fields of the parameter object.
 */
#include "package/patch_params.h"

namespace korvex {

// The pointers refer to this very object, so the table must not outlive it. Only DatabaseEngine
// declares a text default; the other texts stay empty when not given.
std::vector<IniProperty> TPatchExecutorParams::Properties() {
  return {
      IniProperty::String("FormCaption", &FormCaption),
      IniProperty::String("VersionCaption", &VersionCaption),
      IniProperty::String("VersionDetail", &VersionDetail),
      IniProperty::String("SchemeLogin", &SchemeLogin),
      IniProperty::String("SchemePassword", &SchemePassword),
      IniProperty::String("PackagePassword", &PackagePassword),
      IniProperty::String("ProgName", &ProgName),
      IniProperty::Boolean("IsNeedVerify", &IsNeedVerify),
      IniProperty::String("DatabaseEngine", &DatabaseEngine, std::string(kDefaultDatabaseEngine)),
  };
}

}  // namespace korvex
