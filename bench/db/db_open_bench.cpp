// A later open of the embedded database beside the server's own start tool, in turn on the same
// cluster:
//   the program's open (server start, roles, extensions, migrations check, grants, the worker's
//   connections) until the worker answers its first request   vs
//   pg_ctl start -w of the same cluster with the same server settings (Debian's PostgreSQL 15)
// and the host's server start alone. Medians of the interleaved runs and the ratios are counters.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "plugins/db/commands/status_commands.hpp"
#include "plugins/db/engine/engine_host.hpp"
#include "plugins/db/state/db_state.hpp"
#include "support/env.hpp"
#include "plugins/db/state/db_state_config.hpp"

#include "bench/support/median.hpp"

extern char** environ;

namespace db_open_bench {

using namespace merivane;
using namespace merivane::db;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Debian's tool of the major version the runtime is assembled from.
constexpr const char* kPgCtl = "/usr/lib/postgresql/15/bin/pg_ctl";

fs::path make_temp_dir(const char* name) {
    std::string pattern = (fs::temp_directory_path() / (std::string(name) + "-XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr) panic("cannot create a temporary folder");
    ::chmod(pattern.c_str(), 0755); // the server account must be able to enter it
    return pattern;
}

using merivane::bench_support::median_of;

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// Runs pg_ctl (as the server account under root) with its output discarded; its exit status.
int run_pg_ctl(std::vector<std::string> args) {
    std::vector<std::string> all;
    if (::geteuid() == 0) all = {"/usr/bin/setpriv", "--reuid=postgres", "--regid=postgres", "--clear-groups", "--"};
    all.push_back(kPgCtl);
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int status = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) ::waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&actions);
    return status;
}

fs::path cluster_below(const fs::path& root) {
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.path().filename() == "PG_VERSION" && entry.path().parent_path().filename() == "cluster")
            return entry.path().parent_path();
    panic("no cluster below " + root.string());
}

void BM_LaterOpenBesidePgCtlStart(benchmark::State& state) {
    const fs::path root = make_temp_dir("merivane-db-open-bench");
    env::set("APP_DATA_DIR", root.string());
    {
        auto first = db_state_init({});
        MUST(probe_db_embedded(first));
        db_state_shutdown(first);
    }
    const fs::path cluster = cluster_below(root);
    const fs::path storage = cluster.parent_path();
    // The server account's own folder for pg_ctl's socket and log.
    const fs::path side = make_temp_dir("merivane-pg-ctl-bench");
    if (::geteuid() == 0) {
        if (auto* pw = ::getpwnam("postgres")) (void)::chown(side.c_str(), pw->pw_uid, pw->pw_gid);
    }
    ::chmod(side.c_str(), 0700);
    const std::string options = "-k " + side.string() +
                                " -p 5432 -c listen_addresses= -c unix_socket_permissions=0700 -c max_connections=64"
                                " -c shared_buffers=32MB -c huge_pages=off -c wal_level=minimal -c max_wal_senders=0"
                                " -c logging_collector=off -c log_min_messages=warning -c synchronous_commit=on -c fsync=on";

    std::vector<double> program, host, pg_ctl;
    for (auto _ : state) {
        auto t0 = Clock::now();
        {
            auto opened = db_state_init({});
            if (!probe_db_embedded(opened)) state.SkipWithError("the program's open failed");
            program.push_back(ms_since(t0));
            db_state_shutdown(opened);
        }

        t0 = Clock::now();
        {
            auto started = EngineHost::start(storage);
            if (!started) state.SkipWithError("the host's start failed");
            host.push_back(ms_since(t0));
        }

        t0 = Clock::now();
        int code = run_pg_ctl({"-D", cluster.string(), "-s", "-w", "-l", (side / "pg_ctl.log").string(), "-o", options, "start"});
        pg_ctl.push_back(ms_since(t0));
        if (code != 0) state.SkipWithError("pg_ctl start failed");
        run_pg_ctl({"-D", cluster.string(), "-s", "-w", "-m", "fast", "stop"});
    }
    state.counters["program_ms"] = median_of(program);
    state.counters["host_start_ms"] = median_of(host);
    state.counters["pg_ctl_ms"] = median_of(pg_ctl);
    state.counters["ratio"] = median_of(program) / median_of(pg_ctl);
    fs::remove_all(side);
    fs::remove_all(root);
}
BENCHMARK(BM_LaterOpenBesidePgCtlStart)->Unit(benchmark::kMillisecond)->Iterations(9)->UseRealTime();

} // namespace db_open_bench
