#pragma once

#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

#include <sys/types.h>

#include "plugins/db/state/db_state.hpp"
#include "plugins/db/state/db_state_config.hpp"
#include "plugins/db/state/sync_read_tick.hpp"
#include "plugins/db/state/sync_scheduler_state.hpp"
#include "plugins/db/state/sync_write_tick.hpp"
#include "plugins/db/worker/sql_executor.hpp"
#include "sync_peer.hpp"

// The sync side of the kill tests: a killed child and the restart after it run the same state
// and the same ticks.
namespace merivane::db::test {

// A state that checks the sync tables and talks to the backend over the real HTTP client.
DbStateConfig killed_sync_config();

enum class SyncTick { read, write };

// One tick of `state` against the backend at `api`, the scheduler marked running and every user
// signed in with a fixed token.
Result<DbSyncTickOutput> killed_sync_tick(const DbState& state, const std::string& api, SyncTick tick);

// The killed child's run: a state over `dir`, `seed` written, "server:<pid>" printed, then one
// tick against `api` and nothing more until it is killed.
[[noreturn]] void run_killed_sync_child(const std::string& dir, const std::string& api, SyncTick tick,
                                        const std::function<Result<>(DbSqlExecutor&)>& seed);

// The restart after the kill: a state over the same `dir`, and a statement run in it.
DbState restart_killed_sync(const std::filesystem::path& dir);
Rows killed_sync_sql(const DbState& state, const std::string& statement);

// The server's side of a kill test's user: their default profile "Pull" and one context.
void serve_killed_sync_workspace(SyncPeer& peer, const std::string& user, const std::string& profile,
                                 const std::string& context);
// A note of `context` as the server sends it.
Json killed_sync_note(const std::string& id, const std::string& context, const std::string& content);
// The local side: `user` signed in, with a default profile and one context of their own.
Result<> seed_killed_sync_owner(DbSqlExecutor& sql, const std::string& user, const std::string& profile,
                                const std::string& context);

// True while a backend of the database server `server` runs a statement of one of `commands`
// (its process title names the command), the moment a kill test waits for.
bool server_running(pid_t server, std::initializer_list<std::string_view> commands);

} // namespace merivane::db::test
