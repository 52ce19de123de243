/*
 * Builds the sign-in state and carries out the reads and changes of its fields. Functions that
 * take the state enter its lock themselves, while those that take the fields rely on the caller
 * holding it. The generation ties them together: each session change raises it, credentials and
 * token snapshots carry it away, and a later comparison shows whether the session has changed
 * since. The login slot is emptied either by taking the login out or by clearing one exact
 * attempt.
 */
#include "plugins/auth/auth_state.hpp"

#include "plugins/auth/auth_error.hpp"
#include "plugins/auth/callback_listeners.hpp"
#include "plugins/auth/oidc/provider.hpp"

namespace merivane::auth {

namespace {

// A failure is kept as a value in the state, so construction goes on without a marker path.
Result<std::filesystem::path> resolve_marker_path(const AuthEnvironment& env) {
    auto dir = env.local_data_dir();
    if (!dir) return fail(Error::wrap("failed to resolve auth logout marker path", dir.error()));
    return *dir / "auth" / "logged-out";
}

const std::vector<std::string>& scope_list() {
    static const std::vector<std::string> scopes{"openid", "profile", "email", "resource.read", "resource.write"};
    return scopes;
}

} // namespace

// The marker path is resolved from `env_`, not from the moved-from parameter, so `env_` must stay
// declared before `logout_marker_path_`.
AuthState::AuthState(std::optional<framework::AppHandle> app, AuthEnvironment env)
    : app_(std::move(app)), env_(commands::whole_host(std::move(env))), logout_marker_path_(resolve_marker_path(env_)),
      callback_listeners_(std::make_shared<CallbackListeners>()) {}

std::shared_ptr<AuthState> auth_state_new(std::optional<framework::AppHandle> app, AuthEnvironment env) {
    return std::make_shared<AuthState>(std::move(app), std::move(env));
}

Result<> auth_config(AuthState& state) {
    // The check and the store are separate lock sections, since building the client in between
    // must not hold the state lock. Two callers may therefore both build.
    if (state.with_fields([](AuthFields& f) { return f.config.has_value(); })) return {};
    auto settings = TRY(state.environment().api_config());
    auto built = TRY(oidc_http_client(settings.issuer_url, settings.client_id, scope_list(), state.environment().timings.provider_timeout));
    state.with_fields([&](AuthFields& f) {
        // A caller that finds a configuration stored meanwhile drops its own and still succeeds,
        // so all users share one client.
        if (!f.config) f.config = std::move(built);
    });
    return {};
}

Result<AuthConfig> auth_config_snapshot(const AuthState& state) {
    auto config = state.with_fields([](AuthFields& f) { return f.config; });
    if (!config) return fail("Auth is not configured");
    return std::move(*config);
}

AuthSession auth_get_session(const AuthState& state) {
    return state.with_fields([](AuthFields& f) { return AuthSession{f.status, f.user_id, f.email}; });
}

Result<TokenSnapshot> auth_token_snapshot(const AuthState& state) {
    // Tokens and generation are copied in one lock section, so the pair belongs to the same
    // session.
    auto snapshot = state.with_fields([](AuthFields& f) -> std::optional<TokenSnapshot> {
        if (!f.tokens) return std::nullopt;
        return TokenSnapshot{f.generation, *f.tokens};
    });
    if (!snapshot) return fail("Auth tokens are missing");
    return std::move(*snapshot);
}

Result<std::optional<SyncAuthCredentials>> sync_auth_credentials(const AuthState& state, const std::string& db_user_id) {
    // The checks run in order: status, tokens, owner, expiry. A wrong owner is thus an error even
    // when the token is also about to expire. The lock is not recursive, so nothing called in here
    // may enter `with_fields` again.
    return state.with_fields([&](AuthFields& f) -> Result<std::optional<SyncAuthCredentials>> {
        if (f.status != AuthSessionStatus::Authenticated)
            return auth_fail(AuthErrorKind::Transient, "Auth identity is not available for sync");
        if (!f.tokens) return auth_fail(AuthErrorKind::InvalidSession, "Auth tokens are missing");
        auto owner = TRY(token_owner_id(*f.tokens));
        // Unlike the two failures above, this one is given no sign-in kind.
        if (owner != db_user_id) return fail("Auth user does not match DB user");
        // An empty success, not an error, tells the caller to refresh; a token with 20 seconds
        // left already counts as expiring.
        if (token_expires_within(*f.tokens, 30)) return std::optional<SyncAuthCredentials>();
        return std::optional(SyncAuthCredentials{f.tokens->access_token, db_user_id, f.generation});
    });
}

bool auth_session_matches(const AuthState& state, const SyncAuthCredentials& credentials, const std::string& user_id) {
    return state.with_fields([&](AuthFields& f) {
        // An equal generation shows that no session change happened since the credentials were
        // issued, even if the same user signed in again. An unreadable owner below counts as no
        // match.
        if (f.generation != credentials.generation || credentials.user_id != user_id || !f.tokens) return false;
        auto owner = token_owner_id(*f.tokens);
        return owner && *owner == user_id;
    });
}

Result<AuthSession> auth_session_from_tokens(const TokenData& tokens) {
    auto owner = TRY(token_owner_id(tokens));
    // Stored tokens alone do not make the session Authenticated, so sync_auth_credentials answers
    // Transient for it.
    return AuthSession{AuthSessionStatus::AuthOffline, std::move(owner), tokens.email};
}

// Configuration and login slot stay as they are. The generation rises even when the new values
// equal the old ones, which makes earlier credentials stop matching.
AuthSession auth_state_set_session(AuthFields& fields, std::optional<TokenData> tokens, AuthSession session) {
    fields.tokens = std::move(tokens);
    fields.user_id = session.user_id;
    fields.email = session.email;
    fields.status = session.status;
    fields.generation += 1;
    return session;
}

AuthActivation auth_activate_session(AuthFields& fields, std::optional<TokenData> tokens, AuthSession session,
                                     AsyncMutex::Guard guard) {
    // The session is applied before the generation is read, so the activation carries the new
    // number. The guard travels with it and keeps session_lock held until the activation's owner
    // lets it go.
    auto applied = auth_state_set_session(fields, std::move(tokens), std::move(session));
    return AuthActivation{std::move(applied), std::move(guard), fields.generation};
}

AuthSession unauthenticated_session() { return AuthSession{AuthSessionStatus::Unauthenticated, std::nullopt, std::nullopt}; }

std::optional<TakenLogin> take_login_slot(const AuthState& state) {
    return state.with_fields([](AuthFields& f) -> std::optional<TakenLogin> {
        // Reading and emptying the slot is one step under the lock, so of two concurrent callers
        // only one receives the login. A completing login is reported as not listening, with port
        // 0.
        auto slot = std::exchange(f.login_slot, LoginSlot{});
        if (auto* s = std::get_if<LoginStarting>(&slot)) return TakenLogin{s->login_id, true, s->port};
        if (auto* p = std::get_if<PendingLogin>(&slot)) return TakenLogin{p->login_id, true, p->port};
        if (auto* c = std::get_if<LoginCompleting>(&slot)) return TakenLogin{c->login_id, false, 0};
        return std::nullopt;
    });
}

void clear_starting_login(const AuthState& state, const std::string& login_id, std::uint64_t generation) {
    state.with_fields([&](AuthFields& f) {
        auto* s = std::get_if<LoginStarting>(&f.login_slot);
        // State, id and generation must all match, so a late cleanup leaves a newer login, or one
        // that has moved on to pending, in place.
        if (s && s->login_id == login_id && s->generation == generation) f.login_slot = LoginSlot{};
    });
}

void clear_completing_login(const AuthState& state, const std::string& login_id, std::uint64_t generation) {
    state.with_fields([&](AuthFields& f) {
        auto* c = std::get_if<LoginCompleting>(&f.login_slot);
        // Does nothing when the slot was already taken or holds another attempt.
        if (c && c->login_id == login_id && c->generation == generation) f.login_slot = LoginSlot{};
    });
}

} // namespace merivane::auth
