// Settings objects whose values come from one section of an INI file. A descendant declares each
// setting once in its property table: the INI key, the kind (integer, Boolean, floating point,
// text), the field it sets and an optional default. Loading reads the properties in declaration
// order; a missing key or a value that does not convert gives the property its default.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace korvex {

class IniFile;

// The default of an integer or floating-point property declared without one.
inline constexpr int32_t kNoDefault = INT32_MIN;

class IniProperty {
 public:
  static IniProperty Integer(std::string name, int32_t* field, int32_t fallback = kNoDefault);
  static IniProperty Boolean(std::string name, bool* field, bool fallback = false);
  static IniProperty Float(std::string name, double* field, double fallback = kNoDefault);
  // A declared default also stands for an empty value: it says what "not given" means.
  static IniProperty String(std::string name, std::string* field,
                            std::optional<std::string> fallback = std::nullopt);

  const std::string& Name() const { return name_; }
  void Load(const IniFile& ini, std::string_view section) const;

 private:
  struct IntegerField {
    int32_t* field;
    int32_t fallback;
  };
  struct BooleanField {
    bool* field;
    bool fallback;
  };
  struct FloatField {
    double* field;
    double fallback;
  };
  struct StringField {
    std::string* field;
    std::optional<std::string> fallback;
  };
  using Field = std::variant<IntegerField, BooleanField, FloatField, StringField>;

  IniProperty(std::string name, Field field) : name_(std::move(name)), field_(std::move(field)) {}

  std::string name_;
  Field field_;
};

class TIniSectionContainer {
 public:
  virtual ~TIniSectionContainer() = default;

  // Reads every declared property from `section`; a null file is an AssertionError.
  void LoadFromSection(const IniFile* ini, std::string_view section);
  // Reads the section of a Windows-1251 INI file; a missing file is an AssertionError, raised
  // before anything is read.
  void LoadFromFile(const std::string& path, std::string_view section);

 protected:
  // The settings of the descendant, in the order they are read.
  virtual std::vector<IniProperty> Properties() = 0;
};

}  // namespace korvex
