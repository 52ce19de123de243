/*
 * Runs one read or write sync tick in a process meant to be killed, and lets a test start again
 * over the same data directory to see what is left. The child points APP_DATA_DIR at the
 * directory, opens a state, seeds it, prints the database server's pid and ticks once. That pid is
 * what server_running takes to look through /proc for a backend busy with a given command. Child
 * and restart build their state from the same configuration, and the remaining helpers make
 * matching rows for the peer and the local database.
 */
#include "killed_sync.hpp"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <variant>

#include "plugins/db/sync/catalogue.hpp"
#include "plugins/db/sync/transport/shape_transport.hpp"
#include "plugins/db/worker/worker_session.hpp"
#include "support/env.hpp"

namespace merivane::db::test {

DbStateConfig killed_sync_config() {
    DbStateConfig c;
    c.validate_sync_tables = [] { return validate_sync_tables(); };
    c.build_sync_client = build_sync_http_client;
    return c;
}

Result<DbSyncTickOutput> killed_sync_tick(const DbState& state, const std::string& api, SyncTick tick) {
    // The flags are set and the generation is read in one with_scheduler call, so the tick gets
    // the generation that goes with the running state it has just set up.
    const auto generation = state.with_scheduler([](DbSyncSchedulerState& s) {
        s.running = true;
        s.halted = false;
        return s.generation;
    });
    DbSyncTickEnvironment e;
    // The address is captured by value, so the closure does not lean on the caller's string
    // staying alive.
    e.api_base_url = [api]() -> Result<std::string> { return api; };
    e.auth.credentials = [](const std::string& user) -> Result<std::variant<SyncTickAccess, DbSyncTickOutput>> {
        return std::variant<SyncTickAccess, DbSyncTickOutput>(SyncTickAccess{"kill-token", user, 1});
    };
    e.auth.matches = [](const SyncTickAccess&, const std::string&) { return true; };
    const auto timings = db_sync_resolve_timings(std::nullopt, "");
    return tick == SyncTick::read ? sync_read_tick(timings, state, e, generation) : sync_write_tick(timings, state, e, generation);
}

void run_killed_sync_child(const std::string& dir, const std::string& api, SyncTick tick,
                           const std::function<Result<>(DbSqlExecutor&)>& seed) {
    env::set("APP_DATA_DIR", dir);
    auto state = db_state_init(killed_sync_config());
    // The seed runs in the same worker call that reads the pid. If it fails, TRY leaves the lambda
    // before the pid is read, so a printed pid means that the seed went through.
    const auto server = MUST(db_state_call<pid_t>(state, DbWorkerRequestKind::mutation, [&seed](DbWorkerSession& s) -> Result<pid_t> {
        TRY(seed(s.executor()));
        return s.host()->server_pid();
    }));
    std::printf("server:%d\n", static_cast<int>(server));
    // Output to a pipe is buffered in full, and the kill can come during the tick below; without
    // the flush the pid might not reach the reader.
    std::fflush(stdout);
    (void)killed_sync_tick(state, api, tick);
    // pause() returns after a handled signal, so one call would not be enough to keep a
    // [[noreturn]] function from returning.
    for (;;) pause();
}

DbState restart_killed_sync(const std::filesystem::path& dir) {
    env::set("APP_DATA_DIR", dir.string());
    return db_state_init(killed_sync_config());
}

Rows killed_sync_sql(const DbState& state, const std::string& statement) {
    return MUST(db_state_call<Rows>(state, DbWorkerRequestKind::mutation,
                                    [statement](DbWorkerSession& s) { return s.executor().db_query(statement); }));
}

void serve_killed_sync_workspace(SyncPeer& peer, const std::string& user, const std::string& profile,
                                 const std::string& context) {
    peer.put("cef-profile", Json{{"id", profile}, {"user_id", user}, {"name", "Pull"}, {"is_default", true},
                                 {"updated_at", "2026-01-01T00:00:00Z"}});
    peer.put("context", Json{{"id", context}, {"user_id", user}, {"cef_profile_id", profile},
                             {"title", "Pull"}, {"description", ""}, {"color", "#48C2FF"}, {"archived", false},
                             {"last_visit_at", "2026-01-01T00:00:00Z"}, {"updated_at", "2026-01-01T00:00:00Z"}});
}

Json killed_sync_note(const std::string& id, const std::string& context, const std::string& content) {
    return Json{{"id", id},          {"context_id", context}, {"group_id", nullptr}, {"position_x", 1.5},
                {"position_y", 2.5}, {"scale", 1.0},          {"color", "#F7EECC"},  {"content", content},
                {"created_at", "2026-01-01T00:00:00Z"}, {"updated_at", "2026-01-02T00:00:00Z"}};
}

Result<> seed_killed_sync_owner(DbSqlExecutor& sql, const std::string& user, const std::string& profile,
                                const std::string& context) {
    TRY(sql.db_execute("UPDATE app_state SET last_authenticated_user_id = $1::uuid WHERE id = 1", {user}));
    // The context below names this profile's id, so the profile goes in first.
    TRY(sql.db_execute("INSERT INTO cef_profile (id, user_id, name, is_default) VALUES ($1::uuid, $2::uuid, 'D', true)",
                       {profile, user}));
    TRY(sql.db_execute("INSERT INTO context (id, user_id, cef_profile_id, title, color) VALUES ($1::uuid, $2::uuid, $3::uuid, "
                       "'K', '#112233')",
                       {context, user, profile}));
    return {};
}

bool server_running(pid_t server, std::initializer_list<std::string_view> commands) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // With the error_code overload, a /proc that cannot be opened gives an empty loop and the
    // answer false.
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const auto name = entry.path().filename().string();
        // Only entries named by digits alone are processes.
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        // A process can end between the listing and this read; it is then passed over.
        if (!std::getline(stat, line)) continue;
        // The command name stands in parentheses and may hold spaces or parentheses itself, so the
        // last one is looked for: "12 (a) b) S 7" leaves " S 7", which is state S and parent 7.
        const auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        int parent = 0;
        if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &parent) != 2 || parent != server) continue;
        std::ifstream cmdline(entry.path() / "cmdline");
        // Read byte by byte to the end, since the arguments are separated by NUL bytes and a
        // formatted read would stop at white space.
        std::string title((std::istreambuf_iterator<char>(cmdline)), {});
        for (const auto command : commands)
            if (title.find(command) != std::string::npos) return true;
    }
    return false;
}

} // namespace merivane::db::test
