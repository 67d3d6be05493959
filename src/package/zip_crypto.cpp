#include "package/zip_crypto.h"

namespace korvex {
namespace {

// The CRC-32 table (reflected polynomial 0xEDB88320) the cipher updates two of its keys with.
constexpr std::array<uint32_t, 256> MakeCrcTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int bit = 0; bit < 8; ++bit)
      c = (c & 1) != 0 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}

constexpr std::array<uint32_t, 256> kCrcTable = MakeCrcTable();

inline uint32_t CrcStep(uint32_t crc, uint8_t byte) {
  return kCrcTable[(crc ^ byte) & 0xFF] ^ (crc >> 8);
}

inline uint8_t StreamByte(uint32_t key2) {
  const uint32_t temp = (key2 | 2) & 0xFFFF;
  return static_cast<uint8_t>((temp * (temp ^ 1)) >> 8);
}

}  // namespace

TraditionalDecryptor::TraditionalDecryptor(std::string_view password)
    : keys_{0x12345678u, 0x23456789u, 0x34567890u} {
  for (char c : password)
    Update(static_cast<uint8_t>(c));
}

inline void TraditionalDecryptor::Update(uint8_t plain) {
  keys_[0] = CrcStep(keys_[0], plain);
  keys_[1] = (keys_[1] + (keys_[0] & 0xFF)) * 134775813u + 1;
  keys_[2] = CrcStep(keys_[2], static_cast<uint8_t>(keys_[1] >> 24));
}

uint8_t TraditionalDecryptor::DecryptHeader(const uint8_t (&header)[kHeaderSize]) {
  uint8_t plain[kHeaderSize];
  for (std::size_t i = 0; i < kHeaderSize; ++i)
    plain[i] = header[i];
  Decrypt(plain, kHeaderSize);
  return plain[kHeaderSize - 1];
}

void TraditionalDecryptor::Decrypt(uint8_t* data, std::size_t size) {
  // The keys live in locals so the compiler keeps them in registers across the loop: every byte
  // depends on the one before, so the loop is as fast as its chain of dependent steps.
  uint32_t key0 = keys_[0];
  uint32_t key1 = keys_[1];
  uint32_t key2 = keys_[2];
  for (std::size_t i = 0; i < size; ++i) {
    const uint8_t plain = data[i] ^ StreamByte(key2);
    data[i] = plain;
    key0 = CrcStep(key0, plain);
    key1 = (key1 + (key0 & 0xFF)) * 134775813u + 1;
    key2 = CrcStep(key2, static_cast<uint8_t>(key1 >> 24));
  }
  keys_ = {key0, key1, key2};
}

}  // namespace korvex
