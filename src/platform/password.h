// Derivation of the patch-archive password. korvex-pack and the runner must derive the same
// password, so the addend lives here, shared by both.
#pragma once

#include <string>
#include <string_view>

namespace korvex {

inline constexpr unsigned char kPasswordAddend = 3;

// Walks the characters at odd positions (1st, 3rd, ...) of the 8-bit text; for each character c the
// result becomes (c + addend) + result + (c - addend), codes taken modulo 256.
std::string ScramblePassword(std::string_view text);

// The archive password for a `PackagePassword` value (UTF-8): the scrambled Windows-1251 bytes of
// the value followed by those bytes themselves.
std::string ArchivePassword(std::string_view package_password);

}  // namespace korvex
