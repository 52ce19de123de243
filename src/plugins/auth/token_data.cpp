#include "plugins/auth/text.hpp"
#include "plugins/auth/token_data.hpp"

#include <chrono>
#include <limits>

#include "plugins/auth/auth_error.hpp"
#include "support/json/uuid.hpp"
#include "support/json/codec_instances.hpp"

namespace merivane::wire {
MERIVANE_WIRE_INSTANTIATE(auth::TokenData)
} // namespace merivane::wire

namespace merivane::auth {

namespace {

constexpr std::int64_t kDefaultLifetime = 900;

} // namespace

std::string encode_token_data(const TokenData& tokens) {
    std::string out;
    wire::write(tokens, out);
    return out;
}

Result<TokenData> decode_token_data(std::string_view text) { return wire::read_text<TokenData>(text); }

Result<std::string> token_owner_id(const TokenData& tokens) {
    const auto& owner = tokens.id_token_sub ? tokens.id_token_sub : tokens.user_id;
    if (!owner || is_blank(*owner)) return auth_fail(AuthErrorKind::InvalidSession, "Auth token owner is missing");
    auto parsed = wire::Uuid::parse(*owner);
    if (!parsed) return auth_fail(AuthErrorKind::InvalidSession, "Auth token owner must be a UUID", parsed.error());
    return *owner;
}

std::int64_t unix_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

bool token_expires_within(const TokenData& tokens, std::int64_t margin_seconds) {
    constexpr auto lowest = std::numeric_limits<std::int64_t>::min();
    std::int64_t threshold = (margin_seconds > 0 && tokens.expires_at < lowest + margin_seconds) ? lowest
                                                                                                   : tokens.expires_at - margin_seconds;
    return unix_now() >= threshold;
}

std::int64_t token_expires_at(std::optional<std::int64_t> expires_in) { return unix_now() + expires_in.value_or(kDefaultLifetime); }

} // namespace merivane::auth
