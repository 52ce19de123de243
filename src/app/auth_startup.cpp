#include "app/auth_startup.hpp"

#include <spdlog/spdlog.h>

#include "app/config.hpp"
#include "app/directories.hpp"

namespace merivane::app {

auth::AuthEnvironment auth_environment() {
    auth::AuthEnvironment env;
    env.api_config = []() -> Result<auth::ApiSettings> {
        auto config = TRY(api_config_from_env());
        return auth::ApiSettings{config.api_base_url, config.auth_issuer_url, config.auth_client_id};
    };
    env.local_data_dir = [] { return app_local_data_path(); };
    if (auto store = platform::credentials::CredentialStore::open_default()) env.credentials = std::move(*store);
    else spdlog::error("[auth] credential store is unavailable: {}", store.error());
    return env;
}

} // namespace merivane::app
