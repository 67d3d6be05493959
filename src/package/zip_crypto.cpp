#include "package/zip_crypto.h"

#include <zlib.h>

#include <algorithm>

namespace korvex {
namespace {

constexpr uint32_t kMultiplier = 134775813u;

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

// The keystream byte is ((t * (t ^ 1)) >> 8) with t = (key2 | 2) & 0xFFFF: it depends on bits 2 to
// 15 of key2 only, which are `index` here.
constexpr uint8_t StreamByte(uint32_t index) {
  const uint32_t temp = (index << 2) | 2;
  return static_cast<uint8_t>((temp * (temp ^ 1)) >> 8);
}

// Side by side, a 16 KiB table replaces the multiply: the chains keep the core busy, and one load
// is fewer instructions.
constexpr std::array<uint8_t, 1 << 14> MakeStreamBytes() {
  std::array<uint8_t, 1 << 14> table{};
  for (uint32_t n = 0; n < table.size(); ++n)
    table[n] = StreamByte(n);
  return table;
}

constexpr std::array<uint8_t, 1 << 14> kStreamBytes = MakeStreamBytes();

constexpr uint32_t StreamIndex(uint32_t key2) {
  return (key2 >> 2) & 0x3FFF;
}

// The low byte of the keystream byte's CRC table entry, by the same index. The CRC step is linear
// (T[a ^ b] = T[a] ^ T[b]), so key0's next low byte is this byte xor a part known before the
// keystream byte is: Decrypt's chain waits for one load here instead of two.
constexpr std::array<uint8_t, 1 << 14> kStreamCrcLowByte = [] {
  std::array<uint8_t, 1 << 14> table{};
  for (size_t n = 0; n < table.size(); ++n)
    table[n] = static_cast<uint8_t>(kCrcTable[kStreamBytes[n]] & 0xFF);
  return table;
}();

// Parts of kCrcTable that one step of Decrypt needs before the whole new key: the low byte (key0's
// next low byte) and the bits of the stream-byte index (key2's next index).
constexpr std::array<uint32_t, 256> kCrcLowByte = [] {
  std::array<uint32_t, 256> table{};
  for (size_t n = 0; n < table.size(); ++n)
    table[n] = kCrcTable[n] & 0xFF;
  return table;
}();

constexpr std::array<uint32_t, 256> kCrcStreamIndex = [] {
  std::array<uint32_t, 256> table{};
  for (size_t n = 0; n < table.size(); ++n)
    table[n] = StreamIndex(kCrcTable[n]);
  return table;
}();

inline uint32_t CrcStep(uint32_t crc, uint32_t byte) {
  return kCrcTable[(crc ^ byte) & 0xFF] ^ (crc >> 8);
}

// One entry's keys while a loop runs, in locals (registers), with key2's stream index and key0's
// low byte beside them: both are ready before the whole keys are.
struct Chain {
  uint32_t key0 = 0;
  uint32_t key1 = 0;
  uint32_t key2 = 0;
  uint32_t stream_index = 0;
  uint32_t key0_low = 0;
};

// One byte in the form with the shortest chain of dependent steps, which is what bounds one entry
// (or two or three side by side, with room to spare in the core): a load from kStreamCrcLowByte,
// an xor, a multiply, an add, a shift, a load of the next index and an xor. The CRC step is linear
// (T[a ^ b] = T[a] ^ T[b]), so everything else a step computes is split off the chain into parts
// known a byte early.
// One entry alone computes its keystream byte with a multiply (kStreamByMultiply): it is off the
// chain, and the tables it leaves out keep the rest in the first-level cache while the entry's
// bytes stream through it. That reads one entry about a fifth faster than the table does.
template <bool kStreamByMultiply>
inline uint8_t ShortChainStep(Chain& chain, uint32_t cipher) {
  // The empty asm statements below pin a part where it is computed, so that the compiler does not
  // move its work back onto the chain.
  // key0's next low byte is T[stream ^ (key0 ^ cipher) & 0xFF] ^ (key0 >> 8), all low bytes. Its
  // own low byte comes from the step before, which has it a whole table load before key0.
  uint32_t key0_part = kCrcLowByte[(chain.key0_low ^ cipher) & 0xFF] ^ ((chain.key0 >> 8) & 0xFF);
  asm("" : "+r"(key0_part));
  const uint32_t key0_low = kStreamCrcLowByte[chain.stream_index] ^ key0_part;
  const uint32_t plain = cipher ^ (kStreamByMultiply ? StreamByte(chain.stream_index)
                                                     : kStreamBytes[chain.stream_index]);
  chain.key0 = CrcStep(chain.key0, plain);
  chain.key0_low = key0_low;
  // (key1 + low) * M + 1 as key1 * M + 1 + low * M: only the second product waits for key0.
  uint32_t key1_part = chain.key1 * kMultiplier + 1;
  asm("" : "+r"(key1_part));
  chain.key1 = key1_part + key0_low * kMultiplier;
  // key2's next index is the index bits of T[key2 & 0xFF] ^ T[top] ^ (key2 >> 8).
  const uint32_t top = chain.key1 >> 24;
  uint32_t key2_part = kCrcStreamIndex[chain.key2 & 0xFF] ^ StreamIndex(chain.key2 >> 8);
  asm("" : "+r"(key2_part));
  chain.stream_index = kCrcStreamIndex[top] ^ key2_part;
  chain.key2 = CrcStep(chain.key2, top);
  return static_cast<uint8_t>(plain);
}

// One byte as the cipher defines it: the form with the fewest instructions, which is what counts
// once four chains run side by side and the core has no room left. It leaves stream_index and
// key0_low behind.
inline uint8_t FewestInstructionsStep(Chain& chain, uint32_t cipher) {
  const uint8_t plain = static_cast<uint8_t>(cipher ^ kStreamBytes[StreamIndex(chain.key2)]);
  chain.key0 = CrcStep(chain.key0, plain);
  chain.key1 = (chain.key1 + (chain.key0 & 0xFF)) * kMultiplier + 1;
  chain.key2 = CrcStep(chain.key2, chain.key1 >> 24);
  return plain;
}

// Decrypts the first `size` bytes of N entries' data, one byte of each in turn, and leaves each
// entry's keys where its bytes end.
template <size_t N>
void DecryptSideBySide(std::array<uint32_t, 3>* const keys[N], uint8_t* const data[N],
                       size_t size) {
  // Locals, so that the compiler knows the bytes written cannot change them.
  std::array<Chain, N> chains;
  std::array<uint8_t*, N> bytes;
  for (size_t lane = 0; lane < N; ++lane) {
    const std::array<uint32_t, 3>& start = *keys[lane];
    chains[lane] = {start[0], start[1], start[2], StreamIndex(start[2]), start[0] & 0xFF};
    bytes[lane] = data[lane];
  }
  for (size_t i = 0; i < size; ++i) {
#pragma GCC unroll 4
    for (size_t lane = 0; lane < N; ++lane) {
      bytes[lane][i] = N < 4 ? ShortChainStep<N == 1>(chains[lane], bytes[lane][i])
                             : FewestInstructionsStep(chains[lane], bytes[lane][i]);
    }
  }
  for (size_t lane = 0; lane < N; ++lane)
    *keys[lane] = {chains[lane].key0, chains[lane].key1, chains[lane].key2};
}

}  // namespace

TraditionalDecryptor::TraditionalDecryptor(std::string_view password)
    : keys_{0x12345678u, 0x23456789u, 0x34567890u} {
  for (char c : password)
    Update(static_cast<uint8_t>(c));
}

inline void TraditionalDecryptor::Update(uint8_t plain) {
  keys_[0] = CrcStep(keys_[0], plain);
  keys_[1] = (keys_[1] + (keys_[0] & 0xFF)) * kMultiplier + 1;
  keys_[2] = CrcStep(keys_[2], keys_[1] >> 24);
}

uint8_t TraditionalDecryptor::DecryptHeader(const uint8_t (&header)[kHeaderSize]) {
  uint8_t plain[kHeaderSize];
  std::copy(std::begin(header), std::end(header), plain);
  Decrypt(plain, kHeaderSize);
  data_key0_ = keys_[0];
  return plain[kHeaderSize - 1];
}

uint32_t TraditionalDecryptor::DataCrc(uint64_t size) const {
  // A CRC register is linear in its start: run from data_key0_ it differs from one run from
  // 0xFFFFFFFF (zlib's start) by the two starts' difference carried over `size` zero bytes, which
  // crc32_combine computes without touching the data. zlib inverts its result at the end.
  const uLong shift = crc32_combine(data_key0_ ^ 0xFFFFFFFFu, 0, static_cast<z_off_t>(size));
  return ~(keys_[0] ^ static_cast<uint32_t>(shift));
}

void TraditionalDecryptor::Decrypt(uint8_t* data, std::size_t size) {
  std::array<uint32_t, 3>* const keys[] = {&keys_};
  uint8_t* const pieces[] = {data};
  DecryptSideBySide<1>(keys, pieces, size);
}

void TraditionalDecryptor::DecryptTogether(std::span<const Piece> pieces) {
  if (pieces.size() > kMaxTogether) {
    DecryptTogether(pieces.first(kMaxTogether));
    DecryptTogether(pieces.subspan(kMaxTogether));
    return;
  }
  // Side by side over the length all pieces have, then each rest alone.
  size_t common = 0;
  if (!pieces.empty()) {
    common = std::min_element(pieces.begin(), pieces.end(), [](const Piece& a, const Piece& b) {
               return a.size < b.size;
             })->size;
  }
  std::array<uint32_t, 3>* keys[kMaxTogether] = {};
  uint8_t* data[kMaxTogether] = {};
  for (size_t lane = 0; lane < pieces.size(); ++lane) {
    keys[lane] = &pieces[lane].decryptor->keys_;
    data[lane] = pieces[lane].data;
  }
  switch (pieces.size()) {
    case 2:
      DecryptSideBySide<2>(keys, data, common);
      break;
    case 3:
      DecryptSideBySide<3>(keys, data, common);
      break;
    case 4:
      DecryptSideBySide<4>(keys, data, common);
      break;
    default:
      common = 0;  // one piece or none: Decrypt below
  }
  for (const Piece& piece : pieces)
    piece.decryptor->Decrypt(piece.data + common, piece.size - common);
}

}  // namespace korvex
