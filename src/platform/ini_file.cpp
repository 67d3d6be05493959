/*
 * Turns INI text into sections of key and value pairs held in file order, then answers lookups
 * from memory alone. Both loaders read the whole file and pass its text to Parse, which settles
 * duplicates, quotes and length as it stores. The typed readers get their text through Value and
 * only convert it, ending in the caller's fallback when there is nothing usable.
 */
#include "platform/ini_file.h"

#include <charconv>

#include "platform/errors.h"
#include "platform/file_io.h"
#include "platform/text.h"

namespace korvex {
namespace {

// One pair of matching quotes around the whole value goes, as GetPrivateProfileString drops it.
std::string Unquote(std::string value) {
  // Without the size check a lone quote would match itself as front and back and be lost.
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

// The first `limit` characters (not bytes: a Cyrillic letter is two bytes of UTF-8).
std::string CutToCharacters(std::string value, size_t limit) {
  size_t characters = 0;
  for (size_t at = 0; at < value.size(); ++at) {
    // UTF-8 continuation bytes have the form 10xxxxxx and are not counted, so the cut falls where
    // a character starts and splits none. With limit 1, two Cyrillic letters (four bytes) are cut
    // at byte 2.
    bool starts_character = (static_cast<unsigned char>(value[at]) & 0xC0) != 0x80;
    if (starts_character && ++characters > limit) {
      value.resize(at);
      break;
    }
  }
  return value;
}

// Decimal, or hexadecimal after "0x"; nothing for any other text.
std::optional<long long> ParseWhole(std::string_view text) {
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    std::string_view hex = text.substr(2);
    long long value = 0;
    auto [end, error] = std::from_chars(hex.data(), hex.data() + hex.size(), value, 16);
    // Text after the digits refuses the whole value, as in "0x1G". from_chars accepts a minus
    // sign, so "0x-5" would read as -5 without the last test.
    bool whole = error == std::errc() && end == hex.data() + hex.size() && hex.front() != '-';
    return whole ? std::optional<long long>(value) : std::nullopt;
  }
  try {
    return ParseInteger(text);
  } catch (const ConversionError&) {
    return std::nullopt;
  }
}

}  // namespace

IniFile IniFile::Parse(std::string_view text) {
  IniFile ini;
  // Null while lines belong to no section being read: before the first header, or under a repeated
  // one. It points into sections_, whose growth may move the elements, so it is set anew with
  // every header.
  Section* current = nullptr;
  for (std::string line : Split(text, '\n')) {
    line = Trim(line);
    if (line.empty() || line.front() == ';')
      continue;
    if (line.front() == '[') {
      // In "[ab]" the bracket is at 3, so the name is the 2 characters after "["; without "]" the
      // rest of the line is the name.
      size_t close = line.find(']');
      std::string name =
          Trim(line.substr(1, close == std::string::npos ? std::string::npos : close - 1));
      // A section named again later adds nothing: the first occurrence is the one read.
      current = ini.FindSection(name) != nullptr ? nullptr : &ini.sections_.emplace_back();
      if (current != nullptr)
        current->name = name;
      continue;
    }
    // The first "=" divides, so "a=b=c" gives key "a" and value "b=c".
    size_t equals = line.find('=');
    if (current == nullptr || equals == std::string::npos)
      continue;
    std::string key = Trim(line.substr(0, equals));
    if (key.empty())
      continue;
    bool known = false;
    for (const Entry& entry : current->entries)
      known = known || SameText(entry.key, key);
    if (known)
      continue;
    // Trimming comes before unquoting, so blanks inside the quotes survive; cutting comes last, so
    // the removed quotes do not count towards the limit.
    std::string value = Unquote(Trim(line.substr(equals + 1)));
    current->entries.push_back(Entry{key, CutToCharacters(std::move(value), kIniValueLimit)});
  }
  return ini;
}

IniFile IniFile::Load(const std::string& path) {
  std::string text = ReadFileBytes(path);
  return Parse(WithoutUtf8Bom(text));
}

IniFile IniFile::LoadCp1251(const std::string& path) {
  return Parse(Cp1251ToUtf8(ReadFileBytes(path)));
}

// The pointer leads into sections_ and holds only until that vector changes.
const IniFile::Section* IniFile::FindSection(std::string_view name) const {
  for (const Section& section : sections_) {
    if (SameText(section.name, name))
      return &section;
  }
  return nullptr;
}

bool IniFile::HasSection(std::string_view section) const {
  return FindSection(section) != nullptr;
}

bool IniFile::HasKey(std::string_view section, std::string_view key) const {
  return Value(section, key).has_value();
}

std::optional<std::string> IniFile::Value(std::string_view section, std::string_view key) const {
  const Section* found = FindSection(section);
  if (found == nullptr)
    return std::nullopt;
  for (const Entry& entry : found->entries) {
    if (SameText(entry.key, key))
      return entry.value;
  }
  return std::nullopt;
}

// A key with nothing after "=" gives an empty string, not the fallback.
std::string IniFile::ReadString(std::string_view section, std::string_view key,
                                std::string_view fallback) const {
  return Value(section, key).value_or(std::string(fallback));
}

long long IniFile::ReadInteger(std::string_view section, std::string_view key,
                               long long fallback) const {
  std::optional<std::string> value = Value(section, key);
  if (!value)
    return fallback;
  return ParseWhole(*value).value_or(fallback);
}

bool IniFile::ReadBool(std::string_view section, std::string_view key, bool fallback) const {
  return ReadInteger(section, key, fallback ? 1 : 0) != 0;
}

double IniFile::ReadFloat(std::string_view section, std::string_view key, double fallback) const {
  std::optional<std::string> value = Value(section, key);
  if (!value)
    return fallback;
  // Files written with Ukrainian settings use a decimal comma; either mark is read.
  std::string text = Trim(*value);
  // One comma is changed: "1,234,5" becomes "1.234,5", which the end check below refuses.
  if (size_t comma = text.find(','); comma != std::string::npos)
    text[comma] = '.';
  std::string_view digits = text;
  // from_chars takes a leading minus but no plus.
  if (digits.starts_with('+'))
    digits.remove_prefix(1);
  double number = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) {
    return fallback;
  }
  return number;
}

std::vector<std::string> IniFile::Sections() const {
  std::vector<std::string> names;
  for (const Section& section : sections_)
    names.push_back(section.name);
  return names;
}

std::vector<std::string> IniFile::Keys(std::string_view section) const {
  std::vector<std::string> keys;
  if (const Section* found = FindSection(section)) {
    for (const Entry& entry : found->entries)
      keys.push_back(entry.key);
  }
  return keys;
}

}  // namespace korvex
