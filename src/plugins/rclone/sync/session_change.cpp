#include "plugins/rclone/sync/session_change.hpp"

#include "plugins/rclone/connection/rclone_connection.hpp"
#include "support/json/utf8.hpp"
#include "support/log.hpp"

#ifndef MERIVANE_CLOUD_SYNC
#define MERIVANE_CLOUD_SYNC 0
#endif

namespace merivane::rclone::sync {

namespace {

enum class SessionAction { Nothing, Start, Stop, Replace };

std::optional<std::string> session_user(const types::AuthSession& session) {
    if (!session.user_id) return std::nullopt;
    std::string trimmed(wire::utf8::trim_white_space(*session.user_id));
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

} // namespace

bool cloud_sync_enabled() { return MERIVANE_CLOUD_SYNC != 0; }

void start_rclone_for_user(RcloneState& state, const std::string& user_id, std::unique_ptr<RcloneProcess>& slot) {
    log::info("[rclone] starting process");
    auto started = start_rclone_process(state.environment().process, user_id);
    if (!started) {
        log::error("[rclone] process unavailable: {}", started.error());
        return;
    }
    if (state.exiting()) {
        if (auto stopped = stop_rclone_process(std::move(*started), state.environment().process); !stopped)
            log::error("[rclone] failed to stop process during app exit: {}", stopped.error());
        return;
    }
    // The version is the one the readiness probe required.
    log::info("[rclone] process ready: pid={}, version={}", (*started)->child.pid(),
                 state.environment().process.expected_version);
    slot = std::move(*started);
}

void apply_rclone_session_change_enabled(const std::shared_ptr<RcloneState>& state, const SchedulerServices& services,
                                         const types::AuthSession& session, const SessionChangeOptions& options) {
    auto process_guard = state->process_lock().lock();
    auto& slot = state->process();
    if (slot) {
        auto exited = slot->child.try_wait();
        if (!exited) {
            log::warn("[rclone] failed to inspect child process: {}", exited.error());
        } else if (*exited) {
            log::warn("[rclone] process exited unexpectedly: {}", (*exited)->text());
            slot.reset();
        }
    }

    const auto user = session_user(session);
    SessionAction action = SessionAction::Nothing;
    if (state->exiting() || session.status != types::AuthSessionStatus::Authenticated) {
        if (slot) action = SessionAction::Stop;
    } else if (!slot) {
        if (user) action = SessionAction::Start;
    } else if (!user) {
        action = SessionAction::Stop;
    } else if (slot->owner_user_id != *user) {
        action = SessionAction::Replace;
    }

    cancel_sync_scheduler(*state);

    switch (action) {
    case SessionAction::Nothing: break;
    case SessionAction::Stop:
        if (auto stopped = stop_rclone_process(std::move(slot), state->environment().process); !stopped)
            log::error("[rclone] failed to stop process: {}", stopped.error());
        break;
    case SessionAction::Replace:
        if (auto stopped = stop_rclone_process(std::move(slot), state->environment().process); !stopped)
            log::error("[rclone] failed to stop process before user change: {}", stopped.error());
        start_rclone_for_user(*state, *user, slot);
        break;
    case SessionAction::Start: start_rclone_for_user(*state, *user, slot); break;
    }

    if (!slot || !user || slot->owner_user_id != *user) return;
    const std::string owner = *user;
    process_guard.release();

    auto credentials = state->environment().sync_credentials(owner);
    if (!credentials) {
        log::warn("[rclone] remote configuration skipped: {}", credentials.error());
        return;
    }
    if (!*credentials) return;

    auto [sender, receiver] = cancel_channel();
    {
        auto guard = state->scheduler_cancel_lock().lock();
        state->scheduler_cancel() = std::move(sender); // the previous sender is dropped: its scheduler stops
    }
    auto run = [state, services, owner, credentials = std::move(**credentials), receiver = std::move(receiver),
                timings = options.timings]() mutable {
        run_sync_scheduler(state, services, owner, std::move(credentials), std::move(receiver), timings);
    };
    if (options.launch) options.launch(std::move(run));
    else log::error("[rclone] the sync scheduler has no thread to run on; not started");
}

void apply_rclone_session_change(const std::shared_ptr<RcloneState>& state, const SchedulerServices& services,
                                 const types::AuthSession& session, const SessionChangeOptions& options) {
    if (!cloud_sync_enabled()) return;
    apply_rclone_session_change_enabled(state, services, session, options);
}

} // namespace merivane::rclone::sync
