#include "platform/versions.h"

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/payload.h"
#include "platform/text.h"

namespace korvex {
namespace {

int32_t PartOrZero(std::string_view text) {
  try {
    return ParseInt32(text);
  } catch (const ConversionError&) {
    return 0;
  }
}

int Difference(int32_t a, int32_t b) {
  long long difference = static_cast<long long>(a) - b;
  return static_cast<int>(std::clamp<long long>(difference, INT_MIN, INT_MAX));
}

std::string_view TakePart(std::string_view& version) {
  size_t dot = version.find('.');
  std::string_view part = version.substr(0, dot);
  version.remove_prefix(dot == std::string_view::npos ? version.size() : dot + 1);
  return part;
}

// The last compared part: a text without "." must be a number as a whole; one with "." offers
// its first part.
int32_t LastPart(std::string_view version) {
  return ParseInt32(version.substr(0, version.find('.')));
}

struct VersionField {
  std::string_view name;
  std::string TFileVersionInfo::*member;
};
constexpr VersionField kVersionFields[] = {
    {"CompanyName", &TFileVersionInfo::CompanyName},
    {"ProductName", &TFileVersionInfo::ProductName},
    {"FileDescription", &TFileVersionInfo::FileDescription},
    {"FileVersion", &TFileVersionInfo::FileVersion},
};

bool ReadFromPayload(const Payload& payload, TFileVersionInfo& info) {
  return payload.Has(kVersionInfoBlock) &&
         ParseVersionInfoBlock(payload.Read(kVersionInfoBlock), info);
}

}  // namespace

int CompareVersions(std::string_view a, std::string_view b) {
  while (a.find('.') != std::string_view::npos && b.find('.') != std::string_view::npos) {
    int32_t part_a = PartOrZero(TakePart(a));
    int32_t part_b = PartOrZero(TakePart(b));
    if (part_a != part_b)
      return Difference(part_a, part_b);
  }
  int32_t last_a = LastPart(a);
  int32_t last_b = LastPart(b);
  return Difference(last_a, last_b);
}

int GetVersionPart(std::string_view version, int n) {
  std::string_view part;
  for (int i = 0; i < n; ++i)
    part = TakePart(version);
  return ParseInt32(part);
}

std::string FormatVersionInfoBlock(const TFileVersionInfo& info) {
  std::string block;
  for (const VersionField& field : kVersionFields) {
    const std::string& value = info.*field.member;
    // A line break would end the value early when the block is read back.
    if (value.find_first_of("\r\n") != std::string::npos) {
      throw Error("Значення " + std::string(field.name) + " не може містити розрив рядка.");
    }
    block += std::string(field.name) + "=" + value + "\n";
  }
  return block;
}

bool ParseVersionInfoBlock(std::string_view block, TFileVersionInfo& info) {
  TFileVersionInfo read;
  bool has_version = false;
  for (std::string line : Split(block, '\n')) {
    if (line.ends_with('\r'))
      line.pop_back();
    size_t equals = line.find('=');
    for (const VersionField& field : kVersionFields) {
      if (equals == std::string::npos || line.substr(0, equals) != field.name)
        continue;
      read.*field.member = line.substr(equals + 1);
      has_version = has_version || field.member == &TFileVersionInfo::FileVersion;
    }
  }
  if (!has_version)
    return false;
  // A shorter version ("1.2") leaves the missing parts at zero; a part that is no number is a
  // damaged block and raises the conversion error.
  int32_t* numbers[] = {&read.Major, &read.Minor, &read.Release, &read.Build};
  std::vector<std::string> parts = Split(read.FileVersion, '.');
  for (size_t i = 0; i < 4 && i < parts.size(); ++i)
    *numbers[i] = ParseInt32(parts[i]);
  info = std::move(read);
  return true;
}

// The version is only shown: a damaged payload or block must not keep -help from telling the
// commands, so it reads as no version at all.
template <typename Open>
bool ReadOrNone(Open open, TFileVersionInfo& info) {
  try {
    return ReadFromPayload(open(), info);
  } catch (const Error&) {
    return false;
  }
}

bool ReadFileVersionInfo(TFileVersionInfo& info) {
  return ReadOrNone([] { return Payload::OfSelf(); }, info);
}

bool ReadFileVersionInfo(const std::string& executable, TFileVersionInfo& info) {
  return ReadOrNone([&] { return Payload::OfFile(executable); }, info);
}

}  // namespace korvex
