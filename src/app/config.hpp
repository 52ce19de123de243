#pragma once

#include <string>
#include <string_view>

#include "support/result.hpp"

namespace merivane::app {

// The backend configuration, read from the environment with built-in defaults.
struct ApiConfig {
    std::string api_base_url;
    std::string auth_issuer_url;
    std::string auth_client_id;
};

inline constexpr std::string_view default_api_base_url = "https://api.merivane.app";
inline constexpr std::string_view default_auth_issuer_url = "https://auth.merivane.app";
inline constexpr std::string_view default_auth_client_id = "merivane-desktop";

// The variable's value (else its built-in default), trimmed. A blank result fails with
// "required config value {name} is not set"; a set but blank variable does not fall back.
Result<std::string> config_value(std::string_view name);
// config_value with every trailing "/" removed; an empty result fails with
// "required config URL {name} is empty".
Result<std::string> config_url(std::string_view name);
// MERIVANE_API_URL, MERIVANE_AUTH_ISSUER_URL, MERIVANE_AUTH_CLIENT_ID in this order; the first error.
Result<ApiConfig> api_config_from_env();

} // namespace merivane::app
