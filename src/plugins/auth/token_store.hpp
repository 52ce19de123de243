#pragma once

#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/credentials/credential_store.hpp"
#include "plugins/auth/auth_error.hpp"
#include "plugins/auth/token_data.hpp"
#include "support/result.hpp"

// The token record across restarts: the credential entry "merivane-auth"/"tokens", and the logout
// marker file whose presence means that the last logout was not followed by a sign-in (every load
// then deletes what is still stored). Blocking: callers hold token_store_lock and call through
// run_token_store_task from the blocking pool.
namespace merivane::auth {

// The logout marker file, or why it has no path.
using MarkerPath = Result<std::filesystem::path>;
using platform::credentials::CredentialStore;

inline constexpr std::string_view token_store_service = "merivane-auth";
inline constexpr std::string_view token_store_user = "tokens";

Result<std::optional<TokenData>> token_store_load(CredentialStore* store, const MarkerPath& marker);
Result<> token_store_save(CredentialStore* store, const MarkerPath& marker, const TokenData& tokens);
Result<> token_store_delete(CredentialStore* store);
// The marker first, then the credentials, always both.
Result<> token_store_persist_logout(CredentialStore* store, const MarkerPath& marker);

// Runs one store operation: its failure becomes CredentialStoreUnavailable; an operation that
// does not complete (it threw) gives "auth token store <name> task failed", without kind.
template <class F>
auto run_token_store_task(std::string_view name, F&& operation) -> decltype(operation()) {
    using R = decltype(operation());
    try {
        auto outcome = operation();
        if (!outcome) return R(std::unexpect, auth_error(AuthErrorKind::CredentialStoreUnavailable, std::move(outcome).error()));
        return outcome;
    } catch (const std::exception& e) {
        return R(std::unexpect, Error::wrap("auth token store " + std::string(name) + " task failed", Error(e.what())));
    }
}

} // namespace merivane::auth
