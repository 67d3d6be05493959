/*
 * Builds the archive password by wrapping every second byte around a growing string, then
 * appending the plain bytes.
 */
#include "platform/password.h"

#include "platform/text.h"

namespace korvex {

std::string ScramblePassword(std::string_view text) {
  std::string result;
  for (size_t i = 0; i < text.size(); i += 2) {
    unsigned char code = static_cast<unsigned char>(text[i]);
    // Codes 97, 98, 99 give 100, 94 after the first step and 102, 100, 94, 96 after the second; 98
    // is skipped.
    result = static_cast<char>(static_cast<unsigned char>(code + kPasswordAddend)) + result +
             static_cast<char>(static_cast<unsigned char>(code - kPasswordAddend));
  }
  return result;
}

std::string ArchivePassword(std::string_view package_password) {
  std::string bytes = Utf8ToCp1251(package_password);
  return ScramblePassword(bytes) + bytes;
}

}  // namespace korvex
