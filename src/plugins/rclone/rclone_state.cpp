#include "plugins/rclone/rclone_state.hpp"

#include "support/log.hpp"
#include "support/panic.hpp"

namespace merivane::rclone {

RcloneState::RcloneState(RcloneEnvironment environment) : environment_(commands::whole_host(std::move(environment))) {}

// A daemon still in the slot is released with the state (killed, reaped, folder removed).
RcloneState::~RcloneState() = default;

std::shared_ptr<RcloneState> rclone_state_new(RcloneEnvironment environment) {
    return std::make_shared<RcloneState>(std::move(environment));
}

RcloneState& rclone_state_of(const framework::AppHandle& app) {
    auto state = app.state<RcloneState>();
    if (!state) panic("RcloneState is not managed");
    return *state;
}

RcloneInstance rclone_instance_of(const RcloneProcess& process) {
    return {process.rc_password, process.rc_addr, process.child.pid()};
}

bool rclone_instance_matches(const RcloneProcess& process, const std::string& owner_user_id,
                             const RcloneInstance& instance) {
    return process.owner_user_id == owner_user_id && process.child.pid() == instance.pid &&
           process.rc_addr == instance.rc_addr && process.rc_password == instance.rc_password;
}

bool session_is_current(const RcloneState& state, const SyncCredentials& credentials, const std::string& owner) {
    if (state.exiting()) return false;
    return state.environment().session_matches(credentials, owner);
}

void cancel_sync_scheduler(RcloneState& state) {
    auto guard = state.scheduler_cancel_lock().lock();
    std::optional<CancelSender> sender = std::move(state.scheduler_cancel());
    state.scheduler_cancel().reset();
    if (sender) sender->send();
}

namespace {

// Takes the slot's daemon out when it is `instance` of `owner`.
std::unique_ptr<RcloneProcess> take_matching(RcloneState& state, const std::string& owner,
                                             const RcloneInstance& instance) {
    auto guard = state.process_lock().lock();
    auto& slot = state.process();
    if (slot && rclone_instance_matches(*slot, owner, instance)) return std::move(slot);
    return nullptr;
}

} // namespace

void retire_rclone_after_probe_failure(RcloneState& state, const std::string& owner, const RcloneInstance& instance,
                                       const Error& probe_error) {
    auto taken = take_matching(state, owner, instance);
    if (!taken) return;
    log::warn("[rclone] remote probe requires process retirement: {}", probe_error);
    if (auto stopped = stop_rclone_process(std::move(taken), state.environment().process); !stopped)
        log::error("[rclone] failed to stop process after remote probe failure: {}", stopped.error());
}

bool check_rclone_instance_alive(RcloneState& state, const std::string& owner, const RcloneInstance& instance) {
    Error check_error;
    {
        auto guard = state.process_lock().lock();
        auto& slot = state.process();
        if (!slot || !rclone_instance_matches(*slot, owner, instance)) return false;
        auto exited = slot->child.try_wait();
        if (exited && !*exited) return true;
        if (exited) {
            log::warn("[rclone] process exited during remote configuration: {}", (*exited)->text());
            auto released = std::move(slot);
            return false;
        }
        check_error = exited.error();
    }
    retire_rclone_after_probe_failure(state, owner, instance, check_error);
    return false;
}

Result<bool> restart_rclone_if_dead(RcloneState& state, const std::string& owner, const SyncCredentials& credentials) {
    if (!session_is_current(state, credentials, owner)) return false;
    std::unique_ptr<RcloneProcess> dead;
    {
        auto guard = state.process_lock().lock();
        auto& slot = state.process();
        if (slot) {
            if (slot->owner_user_id != owner) return false;
            auto exited = slot->child.try_wait();
            if (exited && !*exited) return true;
            if (!exited) log::warn("[rclone] failed to inspect process before restart: {}", exited.error());
            dead = std::move(slot);
        }
    }
    if (dead) {
        if (auto stopped = stop_rclone_process(std::move(dead), state.environment().process); !stopped)
            log::warn("[rclone] failed to retire dead process before restart: {}", stopped.error());
    }
    if (!session_is_current(state, credentials, owner)) return false;
    auto started = TRY(start_rclone_process(state.environment().process, owner));
    auto stop_unwanted = [&](std::unique_ptr<RcloneProcess> process) -> Result<bool> {
        TRY(stop_rclone_process(std::move(process), state.environment().process));
        return false;
    };
    if (!session_is_current(state, credentials, owner)) return stop_unwanted(std::move(started));
    {
        auto guard = state.process_lock().lock();
        auto& slot = state.process();
        if (session_is_current(state, credentials, owner) && !slot) {
            log::info("[rclone] process restarted: pid={}, version={}", started->child.pid(),
                         state.environment().process.expected_version);
            slot = std::move(started);
            return true;
        }
    }
    return stop_unwanted(std::move(started));
}

Result<> stop_rclone_for_exit(RcloneState& state) {
    state.set_exiting();
    cancel_sync_scheduler(state);
    std::unique_ptr<RcloneProcess> process;
    {
        auto guard = state.process_lock().lock();
        process = std::move(state.process());
    }
    if (!process) return {};
    return stop_rclone_process(std::move(process), state.environment().process);
}

Result<> stop_rclone_for_exit(const framework::AppHandle& app) {
    auto state = app.state<RcloneState>();
    if (!state) return {};
    return stop_rclone_for_exit(*state);
}

} // namespace merivane::rclone
