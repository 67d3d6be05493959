// Ed25519 signatures in the minisign format, made and checked with libsodium, so keys made by
// `minisign -G` sign patches and `minisign -V` checks what korvex-pack signed. Only the hashed kind
// ("ED": Ed25519 over the BLAKE2b-512 hash of the message) is made and accepted: it lets a message
// of any size be hashed as a stream.
//
// Files, one base64 line after an "untrusted comment:" line each:
//   public key  "Ed" | key id (8) | public key (32)
//   secret key  "Ed" | kdf "Sc" or two zero bytes | "B2" | salt (32) | ops limit (u64) |
//               memory limit (u64) | key id (8) | secret key (64) | BLAKE2b-256 checksum (32),
//               the last three XORed with scrypt of the password when the kdf is "Sc"
//   signature   "ED" | key id (8) | signature of the hash (64), then "trusted comment: " and the
//               comment, then the signature of (signature | comment) as the last line
// Every parse failure throws Error with a message naming what is wrong.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace korvex {

using MinisignKeyId = std::array<unsigned char, 8>;
using MessageDigest = std::array<unsigned char, 64>;

// The key id as minisign prints it: the eight bytes as a little-endian number in hex, without
// leading zeros.
std::string KeyIdText(const MinisignKeyId& id);

struct MinisignPublicKey {
  MinisignKeyId id{};
  std::array<unsigned char, 32> key{};
};

struct MinisignSecretKey {
  MinisignKeyId id{};
  std::array<unsigned char, 64> key{};
  ~MinisignSecretKey();  // wipes the key
};

struct MinisignSignature {
  MinisignKeyId id{};
  std::array<unsigned char, 64> signature{};
  std::string trusted_comment;
  std::array<unsigned char, 64> global_signature{};
};

// The base64 line of a public key file (blanks around it ignored).
MinisignPublicKey ParsePublicKey(std::string_view line);
// A public key file: its comment line and the base64 line.
std::string FormatPublicKeyFile(const MinisignPublicKey& key);
std::string PublicKeyLine(const MinisignPublicKey& key);

// A secret key file's text; `password` is asked only when the key is encrypted. A wrong password
// fails the checksum.
MinisignSecretKey ParseSecretKeyFile(std::string_view text,
                                     const std::function<std::string()>& password);
// A new key pair; the secret key file's text is encrypted with `password` (not empty) by scrypt
// with minisign's own limits.
struct MinisignKeyPair {
  MinisignPublicKey public_key;
  std::string secret_key_file;
};
MinisignKeyPair GenerateKeyPair(const std::string& password);

// BLAKE2b-512 of a message given in pieces.
class MessageHasher {
 public:
  MessageHasher();
  ~MessageHasher();
  MessageHasher(const MessageHasher&) = delete;
  MessageHasher& operator=(const MessageHasher&) = delete;
  void Update(std::string_view bytes);
  MessageDigest Final();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The text of a signature file for a message with this digest.
std::string SignDigest(const MinisignSecretKey& key, const MessageDigest& digest,
                       const std::string& untrusted_comment, const std::string& trusted_comment);
std::string FormatSignatureFile(const MinisignSignature& signature,
                                const std::string& untrusted_comment);
MinisignSignature ParseSignatureFile(std::string_view text);
// Whether both the signature of the digest and the global signature over the trusted comment
// hold for `key`. The key ids are not compared here.
bool VerifySignature(const MinisignPublicKey& key, const MinisignSignature& signature,
                     const MessageDigest& digest);

}  // namespace korvex
