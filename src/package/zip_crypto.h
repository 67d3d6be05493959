// The traditional PKWARE encryption of ZIP entries, decrypting side: table-driven routines that
// read several times faster than libzip's, which updates its keys through one crc32() call per
// byte. Used by ZipReader for encrypted entries; one object per entry, not thread-safe.
//
// Each byte's keys depend on the byte before, so one entry decrypts no faster than that chain of
// dependent steps allows; DecryptTogether runs the chains of several entries side by side, which
// a core executes in parallel.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace korvex {

class TraditionalDecryptor {
 public:
  // Every encrypted entry starts with this many bytes of header before its data.
  static constexpr std::size_t kHeaderSize = 12;
  // How many entries DecryptTogether takes at once: beyond four chains the loop runs out of
  // registers and gains nothing.
  static constexpr std::size_t kMaxTogether = 4;

  explicit TraditionalDecryptor(std::string_view password);

  // Decrypts the entry's header; the last byte is the password check byte, which the caller
  // compares with what the archive says it must be.
  uint8_t DecryptHeader(const uint8_t (&header)[kHeaderSize]);
  // Decrypts the bytes that follow the header, in place and in order.
  void Decrypt(uint8_t* data, std::size_t size);
  // The CRC-32 (as zlib's crc32() computes it) of the `size` bytes decrypted since the header.
  // key0 is a CRC register run over exactly those bytes, so a stored entry needs no CRC pass.
  uint32_t DataCrc(uint64_t size) const;

  // The next bytes of one entry, for DecryptTogether.
  struct Piece {
    TraditionalDecryptor* decryptor;
    uint8_t* data;
    std::size_t size;
  };
  // Decrypts the pieces of up to kMaxTogether entries, each with its own decryptor, in one loop;
  // each piece ends as Decrypt would leave it.
  static void DecryptTogether(std::span<const Piece> pieces);

 private:
  void Update(uint8_t plain);
  std::array<uint32_t, 3> keys_;
  uint32_t data_key0_ = 0;  // key0 where the data begins
};

}  // namespace korvex
