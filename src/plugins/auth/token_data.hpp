#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "support/json/wire.hpp"
#include "support/result.hpp"

namespace merivane::auth {

// The signed-in user's token record, kept in the credential store between runs.
struct TokenData {
    std::string access_token;
    std::optional<std::string> refresh_token;
    std::int64_t expires_at = 0; // Unix seconds, UTC
    std::optional<std::string> user_id;
    std::optional<std::string> id_token_sub;
    std::optional<std::string> id_token_nonce;
    std::optional<std::string> email;

    bool operator==(const TokenData&) const = default;
};

// The stored form: compact JSON, keys in declaration order, null for absent values.
std::string encode_token_data(const TokenData& tokens);
// Keys in any order, unknown keys ignored, a repeated key refused; or the seven-element array.
Result<TokenData> decode_token_data(std::string_view text);

// The token owner: idTokenSub when present, else userId; it must be a UUID as stored (InvalidSession
// "Auth token owner is missing" / "Auth token owner must be a UUID").
Result<std::string> token_owner_id(const TokenData& tokens);

std::int64_t unix_now();
// now >= expires_at - margin (the subtraction saturates).
bool token_expires_within(const TokenData& tokens, std::int64_t margin_seconds);
// now + expires_in, or now + 900 without one.
std::int64_t token_expires_at(std::optional<std::int64_t> expires_in);

} // namespace merivane::auth

namespace merivane::wire {

MERIVANE_DESCRIBE(auth::TokenData) {
    static constexpr std::string_view module = "plugins::auth::token_data";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto fields = wire::fields(
        required("access_token", &T::access_token),
        optional("refresh_token", &T::refresh_token),
        required("expires_at", &T::expires_at),
        optional("user_id", &T::user_id),
        optional("id_token_sub", &T::id_token_sub),
        optional("id_token_nonce", &T::id_token_nonce),
        optional("email", &T::email));
};

} // namespace merivane::wire
