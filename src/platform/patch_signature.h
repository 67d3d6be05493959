// The signature of a patch installer: one more payload block, "PatchSignature", holding a minisign
// signature file over every other block. The signed message is the blocks in payload order, each
// as its name length (u16, little-endian), its name, its size (u64, little-endian) and its bytes,
// so renaming, reordering, dropping or changing any block breaks the signature.
//
// The keys an installation trusts are the values PublicKey1, PublicKey2, ... (each the base64
// line of a minisign public key file) of the registry key SOFTWARE\Lumera\PatchSigning, read up to
// the first missing number. With no key configured nothing is enforced.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/errors.h"
#include "platform/minisign.h"

namespace korvex {

class Payload;
class Registry;

inline constexpr std::string_view kPatchSignatureBlock = "PatchSignature";
inline constexpr std::string_view kPatchSigningKey = "SOFTWARE\\Lumera\\PatchSigning";
// The untrusted comment of every patch signature. The block must be exactly the signature file
// korvex-pack writes, so not even a comment or a line end of it can change unnoticed.
inline constexpr std::string_view kSignatureComment = "signature from korvex-pack secret key";

// BLAKE2b-512 of the signed message of `payload` (the signature block left out).
MessageDigest PayloadDigest(const Payload& payload);

// The trusted keys. Throws Error naming the value when one of them is damaged.
std::vector<MinisignPublicKey> TrustedKeys(const Registry& registry);

// A payload refused by the signature check.
class PatchSignatureRefusal : public Error {
 public:
  using Error::Error;
};

struct PatchSignatureCheck {
  bool is_signed = false;
  std::string key_id;     // the signer's key id when signed
  bool verified = false;  // signed by a trusted key and intact
  bool enforced = false;  // trusted keys are configured
};

// Checks the payload against the trusted keys before anything of it is used. With keys
// configured, an unsigned payload, a key that is not listed or a signature that does not hold
// throws Error with the refusal; without keys it answers what it found and refuses nothing.
PatchSignatureCheck CheckPatchSignature(const Payload& payload, const Registry& registry);

}  // namespace korvex
