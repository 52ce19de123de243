#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "commands/ports/port_members.hpp"
#include "framework/app_handle.hpp"
#include "platform/credentials/credential_store.hpp"
#include "framework/async_mutex.hpp"
#include "plugins/auth/token_data.hpp"
#include "support/observer.hpp"
#include "support/result.hpp"
#include "types/auth/auth_records.hpp"

namespace merivane::auth {

using types::AuthSession;
using types::AuthSessionStatus;
using framework::AsyncMutex;

class OidcHttpContext;

// The backend settings that sign-in reads from the environment.
struct ApiSettings {
    std::string api_base_url;
    std::string issuer_url;
    std::string client_id;
};

struct AuthTimings {
    std::chrono::milliseconds login_expiry{std::chrono::seconds(900)};
    std::chrono::milliseconds listener_stop_delay{std::chrono::seconds(60)};
    // A connection to the loopback listener: the request head must arrive within this time.
    std::chrono::milliseconds listener_read_timeout{std::chrono::seconds(10)};
    // Every request to the identity provider as a whole.
    std::chrono::milliseconds provider_timeout{std::chrono::seconds(20)};
};

// What sign-in takes from the rest of the program; start-up fills it, tests replace parts. The
// sign-in state is made with it whole: every call is set, the observers (`on_*`) may be empty.
struct AuthEnvironment {
    static constexpr std::string_view host_name = "AuthEnvironment";
    // The API base URL, issuer URL and client id (trimmed, defaults applied).
    std::function<Result<ApiSettings>()> api_config;
    // The application's local data directory (holds "auth/logged-out").
    std::function<Result<std::filesystem::path>()> local_data_dir;
    // The credential store; none when it could not be resolved (every use then fails).
    std::optional<std::shared_ptr<platform::credentials::CredentialStore>> credentials;
    // Switches the local database to the signed-in user and records the outcome in the database
    // status.
    std::function<Result<>(const std::string& user_id)> claim_local_data;
    // Told the applied session's status (product analytics records whether somebody is signed in).
    Observer<void(types::AuthSessionStatus)> on_signed_in;
    // Told the applied session (cloud folder sync follows it, and returns once its daemon change
    // is done).
    Observer<void(const types::AuthSession&)> on_cloud_sync_session;
    // Told the applied session (server sync runs while the database's user is signed in).
    Observer<void(const types::AuthSession&)> on_sync_session;
    AuthTimings timings;

    // The credential store, or null.
    platform::credentials::CredentialStore* credential_store() const { return credentials ? credentials->get() : nullptr; }
};
MERIVANE_PORT_MEMBERS(AuthEnvironment, api_config, local_data_dir, credentials, claim_local_data, on_signed_in,
                      on_cloud_sync_session, on_sync_session, timings)

struct AuthConfig {
    std::string issuer_url;
    std::string client_id;
    std::vector<std::string> scopes;
    std::shared_ptr<OidcHttpContext> http_client;
};

// A sign-in waiting for its browser callback.
struct PendingLogin {
    std::string login_id;
    std::string redirect_uri;
    std::string state;
    std::string nonce;
    std::string pkce_verifier;
    std::uint64_t generation = 0;
    std::uint16_t port = 0;
};

struct LoginStarting {
    std::string login_id;
    std::uint64_t generation = 0;
    std::uint16_t port = 0;
};
struct LoginCompleting {
    std::string login_id;
    std::uint64_t generation = 0;
};
// The one sign-in that may be in progress.
using LoginSlot = std::variant<std::monostate, LoginStarting, PendingLogin, LoginCompleting>;

// A login removed from the slot; `listening` when its listener may still run.
struct TakenLogin {
    std::string login_id;
    bool listening = false;
    std::uint16_t port = 0;
};

struct SyncAuthCredentials {
    std::string access_token;
    std::string user_id;
    std::uint64_t generation = 0;
};

// A session change: the new session, the session_lock guard that the change holds (released when
// its side effects are done) and the generation after the change.
struct AuthActivation {
    AuthSession session;
    AsyncMutex::Guard guard;
    std::uint64_t generation = 0;
};

struct TokenSnapshot {
    std::uint64_t generation = 0;
    TokenData tokens;
};

// The fields behind the state lock.
struct AuthFields {
    std::optional<AuthConfig> config;
    std::optional<TokenData> tokens;
    std::optional<std::string> user_id;
    std::optional<std::string> email;
    AuthSessionStatus status = AuthSessionStatus::Unauthenticated;
    LoginSlot login_slot;
    std::uint64_t generation = 0;
};

// The one sign-in state of the program, managed application state.
// Locks, always in this order: refresh_lock, session_lock, token_store_lock, then the state lock
// (`with_fields`), which is held only for a few reads and writes and never across a wait.
// The three asynchronous locks guard no data; their guards may move between tasks.
// Thread-safe.
class CallbackListeners;

class AuthState : public std::enable_shared_from_this<AuthState> {
public:
    AuthState(std::optional<framework::AppHandle> app, AuthEnvironment env);

    // The application, when the state belongs to one (events, managed state, the runtime).
    const std::optional<framework::AppHandle>& app() const { return app_; }
    const AuthEnvironment& environment() const { return env_; }
    // The logout marker's path, or the text of the failure to resolve it.
    const Result<std::filesystem::path>& logout_marker_path() const { return logout_marker_path_; }

    AsyncMutex& session_lock() const { return *session_lock_; }
    AsyncMutex& refresh_lock() const { return *refresh_lock_; }
    AsyncMutex& token_store_lock() const { return *token_store_lock_; }
    // The sign-in's loopback listeners (callback_listeners.hpp); shared with delayed stops.
    const std::shared_ptr<CallbackListeners>& callback_listeners() const { return callback_listeners_; }

    template <class F>
    auto with_fields(F&& fn) const {
        std::lock_guard lock(mutex_);
        return fn(fields_);
    }

private:
    std::optional<framework::AppHandle> app_;
    AuthEnvironment env_;
    Result<std::filesystem::path> logout_marker_path_;
    std::shared_ptr<AsyncMutex> session_lock_ = AsyncMutex::create();
    std::shared_ptr<AsyncMutex> refresh_lock_ = AsyncMutex::create();
    std::shared_ptr<AsyncMutex> token_store_lock_ = AsyncMutex::create();
    std::shared_ptr<CallbackListeners> callback_listeners_;
    mutable std::mutex mutex_;
    mutable AuthFields fields_;
};

std::shared_ptr<AuthState> auth_state_new(std::optional<framework::AppHandle> app, AuthEnvironment env);

// Builds the configuration once; the first stored one wins.
Result<> auth_config(AuthState& state);
// "Auth is not configured" until auth_config succeeded.
Result<AuthConfig> auth_config_snapshot(const AuthState& state);
AuthSession auth_get_session(const AuthState& state);
// "Auth tokens are missing" without a record.
Result<TokenSnapshot> auth_token_snapshot(const AuthState& state);
// Credentials for a server call by `db_user_id`; nothing when the token must be refreshed first.
Result<std::optional<SyncAuthCredentials>> sync_auth_credentials(const AuthState& state, const std::string& db_user_id);
bool auth_session_matches(const AuthState& state, const SyncAuthCredentials& credentials, const std::string& user_id);
// authOffline with the record's owner and e-mail.
Result<AuthSession> auth_session_from_tokens(const TokenData& tokens);

// Under the state lock held by the caller: replaces the session and bumps the generation.
AuthSession auth_state_set_session(AuthFields& fields, std::optional<TokenData> tokens, AuthSession session);
AuthActivation auth_activate_session(AuthFields& fields, std::optional<TokenData> tokens, AuthSession session,
                                     AsyncMutex::Guard guard);
AuthSession unauthenticated_session();

std::optional<TakenLogin> take_login_slot(const AuthState& state);
void clear_starting_login(const AuthState& state, const std::string& login_id, std::uint64_t generation);
void clear_completing_login(const AuthState& state, const std::string& login_id, std::uint64_t generation);

inline constexpr std::string_view kSessionChangedDuringRefresh = "Auth session changed during token refresh";
inline constexpr std::string_view kSessionChangedDuringInit = "Auth session changed during initialization";

} // namespace merivane::auth
