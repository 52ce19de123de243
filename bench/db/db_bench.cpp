// Opening the embedded database (first open with initdb and migrations, later open) and a small
// read: the read-only query request and the worker queue against the same statement over bare
// libpq (PQexecParams, the cells read, none of the program's connection code) to the same server,
// side by side in one run on one workspace.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "plugins/db/commands/status_commands.hpp"
#include "plugins/db/state/db_client_calls.hpp"
#include "plugins/db/state/db_state.hpp"
#include "plugins/db/engine/engine_host.hpp"
#include "plugins/db/worker/readonly_readers.hpp"
#include "support/env.hpp"

#include "bench/support/median.hpp"
#include "raw_libpq.hpp"
#include "plugins/db/state/db_state_config.hpp"

namespace db_bench {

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
BENCHMARK(BM_FirstOpen)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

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
BENCHMARK(BM_LaterOpen)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// One workspace for every query case: opened once for the whole run, shut down at exit.
struct Workspace {
    fs::path root;
    std::optional<DbState> state;
    PgEndpoint endpoint;
    std::unique_ptr<bench::RawPq> bare; // the owner role over bare libpq, same server
};

Workspace& workspace() {
    static Workspace* shared = [] {
        auto* w = new Workspace();
        w->root = make_temp_dir();
        w->state.emplace(open_state(w->root));
        MUST(probe_db_embedded(*w->state));
        auto sender = MUST(db_state_worker_sender(*w->state));
        auto endpoint = MUST(db_worker_call<PgEndpoint>(sender, DbWorkerRequestKind::probe, [](DbWorkerSession& s) -> Result<PgEndpoint> {
            return s.host()->endpoint(s.host()->workspace_database());
        }));
        w->endpoint = endpoint;
        w->bare = std::make_unique<bench::RawPq>(endpoint);
        // Past the first statements of fresh connections and of a just-migrated schema.
        for (int i = 0; i < 200; ++i) {
            MUST(db_worker_readonly_query(*w->state, "SELECT $1::int AS v", {i}));
            w->bare->exec_params("SELECT $1::int AS v", {std::to_string(i)});
        }
        std::atexit([] {
            shared->bare.reset();
            db_state_shutdown(*shared->state);
            fs::remove_all(shared->root);
        });
        return w;
    }();
    return *shared;
}

constexpr const char* kSmallRead = "SELECT $1::int AS v";

// The read-only query request as callers make it: on the calling thread, a reader connection of
// the pool, one round trip (the statement, its transaction and the release of advisory locks
// travel together).
void BM_WorkerReadonlyQuery(benchmark::State& bench) {
    auto& w = workspace();
    for (auto _ : bench) benchmark::DoNotOptimize(MUST(db_worker_readonly_query(*w.state, kSmallRead, {1})));
    bench.SetItemsProcessed(bench.iterations());
}
BENCHMARK(BM_WorkerReadonlyQuery)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The same statement through the worker queue on the owner connection (no transaction wrapper).
void BM_WorkerPlainQuery(benchmark::State& bench) {
    auto& w = workspace();
    auto sender = MUST(db_state_worker_sender(*w.state));
    for (auto _ : bench)
        benchmark::DoNotOptimize(MUST(db_worker_call<Rows>(sender, DbWorkerRequestKind::readonly_query, [](DbWorkerSession& s) {
            return s.executor().db_query(kSmallRead, {1});
        })));
    bench.SetItemsProcessed(bench.iterations());
}
BENCHMARK(BM_WorkerPlainQuery)->Unit(benchmark::kMicrosecond)->UseRealTime();

// All in turn, each call timed, the order turned round each iteration so that none is always
// first after the others: the program's read-only request; the statement alone over bare libpq
// (PQexecParams, the baseline); and, to tell where the difference lies, the read-only path's own
// protocol (BEGIN, the statement, ROLLBACK, the release of advisory locks under one Sync) on bare
// libpq, once as the owner role and once as the reader role with the reader connections'
// settings; and on the reader, the same pipeline without the release and with the statement
// alone, to tell what the transaction and the release each add. Medians.
void BM_ReadonlyAgainstBareLibpq(benchmark::State& bench) {
    auto& w = workspace();
    using Clock = std::chrono::steady_clock;
    static bench::RawPq* isolated = nullptr;
    static bench::RawPq* reader = nullptr;
    if (isolated == nullptr) {
        isolated = new bench::RawPq(w.endpoint);
        auto sender = MUST(db_state_worker_sender(*w.state));
        auto endpoint = MUST(db_worker_call<PgEndpoint>(sender, DbWorkerRequestKind::probe, [](DbWorkerSession& s) -> Result<PgEndpoint> {
            return s.host()->endpoint(s.host()->workspace_database(), kReaderRole);
        }));
        endpoint.options = fmt::format("-c default_transaction_read_only=on -c statement_timeout={} "
                                       "-c pg_trgm.word_similarity_threshold=0.5",
                                       ReadonlySettings{}.statement_timeout.count());
        reader = new bench::RawPq(endpoint);
    }
    constexpr int kSides = 6;
    std::vector<double> samples[kSides];
    auto run = [&](int side) {
        const auto t0 = Clock::now();
        switch (side) {
        case 0: benchmark::DoNotOptimize(MUST(db_worker_readonly_query(*w.state, kSmallRead, {1}))); break;
        case 1: benchmark::DoNotOptimize(w.bare->exec_params(kSmallRead, {"1"})); break;
        case 2: benchmark::DoNotOptimize(isolated->isolated(kSmallRead, {"1"}, true)); break;
        case 3: benchmark::DoNotOptimize(reader->isolated(kSmallRead, {"1"}, true)); break;
        case 4: benchmark::DoNotOptimize(reader->isolated(kSmallRead, {"1"}, true, true, false)); break;
        default: benchmark::DoNotOptimize(reader->isolated(kSmallRead, {"1"}, true, false, false)); break;
        }
        samples[side].push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    };
    int turn = 0;
    for (auto _ : bench) {
        for (int k = 0; k < kSides; ++k) run((turn + k) % kSides);
        ++turn;
    }
    using bench_support::median_of;
    const double ours = median_of(samples[0]), bare = median_of(samples[1]), reader_protocol = median_of(samples[3]);
    bench.counters["readonlyUs"] = ours;
    bench.counters["bareUs"] = bare;
    bench.counters["ratio"] = ours / bare;
    bench.counters["bareIsolatedOwnerUs"] = median_of(samples[2]);
    bench.counters["bareIsolatedReaderUs"] = reader_protocol;
    bench.counters["ratioToSameProtocol"] = ours / reader_protocol;
    bench.counters["bareReaderNoReleaseUs"] = median_of(samples[4]);
    bench.counters["bareReaderPipelinedStatementUs"] = median_of(samples[5]);
}
BENCHMARK(BM_ReadonlyAgainstBareLibpq)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The same two in the pattern of a page that reads in a closed loop: each side its own loop of a
// round's calls (a call finds its connection as the call before left it), rounds alternating so
// that one machine load hits both. Beside the interleaved figures above, where every call finds
// its connection idle.
void BM_ReadonlyLoopAgainstBareLoop(benchmark::State& bench) {
    auto& w = workspace();
    using Clock = std::chrono::steady_clock;
    constexpr int kRound = 200;
    Clock::duration ours{}, bare{};
    for (auto _ : bench) {
        const auto t0 = Clock::now();
        for (int i = 0; i < kRound; ++i) benchmark::DoNotOptimize(MUST(db_worker_readonly_query(*w.state, kSmallRead, {1})));
        const auto t1 = Clock::now();
        for (int i = 0; i < kRound; ++i) benchmark::DoNotOptimize(w.bare->exec_params(kSmallRead, {"1"}));
        const auto t2 = Clock::now();
        ours += t1 - t0;
        bare += t2 - t1;
    }
    const double n = static_cast<double>(bench.iterations()) * kRound;
    const double ours_us = std::chrono::duration<double, std::micro>(ours).count() / n;
    const double bare_us = std::chrono::duration<double, std::micro>(bare).count() / n;
    bench.counters["readonlyUs"] = ours_us;
    bench.counters["bareUs"] = bare_us;
    bench.counters["ratio"] = ours_us / bare_us;
}
BENCHMARK(BM_ReadonlyLoopAgainstBareLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

// The statement over a bare libpq connection to the same server.
void BM_BareLibpqQuery(benchmark::State& bench) {
    auto& w = workspace();
    for (auto _ : bench) benchmark::DoNotOptimize(w.bare->exec_params(kSmallRead, {"1"}));
    bench.SetItemsProcessed(bench.iterations());
}
BENCHMARK(BM_BareLibpqQuery)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The read-only path's protocol on a second bare connection: what the isolation itself costs
// on the server, beside the program's wrapper.
void BM_BareIsolatedPipeline(benchmark::State& bench) {
    auto& w = workspace();
    static bench::RawPq* isolated = nullptr;
    if (isolated == nullptr) isolated = new bench::RawPq(w.endpoint);
    for (auto _ : bench) benchmark::DoNotOptimize(isolated->isolated(kSmallRead, {"1"}));
    bench.SetItemsProcessed(bench.iterations());
}
BENCHMARK(BM_BareIsolatedPipeline)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace db_bench
