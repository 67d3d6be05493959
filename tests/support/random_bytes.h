// Bytes that do not compress, the same for the same seed, for archive and file tests.
#pragma once

#include <cstddef>
#include <random>
#include <string>

namespace korvex::test {

inline std::string RandomBytes(size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  for (char& byte : bytes)
    byte = static_cast<char>(generator());
  return bytes;
}

}  // namespace korvex::test
