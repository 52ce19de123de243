// Pulling one shape page of 1,000, 10,000 or 100,000 canvas notes: the program's path (the HTTPS
// fetch from a local peer, the decode, and the worker's apply transaction with its checks, echo
// lookups, live batch and shape state) beside the same work bare: the same fetch over libcurl
// (`http::send`), a JSON parse of the body and a COPY of its rows into canvas_note over libpq with
// the apply's settings (a transaction with "electric.syncing" set), in turn in one run on one
// workspace. Both sides write the same table with its indexes, constraints and row triggers; the
// bare COPY runs the sync insert trigger for each row (the apply's set insert writes those marks
// itself) and has no live batch, so its change-log trigger returns at once and no change is built. Reported: both times, their ratio, the cost per row, the bare COPY alone, how long
// the apply holds the worker, and the longest waits of a read (a read-only query on the caller's
// thread) and of a worker request (the path of every page write) made meanwhile.
#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include <sys/syscall.h>
#include <unistd.h>

#include "plugins/db/state/db_client_calls.hpp"
#include "plugins/db/state/db_state.hpp"
#include "plugins/db/sync/shape/apply_transaction.hpp"
#include "plugins/db/sync/transport/shape_transport.hpp"
#include "support/env.hpp"
#include "support/heap.hpp"
#include "support/http/http.hpp"
#include "testing/http_server.hpp"
#include "testing/resident.hpp"
#include "plugins/db/state/db_state_config.hpp"
#include "plugins/db/worker/worker_session.hpp"

namespace sync_pull_bench {

using namespace merivane;
using namespace merivane::db;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kBenchUser = "11111111-1111-4111-8111-111111111111";
constexpr const char* kBenchProfile = "33333333-3333-4333-8333-333333333333";
constexpr const char* kBenchContext = "44444444-4444-4444-8444-444444444444";

fs::path make_temp_dir() {
    std::string pattern = (fs::temp_directory_path() / "merivane-sync-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) panic("cannot create a temporary folder");
    ::chmod(pattern.c_str(), 0755);
    return pattern;
}

std::string note_id(int round, int i) {
    char text[40];
    std::snprintf(text, sizeof(text), "%08x-0000-4000-8000-%012x", round, i);
    return text;
}

Json note(const std::string& id) {
    return Json{{"id", id},          {"context_id", kBenchContext}, {"group_id", nullptr}, {"position_x", 1.5},
                {"position_y", 2.5}, {"scale", 1.0},                {"color", "#F7EECC"},  {"content", "note " + id},
                {"created_at", "2026-01-01T00:00:00Z"}, {"updated_at", "2026-01-02T00:00:00Z"}};
}

struct Bare {
    PGconn* conn = nullptr;
    explicit Bare(const PgEndpoint& e) {
        const char* keys[] = {"host", "port", "dbname", "user", nullptr};
        const char* values[] = {e.socket_dir.c_str(), e.port.c_str(), e.database.c_str(), e.user.c_str(), nullptr};
        conn = PQconnectdbParams(keys, values, 0);
        if (PQstatus(conn) != CONNECTION_OK) panic("bare libpq connection failed");
    }
    ~Bare() { PQfinish(conn); }
    void exec(const char* sql) {
        PGresult* r = PQexec(conn, sql);
        const auto status = PQresultStatus(r);
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK && status != PGRES_COPY_IN)
            panic(std::string("bare statement failed: ") + PQerrorMessage(conn));
        PQclear(r);
    }
    void copy_notes(const std::string& data) {
        exec("BEGIN");
        exec("SELECT set_config('electric.syncing', 'true', true)");
        exec("COPY canvas_note (id, context_id, position_x, position_y, scale, color, content, created_at, updated_at, "
             "deleted) FROM STDIN");
        if (PQputCopyData(conn, data.data(), static_cast<int>(data.size())) != 1 || PQputCopyEnd(conn, nullptr) != 1)
            panic("bare COPY failed");
        PGresult* r = PQgetResult(conn);
        if (PQresultStatus(r) != PGRES_COMMAND_OK) panic(std::string("bare COPY failed: ") + PQerrorMessage(conn));
        PQclear(r);
        while ((r = PQgetResult(conn)) != nullptr) PQclear(r);
        exec("COMMIT");
    }
};

// The longest wait of each of two probes run in turn while `busy` is set: a read-only query and a
// worker request.
struct WaitProbe {
    std::atomic<bool> busy{true};
    Clock::duration read_max{}, worker_max{};
    std::thread thread;
    explicit WaitProbe(const DbState& state) {
        thread = std::thread([this, &state] {
            auto sender = MUST(db_state_worker_sender(state));
            while (busy.load()) {
                auto t0 = Clock::now();
                MUST(db_worker_readonly_query(state, "SELECT count(*) AS n FROM context", {}));
                auto t1 = Clock::now();
                MUST(db_worker_call<Rows>(sender, DbWorkerRequestKind::readonly_query,
                                          [](DbWorkerSession& s) { return s.executor().db_query("SELECT 1 AS v"); }));
                auto t2 = Clock::now();
                read_max = std::max(read_max, t1 - t0);
                worker_max = std::max(worker_max, t2 - t1);
            }
        });
    }
    void stop() {
        busy = false;
        thread.join();
    }
};

struct Setup {
    fs::path root;
    std::optional<DbState> state;
    std::unique_ptr<merivane::testing::HttpServer> peer;
    std::unique_ptr<Bare> bare;
    SyncHttpTransport transport;
    std::string body;
    std::string bare_body;
};

Result<ShapeApplyOutcome> apply(const DbState& state, const std::string& key, ShapeStreamResponse response) {
    // Moved into the request, as the read tick does: the worker frees the response before it trims.
    ShapeApplyRequest request{kBenchUser, key, std::move(response)};
    return db_state_call<ShapeApplyOutcome>(state, DbWorkerRequestKind::sync_shape_apply,
                                            [request = std::move(request)](DbWorkerSession& s) {
                                                return db_worker_sync_shape_apply(s, request);
                                            });
}

// Bytes the program's allocations hold now.
double heap_allocated() { return static_cast<double>(heap::figures().value_or(heap::HeapFigures{}).allocated); }

// The program's resident memory in KiB.
long pull_resident_kib() { return static_cast<long>(testing::resident_bytes() / 1024); }

// CPU time (user and system) of a process or thread from its stat file, in milliseconds.
double stat_cpu_ms(const std::string& path) {
    std::ifstream file(path);
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const auto end = text.rfind(')');
    if (end == std::string::npos) return 0;
    std::istringstream fields(text.substr(end + 2));
    std::string field;
    double ticks = 0;
    // After the name: state is field 3; utime and stime are fields 14 and 15.
    for (int i = 3; i <= 15 && fields >> field; ++i)
        if (i >= 14) ticks += std::atof(field.c_str());
    return ticks * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The bare side's work: fetch, parse, COPY.
void bare_pull(Setup& s) {
    http::Request request;
    request.url = s.peer->base_url() + "/bare";
    request.use_proxy = false;
    auto response = http::send(request);
    if (!response || response->status != 200) panic("bare fetch failed");
    const Json messages = Json::parse(response->body);
    std::string copy;
    for (const auto& m : messages) {
        const auto& v = m.at("value");
        copy += v.at("id").get_ref<const std::string&>() + "\t" + v.at("context_id").get_ref<const std::string&>() + "\t" +
                v.at("position_x").dump() + "\t" + v.at("position_y").dump() + "\t" + v.at("scale").dump() + "\t" +
                v.at("color").get_ref<const std::string&>() + "\t" + v.at("content").get_ref<const std::string&>() + "\t" +
                v.at("created_at").get_ref<const std::string&>() + "\t" + v.at("updated_at").get_ref<const std::string&>() +
                "\tf\n";
    }
    s.bare->copy_notes(copy);
}

ShapeStreamResponse page(std::vector<Json> rows) {
    ShapeStreamResponse r;
    r.headers.handle = "h";
    r.headers.offset = "1_0";
    r.headers.up_to_date = true;
    for (auto& row : rows) r.messages.push_back(ElectricShapeMessage{Json{{"operation", "insert"}}, std::nullopt, std::move(row)});
    return r;
}

void BM_PullNotesAgainstBareWork(benchmark::State& bench) {
    const int notes = static_cast<int>(bench.range(0));
    Setup s;
    s.root = make_temp_dir();
    env::set("APP_DATA_DIR", s.root.string());
    DbStateConfig config;
    config.build_sync_client = build_sync_http_client;
    s.state.emplace(db_state_init(std::move(config)));
    auto sender = MUST(db_state_worker_sender(*s.state));
    auto endpoint = MUST(db_worker_call<PgEndpoint>(sender, DbWorkerRequestKind::probe, [](DbWorkerSession& w) -> Result<PgEndpoint> {
        TRY(w.ensure_open());
        return w.host()->endpoint(w.host()->workspace_database());
    }));
    s.bare = std::make_unique<Bare>(endpoint);
    s.bare->exec(("UPDATE app_state SET last_authenticated_user_id = '" + std::string(kBenchUser) + "'").c_str());
    MUST(apply(*s.state, "cef_profile", page({Json{{"id", kBenchProfile}, {"user_id", kBenchUser}, {"name", "Bench"},
                                                  {"is_default", false}, {"updated_at", "2026-01-01T00:00:00Z"}}})));
    MUST(apply(*s.state, "context", page({Json{{"id", kBenchContext}, {"user_id", kBenchUser}, {"cef_profile_id", kBenchProfile},
                                              {"title", "Bench"}, {"description", ""}, {"color", "#48C2FF"},
                                              {"archived", false}, {"last_visit_at", "2026-01-01T00:00:00Z"},
                                              {"updated_at", "2026-01-01T00:00:00Z"}}})));

    int round = 0;
    s.peer = merivane::testing::HttpServer::https([&](const merivane::testing::HttpServer::Received& received) {
        const bool bare = received.target.starts_with("/bare");
        return merivane::testing::HttpServer::Reply{200,
                                          {{"content-type", "application/json"}, {"electric-handle", "h"},
                                           {"electric-offset", "1_0"}, {"electric-up-to-date", "true"}},
                                          bare ? s.bare_body : s.body};
    });
    env::set("SSL_CERT_FILE", s.peer->ca_file());
    s.transport = MUST(sync_backend_config(MUST(build_sync_http_client(std::chrono::seconds(35))), s.peer->base_url(), "t"));

    // The worker's thread and its server process, whose CPU time an apply takes.
    const auto worker_tid = MUST(db_worker_call<long>(sender, DbWorkerRequestKind::probe, [](DbWorkerSession&) -> Result<long> {
        return static_cast<long>(::syscall(SYS_gettid));
    }));
    const auto backend_rows = MUST(db_worker_call<Rows>(sender, DbWorkerRequestKind::readonly_query, [](DbWorkerSession& w) {
        return w.executor().db_query("SELECT pg_backend_pid() AS pid");
    }));
    const std::string worker_stat = "/proc/self/task/" + std::to_string(worker_tid) + "/stat";
    const std::string backend_stat = "/proc/" + std::to_string(backend_rows.at(0).at("pid").get<long>()) + "/stat";
    double worker_cpu = 0, backend_cpu = 0;
    Clock::duration pulled{}, held{}, bare{}, copied{}, read_max{}, worker_max{};
    long rss_start = 0, rss_applied = 0, rss_before = 0, rss_after = 0;
    double heap_applied = 0;
    for (auto _ : bench) {
        bench.PauseTiming();
        ++round;
        Json messages = Json::array();
        Json bare_messages = Json::array();
        std::string copy;
        for (int i = 0; i < notes; ++i) {
            messages.push_back(Json{{"headers", {{"operation", "insert"}}}, {"value", note(note_id(round, i))}});
            bare_messages.push_back(Json{{"headers", {{"operation", "insert"}}}, {"value", note(note_id(round + 100000, i))}});
            copy += note_id(round + 200000, i) + "\t" + kBenchContext +
                    "\t1.5\t2.5\t1\t#F7EECC\tnote\t2026-01-01T00:00:00Z\t2026-01-02T00:00:00Z\tf\n";
        }
        s.body = messages.dump();
        s.bare_body = bare_messages.dump();
        const long rss_round = pull_resident_kib();
        const double heap_round = heap_allocated();
        if (rss_start == 0) rss_start = rss_round;
        bench.ResumeTiming();

        const auto t0 = Clock::now();
        auto fetched = shape_stream_fetch(s.transport, {"canvas_note", "/sync/shapes/canvas-note", std::nullopt, "-1",
                                                        std::nullopt, false});
        auto& response = std::get<ShapeStreamResponse>(fetched.outcome);
        const auto t1 = Clock::now();
        const double worker_cpu0 = stat_cpu_ms(worker_stat), backend_cpu0 = stat_cpu_ms(backend_stat);
        WaitProbe probe(*s.state);
        MUST(apply(*s.state, "canvas_note", std::move(response)));
        const auto t2 = Clock::now();
        worker_cpu += stat_cpu_ms(worker_stat) - worker_cpu0;
        backend_cpu += stat_cpu_ms(backend_stat) - backend_cpu0;
        probe.stop();
        // Once applied: the worker has ended the request (freed it and handed memory back) when it
        // takes the next one.
        MUST(db_worker_call<Rows>(sender, DbWorkerRequestKind::readonly_query,
                                  [](DbWorkerSession& w) { return w.executor().db_query("SELECT 1 AS v"); }));
        rss_before = rss_round;
        rss_after = pull_resident_kib();
        rss_applied = std::max(rss_applied, rss_after - rss_round);
        heap_applied = std::max(heap_applied, heap_allocated() - heap_round);
        const auto t2b = Clock::now();
        bare_pull(s);
        const auto t3 = Clock::now();
        s.bare->copy_notes(copy);
        const auto t4 = Clock::now();
        pulled += t2 - t0;
        held += t2 - t1;
        bare += t3 - t2b;
        copied += t4 - t3;
        read_max = std::max(read_max, probe.read_max);
        worker_max = std::max(worker_max, probe.worker_max);
    }
    const double n = static_cast<double>(bench.iterations());
    auto ms = [n](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count() / n; };
    auto max_ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
    bench.counters["pullMs"] = ms(pulled);
    bench.counters["pullUsPerRow"] = ms(pulled) * 1000.0 / notes;
    bench.counters["applyHoldsWorkerMs"] = ms(held);
    // The CPU time the apply took on the worker's thread and in its server process (the rest of its
    // hold is waiting).
    bench.counters["applyWorkerCpuMs"] = worker_cpu / n;
    bench.counters["applyServerCpuMs"] = backend_cpu / n;
    bench.counters["bareWorkMs"] = ms(bare);
    bench.counters["bareCopyMs"] = ms(copied);
    bench.counters["ratio"] = ms(pulled) / ms(bare);
    bench.counters["readWaitMaxMs"] = max_ms(read_max);
    bench.counters["workerWaitMaxMs"] = max_ms(worker_max);
    // Resident growth from a round's start (its bodies already built) to its apply's end, once the
    // worker has ended the request; and the first round's start (the workspace open).
    bench.counters["rssGrowthMaxMiB"] = static_cast<double>(rss_applied) / 1024.0;
    bench.counters["rssStartMiB"] = static_cast<double>(rss_start) / 1024.0;
    // The last round's resident memory at its start and once its pull is applied.
    bench.counters["rssBeforeMiB"] = static_cast<double>(rss_before) / 1024.0;
    bench.counters["rssAfterMiB"] = static_cast<double>(rss_after) / 1024.0;
    // The heap in use over the same span: what the apply kept, beside what the allocator holds.
    bench.counters["heapGrowthMaxMiB"] = heap_applied / (1024.0 * 1024.0);
    env::unset("SSL_CERT_FILE");
    s.bare.reset();
    db_state_shutdown(*s.state);
    fs::remove_all(s.root);
}
BENCHMARK(BM_PullNotesAgainstBareWork)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace sync_pull_bench
