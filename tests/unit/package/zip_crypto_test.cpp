#include "package/zip_crypto.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "../../support/random_bytes.h"

namespace korvex {
namespace {

// The cipher as its definition reads, with zlib's CRC-32 for the key updates: what the table-driven
// routines must agree with byte for byte.
class DefinitionDecryptor {
 public:
  explicit DefinitionDecryptor(const std::string& password) {
    for (char c : password)
      Update(static_cast<uint8_t>(c));
  }
  std::vector<uint8_t> Decrypt(std::vector<uint8_t> data) {
    for (uint8_t& byte : data) {
      const uint32_t temp = (keys_[2] | 2) & 0xFFFF;
      byte ^= static_cast<uint8_t>((temp * (temp ^ 1)) >> 8);
      Update(byte);
    }
    return data;
  }

 private:
  static uint32_t CrcByte(uint32_t crc, uint8_t byte) {
    // zlib's crc32() inverts before and after; the cipher's step has neither.
    return ~static_cast<uint32_t>(crc32(~crc & 0xFFFFFFFFu, &byte, 1));
  }
  void Update(uint8_t plain) {
    keys_[0] = CrcByte(keys_[0], plain);
    keys_[1] = (keys_[1] + (keys_[0] & 0xFF)) * 134775813u + 1;
    keys_[2] = CrcByte(keys_[2], static_cast<uint8_t>(keys_[1] >> 24));
  }
  uint32_t keys_[3] = {0x12345678u, 0x23456789u, 0x34567890u};
};

std::vector<uint8_t> RandomBytes(size_t size, unsigned seed) {
  const std::string bytes = test::RandomBytes(size, seed);
  return {bytes.begin(), bytes.end()};
}

TEST(TraditionalDecryptor, AgreesWithTheCipherDefinitionInOneCallAndInPieces) {
  const std::vector<uint8_t> cipher = RandomBytes(100000, 1);
  for (const std::string password : {"", "p", "pa\xC4ss-word"}) {
    SCOPED_TRACE(password);
    const std::vector<uint8_t> expected = DefinitionDecryptor(password).Decrypt(cipher);
    std::vector<uint8_t> whole = cipher;
    TraditionalDecryptor(password).Decrypt(whole.data(), whole.size());
    EXPECT_EQ(whole, expected);
    // The keys carry over from one call to the next, whatever the cut.
    std::vector<uint8_t> pieces = cipher;
    TraditionalDecryptor decryptor(password);
    size_t at = 0;
    for (size_t size : {0, 1, 11, 12, 4096, 65536}) {
      decryptor.Decrypt(pieces.data() + at, size);
      at += size;
    }
    decryptor.Decrypt(pieces.data() + at, pieces.size() - at);
    EXPECT_EQ(pieces, expected);
  }
}

// The CRC of what was decrypted after the header comes from the keys alone; it must be zlib's CRC
// of those bytes, for any length and whatever the header held.
TEST(TraditionalDecryptor, DataCrcIsTheCrcOfTheBytesAfterTheHeader) {
  for (size_t size : {0, 1, 7, 4096, 100001}) {
    SCOPED_TRACE(size);
    const std::vector<uint8_t> cipher = RandomBytes(size, static_cast<unsigned>(size) + 3);
    uint8_t header[TraditionalDecryptor::kHeaderSize];
    for (size_t i = 0; i < sizeof(header); ++i)
      header[i] = static_cast<uint8_t>(size * 7 + i);
    TraditionalDecryptor decryptor("password");
    decryptor.DecryptHeader(header);
    std::vector<uint8_t> plain = cipher;
    decryptor.Decrypt(plain.data(), plain.size() / 2);
    decryptor.Decrypt(plain.data() + plain.size() / 2, plain.size() - plain.size() / 2);
    EXPECT_EQ(decryptor.DataCrc(plain.size()),
              static_cast<uint32_t>(crc32(0, plain.data(), static_cast<uInt>(plain.size()))));
  }
}

// Several entries side by side: each with its own password and length (the shortest sets how far
// the pieces go together, the rest goes alone), more entries than run at once, and a second round
// that must continue each entry's keys.
TEST(TraditionalDecryptor, SideBySideGivesEachEntryWhatItGivesAlone) {
  const std::vector<std::vector<size_t>> rounds = {
      {0}, {5, 5}, {1, 700, 3}, {64, 0, 9000, 65536}, {65536, 65537, 1, 2, 100, 30000}};
  for (const std::vector<size_t>& sizes : rounds) {
    SCOPED_TRACE(sizes.size());
    std::vector<std::string> passwords;
    std::vector<std::vector<uint8_t>> cipher;
    for (size_t i = 0; i < sizes.size(); ++i) {
      passwords.push_back("password " + std::to_string(i));
      cipher.push_back(RandomBytes(2 * sizes[i] + 17, static_cast<unsigned>(i + 10)));
    }
    std::vector<TraditionalDecryptor> decryptors;
    for (const std::string& password : passwords)
      decryptors.emplace_back(password);
    std::vector<std::vector<uint8_t>> plain = cipher;
    // First round: sizes[i] bytes of each; second: the rest.
    for (int round = 0; round < 2; ++round) {
      std::vector<TraditionalDecryptor::Piece> pieces;
      for (size_t i = 0; i < sizes.size(); ++i) {
        const size_t from = round == 0 ? 0 : sizes[i];
        const size_t size = round == 0 ? sizes[i] : plain[i].size() - sizes[i];
        pieces.push_back({&decryptors[i], plain[i].data() + from, size});
      }
      TraditionalDecryptor::DecryptTogether(pieces);
    }
    for (size_t i = 0; i < sizes.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(plain[i], DefinitionDecryptor(passwords[i]).Decrypt(cipher[i]));
    }
  }
}

}  // namespace
}  // namespace korvex
