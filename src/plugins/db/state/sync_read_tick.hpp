#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "plugins/db/state/db_state.hpp"
#include "plugins/db/state/sync_credentials.hpp"
#include "plugins/db/sync/transport/shape_transport.hpp"

namespace merivane::db {

// What a tick needs beside the database state, every call set.
struct DbSyncTickEnvironment {
    static constexpr std::string_view host_name = "DbSyncTickEnvironment";
    // The application's API base URL (the default backend URL of sync).
    std::function<Result<std::string>()> api_base_url;
    SyncTickAuth auth;
    // Runs a blocking task on the blocking pool (a group's fetches run there at once); by default
    // in the caller, one after the other.
    std::function<void(std::move_only_function<void()>)> spawn_blocking = [](std::move_only_function<void()> task) {
        task();
    };
};
MERIVANE_PORT_MEMBERS(DbSyncTickEnvironment, api_base_url, auth, spawn_blocking)

inline constexpr const char* kSyncAuthChanged = "Sync auth changed";

// One read tick: every shape fetched once from its stored position, group by group, each
// response applied by the worker. Blocking: a blocking-pool thread.
Result<DbSyncTickOutput> sync_read_tick(const DbSyncTimings& timings, const DbState& state,
                                        const DbSyncTickEnvironment& env, std::uint64_t generation);

// What a tick starts from once a user is signed in: that user, the access and the transport.
struct SyncTickStart {
    std::string user_id;
    SyncTickAccess access;
    SyncHttpTransport transport;
};
// The common start of the read and write ticks (`tick` names it in log lines): the tick's early
// output (no user: idle after `idle_delay_ms`; no access; no transport), or what it goes on with.
Result<std::variant<DbSyncTickOutput, SyncTickStart>> sync_tick_start(const DbSyncTimings& timings, const DbState& state,
                                                                      const DbSyncTickEnvironment& env,
                                                                      std::uint64_t idle_delay_ms, std::string_view tick);

// The clamp of a server-given retry delay.
std::uint64_t sync_clamp_retry_delay(std::uint64_t delay_ms);

// True while the tick's access, the database user and the scheduler generation are current.
Result<bool> sync_user_still_current(const DbSyncTickEnvironment& env, const SyncTickAccess& access,
                                     const std::string& user_id, const DbState& state, std::uint64_t generation);
// True while the scheduler runs, not halted, in the tick's generation.
bool sync_scheduler_still_current(const DbState& state, std::uint64_t generation);

// The timed task of one armed timer (its deadline has passed): begins the tick, runs it, logs it
// and books the next. Blocking: a blocking-pool thread.
void sync_tick_task(const DbState& state, const DbSyncTickEnvironment& env, const DbSyncTickTask& task);

// Whether `current`, the database's user as the worker read it, is `session_user`, as the
// scheduler's start needs; logs why not.
bool sync_scheduler_user_matches(const Result<std::optional<std::string>>& current, const std::string& session_user);

// The scheduler start after a session change of sign-in: as after a mutation, and a halted
// scheduler of the database's user is stopped and started again.
void ensure_sync_scheduler_started_after_sign_in(const DbState& state, const std::optional<std::string>& session_user);

} // namespace merivane::db
