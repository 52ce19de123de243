#include "plugins/auth/callback_listeners.hpp"

#include <atomic>
#include <map>
#include <mutex>

#include <spdlog/spdlog.h>

#include "commands/event_emitter.hpp"
#include "plugins/auth/auth_tasks.hpp"
#include "plugins/auth/callback.hpp"
#include "plugins/auth/callback_server.hpp"
#include "plugins/auth/url.hpp"
#include "types/auth/auth_events.hpp"
#include "types/auth_records.hpp"

namespace merivane::auth {

namespace {

struct Entry {
    std::uint64_t id = 0;
    std::shared_ptr<CallbackListener> listener;
};

// The listener started last on each port.
std::mutex g_listeners_mutex;
std::map<std::uint16_t, Entry> g_listeners;
std::atomic<std::uint64_t> g_next_listener_id{0};

void send_listener_shutdown(const std::shared_ptr<CallbackListener>& listener) {
    if (!listener) return;
    if (auto stopped = listener->stop(); !stopped) spdlog::debug("[auth] OAuth callback listener cancel failed: {}", stopped.error());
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

Result<std::uint16_t> start_callback_listener(AuthState& state, const std::string& login_id) {
    if (!state.environment().api_config) return fail("Auth is not configured");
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
    std::lock_guard lock(g_listeners_mutex);
    g_listeners[port] = Entry{g_next_listener_id.fetch_add(1), std::move(*listener)};
    return port;
}

void stop_callback_listener(std::uint16_t port) {
    std::shared_ptr<CallbackListener> listener;
    {
        std::lock_guard lock(g_listeners_mutex);
        if (auto it = g_listeners.find(port); it != g_listeners.end()) {
            listener = std::move(it->second.listener);
            g_listeners.erase(it);
        }
    }
    if (!listener) spdlog::debug("[auth] OAuth callback listener cancel failed: no listener on port {}", port);
    send_listener_shutdown(listener);
}

void cancel_callback_listener(const AuthState& state, std::uint16_t port) {
    std::uint64_t id = 0;
    {
        std::lock_guard lock(g_listeners_mutex);
        auto it = g_listeners.find(port);
        if (it == g_listeners.end()) return;
        id = it->second.id;
    }
    spawn_auth_task_after(state, state.environment().timings.listener_stop_delay, [port, id] {
        std::shared_ptr<CallbackListener> listener;
        {
            std::lock_guard lock(g_listeners_mutex);
            auto it = g_listeners.find(port);
            if (it == g_listeners.end() || it->second.id != id) return;
            listener = std::move(it->second.listener);
            g_listeners.erase(it);
        }
        send_listener_shutdown(listener);
    });
}

void emit_login_failed(const AuthState& state, const std::string& login_id, const Error& error) {
    auto text = error.render();
    spdlog::warn("[auth] OAuth login callback failed: {}", text);
    emit_flow(state, {login_id, types::events::AuthLoginFlowStatus::Failed, std::nullopt, text});
}

void emit_login_completed(const AuthState& state, const std::string& login_id, const AuthSession& session) {
    emit_flow(state, {login_id, types::events::AuthLoginFlowStatus::Completed, session, std::nullopt});
}

void emit_login_cancelled(const AuthState& state, const std::string& login_id) {
    emit_flow(state, {login_id, types::events::AuthLoginFlowStatus::Cancelled, std::nullopt, std::nullopt});
}

} // namespace merivane::auth
