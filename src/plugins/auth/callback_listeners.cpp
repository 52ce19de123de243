#include "plugins/auth/callback_listeners.hpp"

#include "commands/event_emitter.hpp"
#include "plugins/auth/auth_tasks.hpp"
#include "plugins/auth/callback.hpp"
#include "plugins/auth/callback_server.hpp"
#include "plugins/auth/url.hpp"
#include "support/log.hpp"
#include "types/auth/auth_events.hpp"
#include "types/auth/auth_records.hpp"

namespace merivane::auth {

namespace {

void send_listener_shutdown(const std::shared_ptr<CallbackListener>& listener) {
    if (!listener) return;
    if (auto stopped = listener->stop(); !stopped) log::debug("[auth] OAuth callback listener cancel failed: {}", stopped.error());
}

// Whether the URL carries the state of the pending login `login_id`.
bool callback_matches_pending(const AuthState& state, const std::string& login_id, const std::string& url) {
    auto parsed = parse_url(url);
    if (!parsed) return false;
    std::optional<std::string> received;
    for (auto& [key, value] : query_pairs(parsed->query)) {
        if (key == "state") {
            received = std::move(value);
            break;
        }
    }
    if (!received) return false;
    return state.with_fields([&](AuthFields& f) {
        auto* pending = std::get_if<PendingLogin>(&f.login_slot);
        return pending && pending->login_id == login_id && constant_time_equals(*received, pending->state);
    });
}

void emit_flow(const AuthState& state, types::events::AuthLoginFlowData data) {
    if (!state.app()) return;
    (void)commands::emit<types::events::AuthLoginFlowEvent>(*state.app(), std::move(data));
}

} // namespace

CallbackListeners::~CallbackListeners() { stop_all(); }

std::uint64_t CallbackListeners::add(std::uint16_t port, std::shared_ptr<CallbackListener> listener) {
    std::shared_ptr<CallbackListener> replaced;
    std::lock_guard lock(mutex_);
    auto& entry = entries_[port];
    replaced = std::exchange(entry.listener, std::move(listener)); // released after the lock
    entry.id = next_id_++;
    return entry.id;
}

std::optional<std::uint64_t> CallbackListeners::id_of(std::uint16_t port) const {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(port);
    if (it == entries_.end()) return std::nullopt;
    return it->second.id;
}

std::shared_ptr<CallbackListener> CallbackListeners::take(std::uint16_t port, std::optional<std::uint64_t> id) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(port);
    if (it == entries_.end() || (id && it->second.id != *id)) return nullptr;
    auto listener = std::move(it->second.listener);
    entries_.erase(it);
    return listener;
}

void CallbackListeners::stop_all() {
    std::map<std::uint16_t, Entry> entries;
    {
        std::lock_guard lock(mutex_);
        entries.swap(entries_);
    }
    for (auto& [port, entry] : entries) send_listener_shutdown(entry.listener);
}

Result<std::uint16_t> start_callback_listener(AuthState& state, const std::string& login_id) {
    auto settings = TRY(state.environment().api_config());
    std::weak_ptr<AuthState> weak = state.weak_from_this();
    const auto& timings = state.environment().timings;
    CallbackListener::Options options;
    options.page = callback_page(settings.issuer_url);
    options.read_timeout = timings.listener_read_timeout;
    options.lifetime = timings.login_expiry + timings.listener_stop_delay;
    options.accepts = [weak, login_id](const std::string& url) {
        auto owner = weak.lock();
        return owner && callback_matches_pending(*owner, login_id, url);
    };
    options.deliver = [weak, login_id](std::string url) {
        auto owner = weak.lock();
        if (!owner) return;
        spawn_auth_task(*owner, [owner, login_id, url = std::move(url)] { oauth_callback_task(owner, login_id, url); });
    };
    auto listener = CallbackListener::start(std::move(options));
    if (!listener) return fail(Error::wrap("failed to start OAuth callback listener", listener.error()));
    auto port = (*listener)->port();
    state.callback_listeners()->add(port, std::move(*listener));
    return port;
}

void stop_callback_listener(const AuthState& state, std::uint16_t port) {
    auto listener = state.callback_listeners()->take(port);
    if (!listener) log::debug("[auth] OAuth callback listener cancel failed: no listener on port {}", port);
    send_listener_shutdown(listener);
}

void cancel_callback_listener(const AuthState& state, std::uint16_t port) {
    auto listeners = state.callback_listeners();
    auto id = listeners->id_of(port);
    if (!id) return;
    spawn_auth_task_after(state, state.environment().timings.listener_stop_delay, [listeners, port, id] {
        if (auto listener = listeners->take(port, id)) send_listener_shutdown(listener);
    });
}

void emit_login_failed(const AuthState& state, const std::string& login_id, const Error& error) {
    auto text = error.render();
    log::warn("[auth] OAuth login callback failed: {}", text);
    emit_flow(state, {login_id, types::events::AuthLoginFlowStatus::Failed, std::nullopt, text});
}

void emit_login_completed(const AuthState& state, const std::string& login_id, const AuthSession& session) {
    emit_flow(state, {login_id, types::events::AuthLoginFlowStatus::Completed, session, std::nullopt});
}

void emit_login_cancelled(const AuthState& state, const std::string& login_id) {
    emit_flow(state, {login_id, types::events::AuthLoginFlowStatus::Cancelled, std::nullopt, std::nullopt});
}

} // namespace merivane::auth
