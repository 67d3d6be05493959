/*
 * Decides whether a patch may be used by hashing its payload blocks and checking the signature
 * block against the registry's keys. CheckPatchSignature loads the keys first, because having one
 * is what turns a finding into a refusal. It then parses the block, picks the key by id and reads
 * the whole payload for the digest last.
 */
#include "platform/patch_signature.h"

#include <fcntl.h>

#include <algorithm>

#include "platform/errors.h"
#include "platform/file_io.h"
#include "platform/payload.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace korvex {
namespace {

constexpr uint64_t kChunkSize = uint64_t{1} << 20;

constexpr const char* kUnsigned =
    "Патч не підписано, а на цьому сервері дозволено встановлювати лише патчі, підписані "
    "довіреним ключем.";
constexpr const char* kBadSignature =
    "Підпис патчу не збігається з його вмістом: файл програми пошкоджено або змінено.";

std::string UnknownKeyMessage(const std::string& key_id) {
  return "Патч підписано ключем " + key_id +
         ", якого немає серед довірених ключів (розділ реєстру " + std::string(kPatchSigningKey) +
         ").";
}

}  // namespace

MessageDigest PayloadDigest(const Payload& payload) {
  MessageHasher hasher;
  PosixFile file(payload.Path(), O_RDONLY | O_CLOEXEC);
  for (const PayloadBlock& block : payload.Blocks()) {
    if (SameText(block.name, kPatchSignatureBlock))
      continue;
    // Lengths go in before the data, so bytes cannot move between a name, its block and the next
    // block without changing the hash. A block "ab" of 3 bytes adds 2 + 2 + 8 + 3 = 15 bytes.
    hasher.Update(LittleEndian(block.name.size(), 2) + block.name + LittleEndian(block.size, 8));
    for (uint64_t done = 0; done < block.size; done += kChunkSize) {
      hasher.Update(file.ReadAt(block.offset + done, std::min(kChunkSize, block.size - done)));
    }
  }
  return hasher.Final();
}

std::vector<MinisignPublicKey> TrustedKeys(const Registry& registry) {
  std::vector<MinisignPublicKey> keys;
  for (int number = 1;; ++number) {
    std::string name = "PublicKey" + std::to_string(number);
    std::optional<std::string> line = registry.ReadString(kPatchSigningKey, name);
    // A gap ends the list: with PublicKey1 and PublicKey3 set, only the first is trusted.
    if (!line)
      return keys;
    try {
      keys.push_back(ParsePublicKey(*line));
    } catch (const Error& error) {
      throw Error("Довірений ключ " + name + " (розділ реєстру " + std::string(kPatchSigningKey) +
                  ") пошкоджено: " + error.what());
    }
  }
}

PatchSignatureCheck CheckPatchSignature(const Payload& payload, const Registry& registry) {
  std::vector<MinisignPublicKey> keys = TrustedKeys(registry);
  PatchSignatureCheck check;
  check.enforced = !keys.empty();
  check.is_signed = payload.Has(kPatchSignatureBlock);
  if (!check.is_signed) {
    if (check.enforced)
      throw PatchSignatureRefusal(kUnsigned);
    return check;
  }
  // Without trusted keys nothing is enforced, so a damaged signature block only goes unnamed.
  MinisignSignature signature;
  // The refusal thrown inside is itself an Error, so the handler below catches it too: without
  // keys a block that differs from its canonical text is let through with no key id, and with keys
  // the same refusal is thrown again.
  try {
    std::string text = payload.Read(kPatchSignatureBlock);
    signature = ParseSignatureFile(text);
    if (FormatSignatureFile(signature, std::string(kSignatureComment)) != text)
      throw PatchSignatureRefusal(kBadSignature);
  } catch (const Error&) {
    if (!check.enforced)
      return check;
    throw PatchSignatureRefusal(kBadSignature);
  }
  check.key_id = KeyIdText(signature.id);
  if (!check.enforced)
    return check;
  // The id only selects a key and proves nothing; the proof is VerifySignature.
  auto key = std::find_if(keys.begin(), keys.end(), [&](const MinisignPublicKey& trusted) {
    return trusted.id == signature.id;
  });
  if (key == keys.end())
    throw PatchSignatureRefusal(UnknownKeyMessage(check.key_id));
  if (!VerifySignature(*key, signature, PayloadDigest(payload)))
    throw PatchSignatureRefusal(kBadSignature);
  check.verified = true;
  return check;
}

}  // namespace korvex
