// The traditional PKWARE encryption of ZIP entries, decrypting side: a table-driven routine that
// reads several times faster than libzip's, which updates its keys through one crc32() call per
// byte. Used by ZipReader for encrypted entries; one object per entry, not thread-safe.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace korvex {

class TraditionalDecryptor {
 public:
  // Every encrypted entry starts with this many bytes of header before its data.
  static constexpr std::size_t kHeaderSize = 12;

  explicit TraditionalDecryptor(std::string_view password);

  // Decrypts the entry's header; the last byte is the password check byte, which the caller
  // compares with what the archive says it must be.
  uint8_t DecryptHeader(const uint8_t (&header)[kHeaderSize]);
  // Decrypts the bytes that follow the header, in place and in order.
  void Decrypt(uint8_t* data, std::size_t size);

 private:
  void Update(uint8_t plain);
  std::array<uint32_t, 3> keys_;
};

}  // namespace korvex
