// Opening the embedded database (first open with initdb and migrations, later open) and the
// round trips of a small read through the worker against the same statement over bare libpq.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <filesystem>

#include "plugins/db/commands/status_commands.hpp"
#include "plugins/db/state/db_client_calls.hpp"
#include "plugins/db/state/db_state.hpp"
#include "support/env.hpp"

namespace {

using namespace merivane;
using namespace merivane::db;
namespace fs = std::filesystem;

fs::path make_temp_dir() {
    std::string pattern = (fs::temp_directory_path() / "merivane-db-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) panic("cannot create a temporary folder");
    ::chmod(pattern.c_str(), 0755); // the server account must be able to enter it
    return pattern;
}

DbState open_state(const fs::path& root) {
    env::set("APP_DATA_DIR", root.string());
    return db_state_init({});
}

void BM_FirstOpen(benchmark::State& bench) {
    for (auto _ : bench) {
        bench.PauseTiming();
        const fs::path root = make_temp_dir();
        auto state = open_state(root);
        bench.ResumeTiming();
        auto probe = MUST(probe_db_embedded(state));
        bench.PauseTiming();
        bench.counters["openedInMs"] = static_cast<double>(probe.opened_in_ms);
        db_state_shutdown(state);
        fs::remove_all(root);
        bench.ResumeTiming();
    }
}
BENCHMARK(BM_FirstOpen)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_LaterOpen(benchmark::State& bench) {
    const fs::path root = make_temp_dir();
    {
        auto state = open_state(root);
        MUST(probe_db_embedded(state));
        db_state_shutdown(state);
    }
    for (auto _ : bench) {
        auto state = open_state(root);
        auto probe = MUST(probe_db_embedded(state));
        bench.PauseTiming();
        bench.counters["openedInMs"] = static_cast<double>(probe.opened_in_ms);
        db_state_shutdown(state);
        bench.ResumeTiming();
    }
    fs::remove_all(root);
}
BENCHMARK(BM_LaterOpen)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// The read-only query request: queue, read-only transaction as the reader role, rollback.
void BM_WorkerReadonlyQuery(benchmark::State& bench) {
    const fs::path root = make_temp_dir();
    auto state = open_state(root);
    MUST(probe_db_embedded(state));
    for (auto _ : bench) benchmark::DoNotOptimize(MUST(db_worker_readonly_query(state, "SELECT $1::int AS v", {1})));
    bench.SetItemsProcessed(bench.iterations());
    db_state_shutdown(state);
    fs::remove_all(root);
}
BENCHMARK(BM_WorkerReadonlyQuery)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The same statement through the worker queue on the owner connection (no transaction wrapper).
void BM_WorkerPlainQuery(benchmark::State& bench) {
    const fs::path root = make_temp_dir();
    auto state = open_state(root);
    auto sender = MUST(db_state_worker_sender(state));
    MUST(probe_db_embedded(state));
    for (auto _ : bench)
        benchmark::DoNotOptimize(MUST(db_worker_call<Rows>(sender, DbWorkerRequestKind::readonly_query, [](DbWorkerSession& s) {
            return s.executor().db_query("SELECT $1::int AS v", {1});
        })));
    bench.SetItemsProcessed(bench.iterations());
    db_state_shutdown(state);
    fs::remove_all(root);
}
BENCHMARK(BM_WorkerPlainQuery)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The statement over a bare libpq connection to a server of the same host.
void BM_BareLibpqQuery(benchmark::State& bench) {
    const fs::path root = make_temp_dir();
    auto host = MUST(EngineHost::start(root / "db"));
    auto conn = MUST(host->connect(kWorkspaceDatabase));
    for (auto _ : bench) benchmark::DoNotOptimize(MUST(conn->query("SELECT $1::int AS v", {1})));
    bench.SetItemsProcessed(bench.iterations());
    conn.reset();
    host.reset();
    fs::remove_all(root);
}
BENCHMARK(BM_BareLibpqQuery)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace
