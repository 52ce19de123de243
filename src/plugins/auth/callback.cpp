#include "plugins/auth/text.hpp"
#include "plugins/auth/callback.hpp"

#include "plugins/auth/auth_error.hpp"
#include "plugins/auth/callback_listeners.hpp"
#include "plugins/auth/callback_server.hpp"
#include "plugins/auth/oidc/tokens.hpp"
#include "plugins/auth/session_effects.hpp"
#include "plugins/auth/token_store.hpp"
#include "plugins/auth/url.hpp"
#include "plugins/auth/userinfo.hpp"
#include "support/log.hpp"

namespace merivane::auth {

namespace {

struct Ignored {};
// What the completion came to: nothing to report, a failure, or an activated session.
using Outcome = std::variant<Ignored, Error, AuthActivation>;

Result<TokenData> exchange_code(const AuthConfig& config, const PendingLogin& login, const std::string& url) {
    if (auto error = callback_query_param(url, "error"); error) return fail("OAuth authorization failed: " + *error);
    auto code = TRY(callback_query_param(url, "code"));
    auto client = TRY(build_oidc_client(config, login.redirect_uri, false));
    auto response = TRY(request_token(config, client,
                                      {{"grant_type", "authorization_code"},
                                       {"code", code},
                                       {"code_verifier", login.pkce_verifier},
                                       {"redirect_uri", login.redirect_uri}}));
    auto subject = verify_id_token(client, response, login.nonce);
    if (!subject && subject.error().has_mark(jose::kNoMatchingKeyMark)) {
        auto fresh = TRY(build_oidc_client(config, std::nullopt, true));
        subject = verify_id_token(fresh, response, login.nonce);
    }
    if (!subject) return std::unexpected(std::move(subject).error());
    TokenData tokens;
    tokens.access_token = response.access_token;
    tokens.refresh_token = response.refresh_token;
    tokens.expires_at = token_expires_at(response.expires_in);
    tokens.user_id = *subject;
    tokens.id_token_sub = *subject;
    tokens.id_token_nonce = login.nonce;
    return tokens;
}

bool still_completing(AuthFields& f, const std::string& login_id, std::uint64_t generation) {
    auto* c = std::get_if<LoginCompleting>(&f.login_slot);
    return c && c->login_id == login_id && c->generation == generation && f.generation == generation;
}

Outcome commit(AuthState& state, const PendingLogin& login, ConfirmedSession confirmed) {
    auto session_guard = state.session_lock().lock();
    auto store_guard = state.token_store_lock().lock();
    if (!state.with_fields([&](AuthFields& f) { return still_completing(f, login.login_id, login.generation); })) return Ignored{};
    auto* store = state.environment().credential_store();
    auto saved = run_token_store_task("save completed login",
                                      [&] { return token_store_save(store, state.logout_marker_path(), confirmed.tokens); });
    if (!saved) {
        clear_completing_login(state, login.login_id, login.generation);
        return std::move(saved).error();
    }
    auto activation = state.with_fields([&](AuthFields& f) -> std::optional<AuthActivation> {
        if (!still_completing(f, login.login_id, login.generation)) return std::nullopt;
        f.login_slot = LoginSlot{};
        return auth_activate_session(f, std::move(confirmed.tokens), std::move(confirmed.session), std::move(session_guard));
    });
    if (activation) return std::move(*activation);
    // A cancel, logout or other change landed during the save: put back what the state holds.
    auto current = state.with_fields([](AuthFields& f) { return f.tokens; });
    auto restored = run_token_store_task("discard cancelled login", [&] {
        return current ? token_store_save(store, state.logout_marker_path(), *current)
                       : token_store_persist_logout(store, state.logout_marker_path());
    });
    if (!restored) log::error("[auth] failed to restore token store after stale write: {}", restored.error());
    return Ignored{};
}

Outcome complete(AuthState& state, const std::string& login_id, const std::string& url) {
    auto config = auth_config_snapshot(state);
    if (!config) return std::move(config).error();
    auto taken = state.with_fields([&](AuthFields& f) -> std::variant<Ignored, Error, PendingLogin> {
        if (auto* s = std::get_if<LoginStarting>(&f.login_slot); s && s->login_id == login_id) {
            f.login_slot = LoginSlot{};
            return Error("OAuth callback arrived before login was ready");
        }
        auto* p = std::get_if<PendingLogin>(&f.login_slot);
        if (!p || p->login_id != login_id) return Ignored{};
        auto checked = check_oauth_callback_url(p->redirect_uri, url);
        if (checked) checked = verify_oauth_state(url, p->state);
        if (!checked) {
            f.login_slot = LoginSlot{};
            return std::move(checked).error();
        }
        PendingLogin login = std::move(*p);
        f.login_slot = LoginCompleting{login.login_id, login.generation};
        return login;
    });
    if (auto* ignored = std::get_if<Ignored>(&taken)) return *ignored;
    if (auto* error = std::get_if<Error>(&taken)) return std::move(*error);
    auto login = std::get<PendingLogin>(std::move(taken));

    auto confirmed = [&]() -> Result<ConfirmedSession> {
        auto tokens = TRY(exchange_code(*config, login, url));
        return fetch_userinfo(state, tokens);
    }();
    if (!confirmed) {
        clear_completing_login(state, login.login_id, login.generation);
        return std::move(confirmed).error();
    }
    return commit(state, login, std::move(*confirmed));
}

} // namespace

Result<std::string> callback_query_param(const std::string& callback_url, std::string_view name) {
    auto url = parse_url(callback_url);
    if (!url) return fail(Error::wrap("invalid OAuth callback URL", url.error()));
    for (auto& [key, value] : query_pairs(url->query)) {
        if (key != name) continue;
        if (is_blank(value)) break;
        return std::move(value);
    }
    return fail("OAuth callback is missing " + std::string(name));
}

Result<> check_oauth_callback_url(const std::string& redirect_uri, const std::string& callback_url) {
    auto redirect = parse_url(redirect_uri);
    if (!redirect) return fail(Error::wrap("invalid OAuth redirect URL", redirect.error()));
    auto callback = parse_url(callback_url);
    if (!callback) return fail(Error::wrap("invalid OAuth callback URL", callback.error()));
    auto redirect_port = redirect->port_or_default();
    if (!redirect_port) return fail("OAuth redirect URL is missing port");
    auto callback_port = callback->port_or_default();
    if (!callback_port) return fail("OAuth callback URL is missing port");
    if (redirect->scheme != callback->scheme || redirect->host != callback->host || *redirect_port != *callback_port)
        return fail("OAuth callback origin mismatch");
    return {};
}

Result<> verify_oauth_state(const std::string& callback_url, const std::string& expected) {
    auto state = TRY(callback_query_param(callback_url, "state"));
    if (!constant_time_equals(state, expected)) return fail("OAuth state mismatch");
    return {};
}

void oauth_callback_task(const std::shared_ptr<AuthState>& state, const std::string& login_id, const std::string& callback_url) {
    auto outcome = complete(*state, login_id, callback_url);
    if (auto* error = std::get_if<Error>(&outcome)) {
        emit_login_failed(*state, login_id, *error);
        return;
    }
    if (auto* activation = std::get_if<AuthActivation>(&outcome)) {
        auto session = apply_auth_session_side_effects(*state, std::move(*activation));
        if (session) emit_login_completed(*state, login_id, *session);
        else emit_login_failed(*state, login_id, session.error());
    }
}

} // namespace merivane::auth
