/*
 * Resolves the backend settings from environment variables, with constants as defaults. TRY hands
 * the first failure straight to the caller, so an ApiConfig is returned complete or not at all.
 */
#include "app/config.hpp"

#include <fmt/format.h>

#include "app/texts.hpp"
#include "support/ascii.hpp"
#include "support/env.hpp"

namespace merivane::app {
namespace {

std::optional<std::string_view> built_in_default(std::string_view name) {
    if (name == "MERIVANE_API_URL") return default_api_base_url;
    if (name == "MERIVANE_AUTH_ISSUER_URL") return default_auth_issuer_url;
    if (name == "MERIVANE_AUTH_CLIENT_ID") return default_auth_client_id;
    return std::nullopt;
}

} // namespace

Result<std::string> config_value(std::string_view name) {
    std::string raw;
    auto value = env::get(std::string(name).c_str());
    // A value that is not valid UTF-8 is treated like an unset one and falls back to the default;
    // a name without a default leaves `raw` empty and fails below.
    if (value && is_valid_utf8(*value))
        raw = *value;
    else if (auto fallback = built_in_default(name))
        raw = *fallback;
    std::string trimmed(ascii::trim(raw));
    if (trimmed.empty()) return fail(fmt::format("required config value {} is not set", name));
    return trimmed;
}

Result<std::string> config_url(std::string_view name) {
    std::string value = TRY(config_value(name));
    while (!value.empty() && value.back() == '/') value.pop_back();
    // A value of `/` passes config_value but is empty once the slashes are gone; `base//` becomes
    // `base`.
    if (value.empty()) return fail(fmt::format("required config URL {} is empty", name));
    return value;
}

Result<ApiConfig> api_config_from_env() {
    ApiConfig config;
    config.api_base_url = TRY(config_url("MERIVANE_API_URL"));
    config.auth_issuer_url = TRY(config_url("MERIVANE_AUTH_ISSUER_URL"));
    config.auth_client_id = TRY(config_value("MERIVANE_AUTH_CLIENT_ID"));
    return config;
}

} // namespace merivane::app
