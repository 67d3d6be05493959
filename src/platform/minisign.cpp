/*
 * Turns minisign key and signature files into fixed-size structs and back, and signs and checks
 * message digests with them. Parsing follows one path: split the text into lines, decode a base64
 * line to an exact length, check the algorithm tags, then cut the fields out by offset, which the
 * exact length makes valid. A message passes through MessageHasher, and its digest goes on to
 * SignDigest or VerifySignature. Entry points that hash, sign, verify or draw random bytes first
 * see to it that libsodium is initialised.
 */
#include "platform/minisign.h"

#include <sodium.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "platform/errors.h"
#include "platform/text.h"

namespace korvex {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";
constexpr std::string_view kKeyAlgorithm = "Ed";
constexpr std::string_view kHashedAlgorithm = "ED";
constexpr std::string_view kScrypt = "Sc";
// The length is spelled out because a view made from the literal alone would stop at the first
// zero byte and be empty.
constexpr std::string_view kNoKdf{"\0\0", 2};
constexpr std::string_view kChecksumAlgorithm = "B2";
constexpr size_t kSaltSize = crypto_pwhash_scryptsalsa208sha256_SALTBYTES;
// Key id, secret key and checksum: the part of a secret key file that the password encrypts.
constexpr size_t kKeyPartSize = 8 + 64 + 32;
// With a 32-byte salt this is 6 + 32 + 16 + 104 = 158 bytes, so the encrypted part starts at byte
// 54.
constexpr size_t kSecretKeySize = 2 + 2 + 2 + kSaltSize + 8 + 8 + kKeyPartSize;

void InitSodium() {
  // sodium_init answers 1 when the library is already set up, so only a negative result is a
  // failure and every entry point may call this again.
  if (sodium_init() < 0)
    throw Error("Бібліотеку libsodium не вдалося ініціалізувати.");
}

std::string ToBase64(std::string_view bytes) {
  // The encoded length counts a closing zero byte, which the resize below cuts off again.
  std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  text.resize(std::strlen(text.c_str()));
  return text;
}

// The bytes of a base64 line, which must decode to exactly `size` bytes.
std::string FromBase64(std::string_view line, size_t size, const std::string& what) {
  std::string text = Trim(std::string(line));
  std::string bytes(text.size(), '\0');
  size_t length = 0;
  // The buffer is as long as the text, which is enough because four characters carry at most three
  // bytes. With no end pointer given, libsodium fails on a character it cannot decode instead of
  // stopping there; the length comparison then rejects valid base64 of the wrong size.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(),
                        text.size(), nullptr, &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      length != size) {
    throw Error(what + ": невірний формат.");
  }
  bytes.resize(length);
  return bytes;
}

template <size_t N>
std::string_view View(const std::array<unsigned char, N>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), N};
}

// The source must hold at least N bytes, as memcpy checks nothing. Callers pass slices of input
// whose length FromBase64 enforced, or a whole signature.
template <size_t N>
void CopyTo(std::array<unsigned char, N>& target, std::string_view source) {
  std::memcpy(target.data(), source.data(), N);
}

// The lines of a key or signature file without their line ends.
std::vector<std::string> FileLines(std::string_view text) {
  std::vector<std::string> lines;
  for (std::string& line : Split(std::string(text), '\n')) {
    // Files with CRLF line ends must parse alike. A carriage return left on the trusted comment
    // would become part of the signed text and break the global signature.
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    lines.push_back(std::move(line));
  }
  return lines;
}

// Unkeyed BLAKE2b with a 32-byte result over the tag, the id and the key, so a changed id is
// noticed as well as a changed key. The joined input holds a copy of the secret key and is wiped
// for that reason.
std::string KeyChecksum(std::string_view id, std::string_view key) {
  std::string sum(32, '\0');
  std::string input = std::string(kKeyAlgorithm) + std::string(id) + std::string(key);
  crypto_generichash(reinterpret_cast<unsigned char*>(sum.data()), sum.size(),
                     reinterpret_cast<const unsigned char*>(input.data()), input.size(), nullptr,
                     0);
  sodium_memzero(input.data(), input.size());
  return sum;
}

// XORs the key part with the scrypt stream of the password (encrypts and decrypts alike).
void ApplyPassword(std::string& key_part, const std::string& password, std::string_view salt,
                   uint64_t ops_limit, uint64_t memory_limit) {
  std::string stream(key_part.size(), '\0');
  // Salt and both limits must be the ones used for encryption, or a different stream comes out.
  // That is not noticed here: only the checksum comparison in ParseSecretKeyFile tells a wrong
  // password.
  if (crypto_pwhash_scryptsalsa208sha256(reinterpret_cast<unsigned char*>(stream.data()),
                                         stream.size(), password.data(), password.size(),
                                         reinterpret_cast<const unsigned char*>(salt.data()),
                                         ops_limit, memory_limit) != 0) {
    throw Error("Секретний ключ: не вистачає пам'яті для розшифрування.");
  }
  for (size_t i = 0; i < key_part.size(); ++i)
    key_part[i] = static_cast<char>(key_part[i] ^ stream[i]);
  sodium_memzero(stream.data(), stream.size());
}

std::string Sign(const MinisignSecretKey& key, std::string_view message) {
  std::string signature(crypto_sign_BYTES, '\0');
  crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                       key.key.data());
  return signature;
}

bool Verify(const MinisignPublicKey& key, std::string_view signature, std::string_view message) {
  return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.data()),
                                     reinterpret_cast<const unsigned char*>(message.data()),
                                     message.size(), key.key.data()) == 0;
}

}  // namespace

std::string KeyIdText(const MinisignKeyId& id) {
  // Room for sixteen hex digits and the closing zero. An id of bytes 2A 01 followed by zeros is
  // the number 0x12A and prints as "12A".
  char text[17];
  std::snprintf(text, sizeof text, "%" PRIX64, LoadLittleEndian(View(id)));
  return text;
}

MinisignSecretKey::~MinisignSecretKey() {
  sodium_memzero(key.data(), key.size());
}

MinisignPublicKey ParsePublicKey(std::string_view line) {
  std::string bytes = FromBase64(line, 2 + 8 + 32, "Відкритий ключ");
  // The tag in a key names the key type and stays "Ed", although the signatures made with it here
  // carry "ED".
  if (bytes.substr(0, 2) != kKeyAlgorithm)
    throw Error("Відкритий ключ: алгоритм не Ed25519.");
  MinisignPublicKey key;
  CopyTo(key.id, std::string_view(bytes).substr(2, 8));
  CopyTo(key.key, std::string_view(bytes).substr(10, 32));
  return key;
}

std::string PublicKeyLine(const MinisignPublicKey& key) {
  return ToBase64(std::string(kKeyAlgorithm) + std::string(View(key.id)) +
                  std::string(View(key.key)));
}

std::string FormatPublicKeyFile(const MinisignPublicKey& key) {
  return std::string(kUntrusted) + "minisign public key " + KeyIdText(key.id) + "\n" +
         PublicKeyLine(key) + "\n";
}

// Checks the tags in the clear first, so an unsupported file fails before the password is asked.
// The last 104 bytes are then decrypted if need be and proved by their checksum before a key is
// returned.
MinisignSecretKey ParseSecretKeyFile(std::string_view text,
                                     const std::function<std::string()>& password) {
  InitSodium();
  std::vector<std::string> lines = FileLines(text);
  if (lines.size() < 2 || !lines[0].starts_with(kUntrusted))
    throw Error("Секретний ключ: невірний формат.");
  std::string bytes = FromBase64(lines[1], kSecretKeySize, "Секретний ключ");
  std::string_view view(bytes);
  std::string_view kdf = view.substr(2, 2);
  if (view.substr(0, 2) != kKeyAlgorithm || view.substr(4, 2) != kChecksumAlgorithm ||
      (kdf != kScrypt && kdf != kNoKdf)) {
    throw Error("Секретний ключ: алгоритм не підтримується.");
  }
  std::string salt(view.substr(6, kSaltSize));
  uint64_t ops_limit = LoadLittleEndian(view.substr(6 + kSaltSize, 8));
  uint64_t memory_limit = LoadLittleEndian(view.substr(14 + kSaltSize, 8));
  // Must be settled before bytes is wiped: kdf is a view into it, and after the wipe it would read
  // as two zeros, the mark of an unencrypted key. The salt is copied out for the same reason.
  bool encrypted = kdf == kScrypt;
  std::string key_part = bytes.substr(kSecretKeySize - kKeyPartSize);
  sodium_memzero(bytes.data(), bytes.size());
  if (encrypted) {
    std::string secret = password();
    ApplyPassword(key_part, secret, salt, ops_limit, memory_limit);
    sodium_memzero(secret.data(), secret.size());
  }
  // minisign leaves the checksum of an unencrypted key zero.
  std::string_view part(key_part);
  std::string_view checksum = part.substr(72, 32);
  // The decrypted part is id at 0, key at 8, checksum at 72. An all-zero checksum is accepted only
  // without encryption; for an encrypted key it would have to match like any other.
  bool intact = KeyChecksum(part.substr(0, 8), part.substr(8, 64)) == checksum ||
                (!encrypted && checksum.find_first_not_of('\0') == std::string_view::npos);
  MinisignSecretKey key;
  CopyTo(key.id, part.substr(0, 8));
  CopyTo(key.key, part.substr(8, 64));
  // Wiped before the verdict is acted on, so the failing path leaves no plain key part behind
  // either; the key struct wipes itself when it goes out of scope.
  sodium_memzero(key_part.data(), key_part.size());
  if (!intact)
    throw Error("Секретний ключ: невірний пароль або ключ пошкоджено.");
  return key;
}

MinisignKeyPair GenerateKeyPair(const std::string& password) {
  InitSodium();
  Check(!password.empty(), "GenerateKeyPair: a secret key needs a password");
  MinisignKeyPair pair;
  MinisignSecretKey secret;
  crypto_sign_keypair(pair.public_key.key.data(), secret.key.data());
  // The id is random, not derived from the key. Both halves get the same one, which is how a
  // verifier later picks the public key that belongs to a signature.
  randombytes_buf(secret.id.data(), secret.id.size());
  pair.public_key.id = secret.id;

  std::string salt(kSaltSize, '\0');
  randombytes_buf(salt.data(), salt.size());
  // These limits are written into the file and ParseSecretKeyFile reads them from there, so
  // changing them here leaves earlier key files readable.
  uint64_t ops_limit = crypto_pwhash_scryptsalsa208sha256_OPSLIMIT_SENSITIVE;
  uint64_t memory_limit = crypto_pwhash_scryptsalsa208sha256_MEMLIMIT_SENSITIVE;
  // The order has to match the offsets ParseSecretKeyFile cuts at, and the checksum is taken over
  // the plain key, before the password is applied.
  std::string key_part = std::string(View(secret.id)) + std::string(View(secret.key)) +
                         KeyChecksum(View(secret.id), View(secret.key));
  ApplyPassword(key_part, password, salt, ops_limit, memory_limit);
  std::string bytes = std::string(kKeyAlgorithm) + std::string(kScrypt) +
                      std::string(kChecksumAlgorithm) + salt + LittleEndian(ops_limit, 8) +
                      LittleEndian(memory_limit, 8) + key_part;
  pair.secret_key_file =
      std::string(kUntrusted) + "minisign encrypted secret key\n" + ToBase64(bytes) + "\n";
  sodium_memzero(key_part.data(), key_part.size());
  sodium_memzero(bytes.data(), bytes.size());
  return pair;
}

// Defined only here, so the libsodium header stays out of the class's own header.
struct MessageHasher::State {
  crypto_generichash_state state;
};

MessageHasher::MessageHasher() : state_(std::make_unique<State>()) {
  InitSodium();
  // The digest length is fixed at this point: 64 bytes, the size of MessageDigest. Final has to
  // ask for the same length.
  crypto_generichash_init(&state_->state, nullptr, 0, crypto_generichash_BYTES_MAX);
}

// Defaulted here rather than in the header because unique_ptr needs the complete State to delete
// it.
MessageHasher::~MessageHasher() = default;

void MessageHasher::Update(std::string_view bytes) {
  crypto_generichash_update(&state_->state, reinterpret_cast<const unsigned char*>(bytes.data()),
                            bytes.size());
}

// Ends the hash; the state takes no further Update or Final, so another message needs a new
// hasher.
MessageDigest MessageHasher::Final() {
  MessageDigest digest;
  crypto_generichash_final(&state_->state, digest.data(), digest.size());
  return digest;
}

// Signs twice, and the order matters: the second signature covers the first one followed by the
// trusted comment. That ties the comment to this very message, while the untrusted comment is
// covered by neither.
std::string SignDigest(const MinisignSecretKey& key, const MessageDigest& digest,
                       const std::string& untrusted_comment, const std::string& trusted_comment) {
  InitSodium();
  MinisignSignature signature;
  signature.id = key.id;
  CopyTo(signature.signature, Sign(key, View(digest)));
  signature.trusted_comment = trusted_comment;
  CopyTo(signature.global_signature,
         Sign(key, std::string(View(signature.signature)) + trusted_comment));
  return FormatSignatureFile(signature, untrusted_comment);
}

// Neither comment may contain a line break, since ParseSignatureFile finds the four parts by their
// line number.
std::string FormatSignatureFile(const MinisignSignature& signature,
                                const std::string& untrusted_comment) {
  return std::string(kUntrusted) + untrusted_comment + "\n" +
         ToBase64(std::string(kHashedAlgorithm) + std::string(View(signature.id)) +
                  std::string(View(signature.signature))) +
         "\n" + std::string(kTrusted) + signature.trusted_comment + "\n" +
         ToBase64(View(signature.global_signature)) + "\n";
}

MinisignSignature ParseSignatureFile(std::string_view text) {
  InitSodium();
  std::vector<std::string> lines = FileLines(text);
  // Lines past the fourth are ignored here, so several texts can give the same signature; a caller
  // that needs the exact text must format the result again and compare.
  if (lines.size() < 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted))
    throw Error("Підпис: невірний формат.");
  std::string bytes = FromBase64(lines[1], 2 + 8 + 64, "Підпис");
  if (bytes.substr(0, 2) != kHashedAlgorithm)
    throw Error("Підпис: алгоритм не підтримується.");
  MinisignSignature signature;
  CopyTo(signature.id, std::string_view(bytes).substr(2, 8));
  CopyTo(signature.signature, std::string_view(bytes).substr(10, 64));
  signature.trusted_comment = lines[2].substr(kTrusted.size());
  CopyTo(signature.global_signature, FromBase64(lines[3], 64, "Підпис"));
  return signature;
}

// The digest is checked first and a failure there skips the second check. The trusted comment may
// be relied on only when this returns true.
bool VerifySignature(const MinisignPublicKey& key, const MinisignSignature& signature,
                     const MessageDigest& digest) {
  InitSodium();
  return Verify(key, View(signature.signature), View(digest)) &&
         Verify(key, View(signature.global_signature),
                std::string(View(signature.signature)) + signature.trusted_comment);
}

}  // namespace korvex
