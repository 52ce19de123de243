#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/json.hpp"
#include "support/result.hpp"

// JSON Web Tokens signed with RS256, PS256 or ES256 and the keys of a JSON Web Key Set, over
// OpenSSL. Stateless; any thread.
namespace merivane::auth::jose {

inline constexpr std::string_view kNoMatchingKey = "No matching key found";
// The kind of that failure: the key set must be fetched again.
inline constexpr ErrorMark kNoMatchingKeyMark{"no matching key"};

std::string base64url_encode(std::span<const std::uint8_t> bytes);
inline std::string base64url_encode(std::string_view text) {
    return base64url_encode(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}
Result<std::vector<std::uint8_t>> base64url_decode(std::string_view text);

// `bytes` random bytes from the system's CSPRNG, base64url without padding.
std::string random_token(std::size_t bytes);
// base64url(SHA-256(text)).
std::string sha256_base64url(std::string_view text);

// A compact JWS split into its parts; nothing is verified yet.
struct Jwt {
    Json header;
    Json claims;
    std::string signing_input; // header.payload as received
    std::vector<std::uint8_t> signature;
};
Result<Jwt> parse_jwt(std::string_view compact);

// Checks the signature with a key of `jwks` that matches the header's "kid" and algorithm; the
// algorithm must be one of `allowed_algs`. A set without such a key fails with kNoMatchingKey, marked
// kNoMatchingKeyMark.
Result<> verify_jwt_signature(const Jwt& jwt, const Json& jwks, const std::vector<std::string>& allowed_algs);
// The key of `jwks` for the header's kid and algorithm.
Result<Json> select_jwk(const Json& jwks, const Json& header, std::string_view alg);
// The digest the algorithm's name calls for ("RS256" -> SHA-256, "..384", "..512").
Result<std::vector<std::uint8_t>> alg_digest(std::string_view alg, std::string_view text);

} // namespace merivane::auth::jose
