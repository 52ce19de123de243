#pragma once

#include <array>
#include <string_view>

#include <sodium.h>

#include "support/result.hpp"

// Minisign (Ed25519) signature checks over libsodium.
namespace merivane::updater {

// The BLAKE2b-512 digest that a pre-hashed signature covers, fed in pieces while the data arrives.
class MinisignDigest {
public:
    MinisignDigest();
    void update(std::string_view bytes);
    std::array<unsigned char, 64> finish();

private:
    crypto_generichash_state state_;
};

// Verifies `data` against `signature_b64` (the base64 of a minisign signature file) with the key
// `public_key_b64` (the base64 of a minisign public key file). Accepts the legacy ("Ed") and the
// pre-hashed ("ED", BLAKE2b-512) forms; the key ids must match and the trusted comment's global
// signature must verify too.
// `prehash`, when given, is the MinisignDigest of `data`, so that a pre-hashed signature is not
// hashed again.
Result<> verify_minisign(std::string_view public_key_b64, std::string_view signature_b64, std::string_view data,
                         const std::array<unsigned char, 64>* prehash = nullptr);

// Base64 (standard alphabet, padding optional, no line breaks).
Result<std::string> base64_decode(std::string_view text);
std::string base64_encode(std::string_view bytes);

} // namespace merivane::updater
