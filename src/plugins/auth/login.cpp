/*
 * Starts, cancels and expires a browser sign-in around the single login slot in AuthFields. A
 * start moves the slot from empty to LoginStarting and then to PendingLogin; cancelling or
 * expiring empties it. The listener and the client are set up outside with_fields, so the later
 * step checks again that the slot still holds this login_id and generation. Whoever empties the
 * slot through a take function receives a TakenLogin and passes it to cancel_pending_login.
 */
#include "plugins/auth/login.hpp"

#include <algorithm>
#include <fmt/format.h>

#include "plugins/auth/auth_tasks.hpp"
#include "plugins/auth/callback_listeners.hpp"
#include "plugins/auth/oidc/jose.hpp"
#include "plugins/auth/oidc/provider.hpp"
#include "plugins/auth/url.hpp"
#include "support/log.hpp"
#include "support/random.hpp"

namespace merivane::auth {

namespace {

constexpr std::string_view kAlreadyInProgress = "OAuth login is already in progress";

bool slot_empty(const AuthState& state) {
    return state.with_fields([](AuthFields& f) { return std::holds_alternative<std::monostate>(f.login_slot); });
}

std::string authorization_url(const OidcClient& client, const AuthConfig& config, const PendingLogin& login) {
    std::string scope;
    std::vector<std::string_view> named;
    for (const auto& s : config.scopes) {
        // A scope listed twice is sent once, at its first position: "openid email openid" becomes
        // "openid email".
        if (std::find(named.begin(), named.end(), s) != named.end()) continue;
        named.push_back(s);
        if (!scope.empty()) scope += ' ';
        scope += s;
    }
    std::string url = client.provider.authorization_endpoint;
    // An endpoint that already has a query is continued: "/auth?x=1" gets '&', "/auth" gets '?'.
    url += url.find('?') == std::string::npos ? '?' : '&';
    // The provider receives only the SHA-256 challenge; the verifier stays in the pending login.
    // The prompt value asks for a new login even if the browser still has a session with the
    // provider.
    url += form_body({{"response_type", "code"},
                      {"client_id", config.client_id},
                      {"state", login.state},
                      {"code_challenge", jose::sha256_base64url(login.pkce_verifier)},
                      {"code_challenge_method", "S256"},
                      {"redirect_uri", login.redirect_uri},
                      {"scope", scope},
                      {"nonce", login.nonce},
                      {"prompt", "login"}});
    return url;
}

// Holds the state weakly, so a waiting timer does not keep it alive. A timer that fires after its
// login has ended finds an empty slot or another login_id and does nothing.
void expire_pending_login(const std::weak_ptr<AuthState>& weak, const std::string& login_id, std::chrono::milliseconds after) {
    auto state = weak.lock();
    if (!state) {
        log::warn("[auth] AuthState is not managed, pending login expiry skipped");
        return;
    }
    auto taken = take_expired_login(*state, login_id);
    if (!taken) return;
    log::warn("[auth] pending login expired after {}s", std::chrono::duration_cast<std::chrono::seconds>(after).count());
    cancel_pending_login(*state, *taken);
}

// Finds and clears the login in one with_fields step, so one login is handed out once. A starting
// or pending login still has a listener and gives its port; a completing one gives none, and is
// taken only with take_completing.
std::optional<TakenLogin> take_login(const AuthState& state, const std::string& login_id, bool take_completing) {
    return state.with_fields([&](AuthFields& f) -> std::optional<TakenLogin> {
        std::optional<TakenLogin> taken;
        if (auto* s = std::get_if<LoginStarting>(&f.login_slot); s && s->login_id == login_id) taken = TakenLogin{login_id, true, s->port};
        if (auto* p = std::get_if<PendingLogin>(&f.login_slot); p && p->login_id == login_id) taken = TakenLogin{login_id, true, p->port};
        if (auto* c = std::get_if<LoginCompleting>(&f.login_slot); c && c->login_id == login_id && take_completing)
            taken = TakenLogin{login_id, false, 0};
        // The pointers above point into the slot, so the port must be copied before this
        // assignment destroys what they refer to.
        if (taken) f.login_slot = LoginSlot{};
        return taken;
    });
}

} // namespace

Result<StartLoginOutput> auth_start_login(AuthState& state) {
    // An early refusal that avoids opening a listener for nothing. The slot can still fill
    // afterwards, so the test is repeated where the slot is claimed.
    if (!slot_empty(state)) return fail(std::string(kAlreadyInProgress));
    const std::string login_id = random::uuid_v4();
    // The listener comes first because its port is part of the redirect URI. From here on, each
    // failing path has to stop it.
    const std::uint16_t port = TRY(start_callback_listener(state, login_id));
    const std::string redirect_uri = fmt::format("http://127.0.0.1:{}", port);
    auto config = auth_config_snapshot(state);
    if (!config) {
        stop_callback_listener(state, port);
        return std::unexpected(std::move(config).error());
    }
    // Claims the slot and remembers the generation, which later shows whether the session changed
    // while the client was being built.
    auto generation = state.with_fields([&](AuthFields& f) -> std::optional<std::uint64_t> {
        if (!std::holds_alternative<std::monostate>(f.login_slot)) return std::nullopt;
        f.login_slot = LoginStarting{login_id, f.generation, port};
        return f.generation;
    });
    if (!generation) {
        stop_callback_listener(state, port);
        return fail(std::string(kAlreadyInProgress));
    }
    auto client = build_oidc_client(*config, redirect_uri, false);
    if (!client) {
        clear_starting_login(state, login_id, *generation);
        stop_callback_listener(state, port);
        return std::unexpected(std::move(client).error());
    }
    // 16 random bytes give 22 base64url characters; 32 give 43, the shortest code verifier PKCE
    // allows.
    PendingLogin login{login_id, redirect_uri, jose::random_token(16), jose::random_token(16), jose::random_token(32), *generation, port};
    // Must be built before the login is moved into the slot below.
    auto url = authorization_url(*client, *config, login);
    // An empty slot or another login is left as it is, because it no longer belongs to this start.
    // If only the generation moved on, the slot is still ours and must be emptied, or later starts
    // would be refused.
    auto recorded = state.with_fields([&](AuthFields& f) -> Result<> {
        if (std::holds_alternative<std::monostate>(f.login_slot)) return fail("OAuth login was cancelled during startup");
        auto* s = std::get_if<LoginStarting>(&f.login_slot);
        if (!s || s->login_id != login_id || s->generation != *generation) return fail("OAuth login was replaced during startup");
        if (f.generation != *generation) {
            f.login_slot = LoginSlot{};
            return fail("Auth session changed during login startup");
        }
        f.login_slot = std::move(login);
        return {};
    });
    if (!recorded) {
        stop_callback_listener(state, port);
        return std::unexpected(std::move(recorded).error());
    }
    auto expiry = state.environment().timings.login_expiry;
    spawn_auth_task_after(state, expiry, [weak = state.weak_from_this(), login_id, expiry] { expire_pending_login(weak, login_id, expiry); });
    return StartLoginOutput{std::move(url), login_id};
}

AuthSession auth_cancel_login(AuthState& state, const std::string& login_id) {
    // An unknown or finished login_id cancels nothing, and the session is still answered.
    if (auto taken = take_pending_login(state, login_id)) cancel_pending_login(state, *taken);
    return auth_get_session(state);
}

std::optional<TakenLogin> take_pending_login(const AuthState& state, const std::string& login_id) { return take_login(state, login_id, true); }

// Sparing a completing login lets a callback that arrived just before the deadline finish.
std::optional<TakenLogin> take_expired_login(const AuthState& state, const std::string& login_id) {
    return take_login(state, login_id, false);
}

void cancel_pending_login(const AuthState& state, const TakenLogin& login) {
    if (login.listening) cancel_callback_listener(state, login.port);
    emit_login_cancelled(state, login.login_id);
}

} // namespace merivane::auth
