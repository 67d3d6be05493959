/*
 * Fills the fields of a settings object from one INI section. The factories pair a key with a
 * pointer to the field and its default, and Load picks the reader by the kind of field stored.
 * LoadFromFile ends in LoadFromSection, which asks the descendant for its table on each call and
 * loads the entries one by one.
 */
#include "package/ini_section_container.h"

#include <filesystem>
#include <limits>
#include <system_error>

#include "platform/errors.h"
#include "platform/ini_file.h"

namespace korvex {

namespace {

// Joins one lambda per field kind into a single visitor. A kind added to the variant without its
// own handler does not compile.
template <class... Handlers>
struct Overloaded : Handlers... {
  using Handlers::operator()...;
};
template <class... Handlers>
Overloaded(Handlers...) -> Overloaded<Handlers...>;

// A number outside the 32-bit range does not convert, as for any other text that is no integer.
int32_t ReadInt32(const IniFile& ini, std::string_view section, const std::string& key,
                  int32_t fallback) {
  long long value = ini.ReadInteger(section, key, fallback);
  // Checked while still 64 bits wide: 3000000000 gives the fallback, where a bare cast would store
  // a wrapped number.
  if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()) {
    return fallback;
  }
  return static_cast<int32_t>(value);
}

}  // namespace

// Only the address is kept, so the field must outlive the property.
IniProperty IniProperty::Integer(std::string name, int32_t* field, int32_t fallback) {
  return IniProperty(std::move(name), IntegerField{field, fallback});
}

IniProperty IniProperty::Boolean(std::string name, bool* field, bool fallback) {
  return IniProperty(std::move(name), BooleanField{field, fallback});
}

IniProperty IniProperty::Float(std::string name, double* field, double fallback) {
  return IniProperty(std::move(name), FloatField{field, fallback});
}

IniProperty IniProperty::String(std::string name, std::string* field,
                                std::optional<std::string> fallback) {
  return IniProperty(std::move(name), StringField{field, std::move(fallback)});
}

void IniProperty::Load(const IniFile& ini, std::string_view section) const {
  std::visit(
      Overloaded{
          [&](const IntegerField& p) { *p.field = ReadInt32(ini, section, name_, p.fallback); },
          [&](const BooleanField& p) { *p.field = ini.ReadBool(section, name_, p.fallback); },
          [&](const FloatField& p) { *p.field = ini.ReadFloat(section, name_, p.fallback); },
          [&](const StringField& p) {
            *p.field = ini.ReadString(section, name_);
            // Without a declared default the field simply stays empty.
            if (p.field->empty() && p.fallback)
              *p.field = *p.fallback;
          },
      },
      field_);
}

void TIniSectionContainer::LoadFromSection(const IniFile* ini, std::string_view section) {
  Check(ini != nullptr);
  for (const IniProperty& property : Properties())
    property.Load(*ini, section);
}

void TIniSectionContainer::LoadFromFile(const std::string& path, std::string_view section) {
  std::error_code error;
  // With the error code, a path that cannot be examined counts as no regular file and fails the
  // check instead of raising a filesystem exception.
  Check(std::filesystem::is_regular_file(path, error));
  IniFile ini = IniFile::LoadCp1251(path);
  LoadFromSection(&ini, section);
}

}  // namespace korvex
