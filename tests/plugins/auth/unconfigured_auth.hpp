#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "framework/app_handle.hpp"
#include "plugins/auth/auth_state.hpp"

namespace merivane::auth::testing {

// A sign-in state whose program has no sign-in: not configured, no local data folder, no
// credential store; a claim leaves the local data with its owner.
inline std::shared_ptr<AuthState> unconfigured_auth_state(std::optional<framework::AppHandle> app) {
    return auth_state_new(std::move(app), AuthEnvironment{
        .api_config = []() -> Result<ApiSettings> { return fail("Auth is not configured"); },
        .local_data_dir = []() -> Result<std::filesystem::path> { return fail("no local data directory"); },
        .claim_local_data = [](const std::string&) -> Result<> { return {}; }});
}

} // namespace merivane::auth::testing
