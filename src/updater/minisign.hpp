#pragma once

#include <string_view>

#include "support/result.hpp"

// Minisign (Ed25519) signature checks over libsodium.
namespace merivane::updater {

// Verifies `data` against `signature_b64` (the base64 of a minisign signature file) with the key
// `public_key_b64` (the base64 of a minisign public key file). Accepts the legacy ("Ed") and the
// pre-hashed ("ED", BLAKE2b-512) forms; the key ids must match and the trusted comment's global
// signature must verify too.
Result<> verify_minisign(std::string_view public_key_b64, std::string_view signature_b64, std::string_view data);

// Base64 (standard alphabet, padding optional, no line breaks).
Result<std::string> base64_decode(std::string_view text);
std::string base64_encode(std::string_view bytes);

} // namespace merivane::updater
