// One page write end to end: `canvasNote.create` invoked in process as a page does (dispatch,
// argument reading, the worker's mutation transaction with its live batch, triggers, change log,
// embedding check, COMMIT, the change events to a listening window, the reply), beside INSERT and
// COMMIT of the same row over a bare libpq connection (PQexec and PQexecParams, none of the
// program's connection code) to the same server, in one run. Eight callers writing at once: eight
// threads invoking in closed loops beside eight bare connections doing the same INSERT in closed
// loops, as `pgbench -c8` would, each side for the same time in alternating rounds; a third side
// has the same eight threads take one bare connection in turn under a mutex, one transaction at a
// time as the worker runs them, the floor of a single connection; a fourth sends each of those
// transactions in one round trip, as the worker sends a write; a fifth makes each of them the live
// write's own statements (its change batch set, logged and taken); a sixth, the floor of the
// program's design, has one thread group the queued writes on one connection as the worker does,
// each write's statements in a savepoint, up to 32 under one COMMIT in one round trip
// ("grouping"). Beside the one create, the same floor with one caller: the write's own statements
// handed to the connection's thread and answered from there ("handedStatements"), as the program
// hands each write to its worker thread, and the same in a session as the worker's, its role and
// channel ("handedAsWorkerSession"). The server's files go where
// TMPDIR says: on /dev/shm the disk's flush at COMMIT drops out of every side. Beside each ratio of
// the sums, the median of the rounds' ratios ("...Median"): the sides alternate round by round, so a
// burst of the machine's other load that hits one round moves the median less than the sums.
// Beside every time, the CPU a write of each side (cpu_use.hpp says whose threads count) and the
// program's over it; the paced cases write one every 20 ms and every 100 ms, as a user does.
//
// The invoke runs two ways: through the product's mutation dispatch (BM_NoteCreate*), and through
// a bench-only handler that writes the note with one INSERT (BM_NoteCreateSqlHandler*), so the
// path is measured even in a build whose dispatch does not handle the mutation yet. The counter
// "handled" tells whether the product's dispatch wrote the note (1) or refused it (0).
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "bench/support/median.hpp"
#include "cpu_use.hpp"
#include "grouping_floor.hpp"
#include "raw_libpq.hpp"

#include "commands/command_registry.hpp"
#include "commands/dispatcher.hpp"
#include "framework/test_support.hpp"
#include "plugins/auth/auth_state.hpp"
#include "plugins/auth/unconfigured_auth.hpp"
#include "plugins/db/commands/execute_mutation_command.hpp"
#include "plugins/db/commands/register_commands.hpp"
#include "plugins/db/live/live_batch.hpp"
#include "plugins/db/mutations/dispatch.hpp"
#include "plugins/db/resource_watcher_state.hpp"
#include "plugins/db/state/db_client_calls.hpp"
#include "plugins/db/state/db_state.hpp"
#include "support/env.hpp"
#include "support/heap.hpp"
#include "support/random.hpp"
#include "testing/event_registry.hpp"
#include "testing/resident.hpp"
#include "plugins/db/state/db_state_config.hpp"
#include "plugins/db/worker/worker_session.hpp"

namespace mutation_bench {

using namespace merivane;
using namespace merivane::db;
using merivane::bench_support::median_of;
namespace fs = std::filesystem;
using types::args::CanvasNoteCreateArgs;
using types::args::ExecuteMutationInput;

constexpr const char* kInsertNote =
    "INSERT INTO canvas_note (id, context_id, position_x, position_y, scale, content, color) "
    "VALUES ($1::uuid, $2::uuid, $3, $4, $5, $6, $7)";

std::atomic<bool> g_sql_handler{false};

// Bench-only: the note written with one INSERT from its decoded arguments.
Result<> sql_note_handler(DbSqlExecutor& tx, const MutationRequest& request) {
    const auto& input = std::get<ExecuteMutationInput>(request);
    const auto& args = std::get<ExecuteMutationInput::CanvasNoteCreate>(input);
    return tx.db_execute(kInsertNote, {args.id, args.context_id, args.position_x, args.position_y, 1.0,
                                       args.content.value_or(""), "#AABBCC"});
}

fs::path make_temp_dir() {
    std::string pattern = (fs::temp_directory_path() / "merivane-mutation-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) panic("cannot create a temporary folder");
    ::chmod(pattern.c_str(), 0755); // the server account must be able to enter it
    return pattern;
}

struct Workspace {
    fs::path root;
    std::unique_ptr<framework::testing::RunningApp> running;
    std::shared_ptr<DbState> state;
    PgEndpoint endpoint;
    // The same server as the role the worker's connection runs as (no superuser).
    PgEndpoint writer_endpoint;
    std::unique_ptr<bench::RawPq> bare;
    std::string context_id;
    std::atomic<long> page_messages{0};

    framework::AppHandle app() const { return running->handle(); }
};

Workspace& workspace() {
    static Workspace* shared = [] {
        auto* w = new Workspace();
        w->root = make_temp_dir();
        env::set("APP_DATA_DIR", w->root.string());

        auto registry = std::make_shared<commands::CommandRegistry>();
        registry->add_state<auth::AuthState>();
        db::register_commands(*registry);
        db::register_execute_mutation(
            *registry, commands::PortRef<commands::ports::SessionUser>::of(
                           {.user_id = [](const framework::AppHandle& app) -> std::optional<std::string> {
                               return app.state<auth::AuthState>()->with_fields(
                                   [](const auth::AuthFields& fields) { return fields.user_id; });
                           },
                            .session = [](const framework::AppHandle&) -> std::optional<Json> { return std::nullopt; }}));
        framework::Builder builder;
        builder.manage(registry);
        builder.invoke_handler(commands::command_dispatcher(registry));
        w->running = framework::testing::RunningApp::start(
            std::move(builder), framework::testing::make_context({}, {framework::testing::window_config("main")}));
        if (!w->running) panic("the application did not start");
        auto app = w->app();
        merivane::testing::mount_event_registry(app);
        app.manage(auth::testing::unconfigured_auth_state(app));
        app.manage(std::make_shared<EmbeddingDebounceState>());
        // The listening window: every change event reaches this page.
        MUST(app.attach_page("main", [w](const std::string&) { ++w->page_messages; }));

        DbStateConfig config;
        config.worker.app = app;
        config.worker.mutation_handler = [](DbSqlExecutor& tx, const MutationRequest& request) {
            return g_sql_handler ? sql_note_handler(tx, request) : execute_mutation_dispatch(tx, request);
        };
        w->state = std::make_shared<DbState>(db_state_init(std::move(config)));
        app.manage(w->state);

        auto sender = MUST(db_state_worker_sender(*w->state));
        auto endpoint = MUST(db_worker_call<PgEndpoint>(sender, DbWorkerRequestKind::probe, [](DbWorkerSession& s) -> Result<PgEndpoint> {
            return s.host()->endpoint(s.host()->workspace_database());
        }));
        w->context_id = MUST(db_worker_call<std::string>(sender, DbWorkerRequestKind::readonly_query, [](DbWorkerSession& s) -> Result<std::string> {
            auto rows = TRY(s.executor().db_query("INSERT INTO context (title, color, cef_profile_id) SELECT 'Bench', '#112233', id "
                                                  "FROM cef_profile WHERE is_default RETURNING id::text AS id"));
            return rows.at(0)["id"].get<std::string>();
        }));
        w->endpoint = endpoint;
        w->writer_endpoint = MUST(db_worker_call<PgEndpoint>(sender, DbWorkerRequestKind::probe, [](DbWorkerSession& s) -> Result<PgEndpoint> {
            return s.host()->endpoint(s.host()->workspace_database(), kWriterRole);
        }));
        w->bare = std::make_unique<bench::RawPq>(endpoint);
        std::atexit([] {
            shared->bare.reset();
            db_state_shutdown(*shared->state);
            shared->running.reset();
            fs::remove_all(shared->root);
        });
        return w;
    }();
    return *shared;
}

// One canvasNote.create through the invoke path; true when the page got null back.
bool invoke_note_create(Workspace& w) {
    // The request's text as a page sends it; the program parses it as it would a page's frame.
    std::string args = R"({"input":{"name":"canvasNote.create","args":{"id":")";
    args += random::uuid_v4();
    args += R"(","contextId":")";
    args += w.context_id;
    args += R"(","positionX":0.25,"positionY":0.5,"scale":1,"color":"#AABBCC","content":"bench note"}}})";
    auto reply = framework::testing::invoke_and_wait(w.app(), "main", "db_execute_mutation", framework::JsonArgs::from_text(std::move(args)),
                                                     std::chrono::seconds(30));
    if (!reply) panic("db_execute_mutation did not answer");
    return reply->has_value() && reply->value().text == "null";
}

void bare_insert_commit(bench::RawPq& conn, const std::string& context_id) {
    conn.exec("BEGIN");
    conn.exec_params(kInsertNote, {random::uuid_v4(), context_id, "0.25", "0.5", "1", "bench note", "#AABBCC"});
    conn.exec("COMMIT");
}

void bare_insert_commit(Workspace& w) { bare_insert_commit(*w.bare, w.context_id); }

// The live write's own statements, as the design has them: the batch id set, the same INSERT (the
// table's triggers log its change), the batch's entries taken back and the active context and
// consent read.
bench::GroupingFloor::Statements live_write_statements(const std::string& context_id) {
    const std::string batch = random::uuid_v4();
    return {{"SELECT set_config('merivane.pool_change_batch_id', $1, true)", {batch}},
            {kInsertNote, {random::uuid_v4(), context_id, "0.25", "0.5", "1", "bench note", "#AABBCC"}},
            {"DELETE FROM meta.pool_change_log WHERE batch_id = $1 RETURNING id, table_name, op, row_id, context_id, row_json",
             {batch}},
            {"SELECT a.active_context_id::text AS active_context_id, sc.granted FROM app_state AS a LEFT JOIN "
             "statistics_consent AS sc ON sc.user_id IS NOT DISTINCT FROM a.last_authenticated_user_id WHERE a.id = 1",
             {}}};
}

// The statements the program's note create sends, as its mutation dispatch makes them (recorded
// from a handler that only keeps its last statements) and the worker ends the write with: the
// batch id set, the checked INSERT, the settled take with the active context and consent read
// beside it. The same write's own statements, to be sent bare.
class RecordedStatements final : public DbSqlExecutor {
public:
    Result<Rows> db_query(std::string_view, const std::vector<Json>&) override { return fail("not a last statement"); }
    Result<> db_exec_batch(std::string_view) override { return fail("not a last statement"); }
    bool db_defer_last(std::vector<PgStep> steps) override {
        last = std::move(steps);
        return true;
    }
    std::vector<PgStep> last;
};

bench::GroupingFloor::Statements own_write_statements(const std::string& context_id) {
    static const std::string take =
        db_live_batch_take_settled_beside(LiveBatch{"", ""},
                                          "SELECT a.active_context_id::text AS active_context_id, sc.granted AS granted "
                                          "FROM app_state AS a LEFT JOIN statistics_consent AS sc ON sc.user_id IS NOT "
                                          "DISTINCT FROM a.last_authenticated_user_id WHERE a.id = 1")
            .sql;
    static std::string insert; // one text for every write: the recorded one
    RecordedStatements recorded;
    const MutationRequest request = ExecuteMutationInput(
        std::in_place_index<ExecuteMutationInput::CanvasNoteCreate>,
        CanvasNoteCreateArgs{.id = random::uuid_v4(), .context_id = context_id, .position_x = 0.25, .position_y = 0.5,
                             .scale = 1.0, .content = "bench note"});
    MUST(execute_mutation_dispatch(recorded, request));
    if (recorded.last.size() != 1) panic("the note create left other than one last statement");
    if (insert.empty()) insert = recorded.last[0].sql;
    if (insert != recorded.last[0].sql) panic("the note create's statement changed");
    std::vector<std::string> params;
    for (const auto& value : recorded.last[0].params) params.push_back(pg_param_text(value).value_or(""));
    const std::string batch = random::uuid_v4();
    return {{"SELECT set_config($1, $2, true)", {kPoolChangeBatchSetting, batch}}, {insert.c_str(), params}, {take.c_str(), {batch}}};
}

// The same write's own statements sent bare in one round trip with BEGIN and COMMIT.
void own_write_floor(bench::RawPq& conn, const std::string& context_id) {
    auto statements = own_write_statements(context_id);
    statements.insert(statements.begin(), {"BEGIN", {}});
    statements.push_back({"COMMIT", {}});
    conn.pipelined(statements);
}

// A session set up as the worker's is: on the worker's role, which is no superuser, so that the
// server checks its rights (tables, functions) as it does the program's, listening on the worker's
// channel, with its setting.
std::vector<std::string> worker_session_statements() {
    return {std::string("LISTEN ") + kUsageStatsChannel, "SET pg_trgm.word_similarity_threshold = 0.5"};
}

// The live write's floor on bare libpq, in one round trip of statements prepared once: BEGIN, the
// live write's statements and COMMIT, with none of the program's code.
void live_write_floor(bench::RawPq& conn, const std::string& context_id) {
    auto statements = live_write_statements(context_id);
    statements.insert(statements.begin(), {"BEGIN", {}});
    statements.push_back({"COMMIT", {}});
    conn.pipelined(statements);
}

void warm_up(Workspace& w) {
    for (int i = 0; i < 50; ++i) {
        invoke_note_create(w);
        bare_insert_commit(w);
    }
}

// What a process has used so far: here the server process of a connection, which has one thread.
double process_cpu_seconds(int pid) { return bench::pid_cpu_seconds(pid); }

// The CPU of every thread of this process so far.
double own_cpu_seconds() { return bench::process_cpu_seconds(); }

// The workspace's database worker thread, and the CPU seconds it has used so far.
int worker_thread_id() {
    static const int tid = [] {
        auto sender = MUST(db_state_worker_sender(*workspace().state));
        return MUST(db_worker_call<int>(sender, DbWorkerRequestKind::probe,
                                        [](DbWorkerSession&) -> Result<int> { return static_cast<int>(::gettid()); }));
    }();
    return tid;
}
double worker_thread_cpu_seconds() { return bench::task_cpu_seconds(worker_thread_id()); }

void invoke_case(benchmark::State& bench, bool sql_handler) {
    auto& w = workspace();
    g_sql_handler = sql_handler;
    warm_up(w);
    long handled = 0;
    const long events_before = w.page_messages.load();
    const double worker_before = worker_thread_cpu_seconds(), program_before = own_cpu_seconds();
    for (auto _ : bench) handled += invoke_note_create(w) ? 1 : 0;
    const double n = static_cast<double>(bench.iterations());
    bench.counters["workerCpuUs"] = (worker_thread_cpu_seconds() - worker_before) * 1e6 / n;
    bench.counters["programCpuUs"] = (own_cpu_seconds() - program_before) * 1e6 / n;
    bench.counters["handled"] = static_cast<double>(handled) / n;
    bench.counters["eventsPerWrite"] = static_cast<double>(w.page_messages.load() - events_before) / n;
    bench.SetItemsProcessed(bench.iterations());
}

void BM_NoteCreateInvoke(benchmark::State& bench) { invoke_case(bench, false); }
BENCHMARK(BM_NoteCreateInvoke)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_NoteCreateSqlHandlerInvoke(benchmark::State& bench) { invoke_case(bench, true); }
BENCHMARK(BM_NoteCreateSqlHandlerInvoke)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_BareInsertCommit(benchmark::State& bench) {
    auto& w = workspace();
    warm_up(w);
    const double cpu0 = bench::thread_cpu_seconds();
    for (auto _ : bench) bare_insert_commit(w);
    bench.counters["bareCpuUs"] = (bench::thread_cpu_seconds() - cpu0) * 1e6 / static_cast<double>(bench.iterations());
    bench.SetItemsProcessed(bench.iterations());
}
BENCHMARK(BM_BareInsertCommit)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The program's resident memory in KiB.
long resident_kib() { return static_cast<long>(testing::resident_bytes() / 1024); }

// Memory over page writes: after 1,000 warm-up writes, the resident size and the heap in use
// (the allocator's figures: allocated, and its free pages kept in memory) before and after 30,000
// more writes. A cache or leak shows in the heap in use; memory the allocator keeps shows only in RSS.
void BM_NoteCreateMemory(benchmark::State& bench) {
    auto& w = workspace();
    g_sql_handler = false;
    for (int i = 0; i < 1000; ++i) invoke_note_create(w);
    constexpr int kWrites = 30000;
    const long rss_before = resident_kib();
    const auto heap_before = heap::figures().value_or(heap::HeapFigures{});
    for (auto _ : bench)
        for (int i = 0; i < kWrites; ++i) invoke_note_create(w);
    const long rss_after = resident_kib();
    const auto heap_after = heap::figures().value_or(heap::HeapFigures{});
    bench.counters["rssBeforeMiB"] = static_cast<double>(rss_before) / 1024.0;
    bench.counters["rssAfterMiB"] = static_cast<double>(rss_after) / 1024.0;
    bench.counters["rssBytesPerWrite"] = static_cast<double>(rss_after - rss_before) * 1024.0 / kWrites;
    bench.counters["heapInUseBytesPerWrite"] =
        (static_cast<double>(heap_after.allocated) - static_cast<double>(heap_before.allocated)) / kWrites;
    bench.counters["heapKeptFreeMiB"] =
        (static_cast<double>(heap_after.resident) - static_cast<double>(heap_after.allocated)) / (1024.0 * 1024.0);
    bench.counters["arenaMiB"] = static_cast<double>(heap_after.mapped) / (1024.0 * 1024.0);
}
BENCHMARK(BM_NoteCreateMemory)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// Times the program's threads have gone to sleep so far (their voluntary context switches): each is
// a wait that another thread, or the server's answer, had to wake.
long program_sleeps() {
    long sum = 0;
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        std::ifstream status(task.path() / "status");
        std::string line;
        while (std::getline(status, line))
            if (line.starts_with("voluntary_ctxt_switches:")) sum += std::atol(line.c_str() + 24);
    }
    return sum;
}

// Round trips the worker's connection has made so far.
std::uint64_t worker_round_trips(Workspace& w) {
    auto sender = MUST(db_state_worker_sender(*w.state));
    return MUST(db_worker_call<std::uint64_t>(sender, DbWorkerRequestKind::probe, [](DbWorkerSession& s) -> Result<std::uint64_t> {
        return s.connection().round_trips();
    }));
}

// WAL the server has written so far, in bytes. The log is the server's, so each side's share is
// read right around its own loop.
std::int64_t wal_bytes(PgConnection& probe) {
    auto rows = MUST(probe.query("SELECT pg_wal_lsn_diff(pg_current_wal_lsn(), '0/0')::int8 AS bytes"));
    return rows.at(0)["bytes"].get<std::int64_t>();
}

// Each side's time a write over `n` writes, their ratio and the share of writes the program handled.
void report_both_sides(benchmark::State& bench, std::chrono::steady_clock::duration invoke,
                       std::chrono::steady_clock::duration bare, long handled, double n) {
    const double invoke_us = std::chrono::duration<double, std::micro>(invoke).count() / n;
    const double bare_us = std::chrono::duration<double, std::micro>(bare).count() / n;
    bench.counters["invokeUs"] = invoke_us;
    bench.counters["bareUs"] = bare_us;
    bench.counters["ratio"] = invoke_us / bare_us;
    bench.counters["handled"] = static_cast<double>(handled) / n;
}

// Both in turn, each side in its own closed loop of a round's writes (a call finds its connection
// as the call before left it, on either side), rounds alternating so that one machine load hits
// both: the ratio. Beside it, the CPU each side's server process spent per write and the WAL each
// side's writes made, a third loop: the live write's statements of the design on bare libpq, and a
// fourth, the goal's floor: the program's own statements of the write sent bare in one round trip
// ("ownStatements").
void against_bare(benchmark::State& bench, bool sql_handler) {
    auto& w = workspace();
    g_sql_handler = sql_handler;
    warm_up(w);
    auto sender = MUST(db_state_worker_sender(*w.state));
    const int worker_backend = MUST(db_worker_call<int>(sender, DbWorkerRequestKind::probe, [](DbWorkerSession& s) -> Result<int> {
        return s.connection().backend_pid();
    }));
    const std::uint64_t round_trips_before = worker_round_trips(w);
    const double server_before = process_cpu_seconds(worker_backend), bare_server_before = process_cpu_seconds(w.bare->backend_pid());
    const double worker_before = worker_thread_cpu_seconds();
    double invoke_cpu = 0; // CPU of the whole program while its side ran
    long invoke_sleeps = 0, bare_sleeps = 0;
    using Clock = std::chrono::steady_clock;
    Clock::duration invoke{}, bare{};
    long handled = 0;
    auto probe = MUST(PgConnection::connect(w.endpoint));
    std::int64_t invoke_wal = 0, bare_wal = 0;
    constexpr int kRound = 50;
    bench::RawPq live_floor(w.endpoint);
    const auto live_floor_write = [&] { live_write_floor(live_floor, w.context_id); };
    for (int i = 0; i < kRound; ++i) live_floor_write();
    const double floor_server_before = process_cpu_seconds(live_floor.backend_pid());
    Clock::duration floor{};
    // The goal's floor: the program's own statements of the write, bare, in one round trip.
    bench::RawPq own_floor(w.endpoint);
    for (int i = 0; i < kRound; ++i) own_write_floor(own_floor, w.context_id);
    const double own_server_before = process_cpu_seconds(own_floor.backend_pid());
    Clock::duration own{};
    // The same, each write handed to the connection's own thread and answered from there, as the
    // program hands every write to its worker: the floor of the design for one caller.
    bench::GroupingFloor handed(w.endpoint, [&] { return own_write_statements(w.context_id); });
    for (int i = 0; i < kRound; ++i) handed.write();
    const double handed_server_before = process_cpu_seconds(handed.backend_pid());
    Clock::duration handed_time{};
    // Beside the floor, not part of it: the same statements sent bare in a session as the worker's.
    const std::vector<std::string> worker_session = worker_session_statements();
    bench::RawPq writer_floor(w.writer_endpoint);
    for (const auto& statement : worker_session) writer_floor.exec(statement.c_str());
    for (int i = 0; i < kRound; ++i) own_write_floor(writer_floor, w.context_id);
    const double writer_server_before = process_cpu_seconds(writer_floor.backend_pid());
    Clock::duration writer_time{};
    // Both at once, the floor under the design's rules: handed to the connection's own thread, in a
    // session as the worker's.
    bench::GroupingFloor handed_writer(w.writer_endpoint, [&] { return own_write_statements(w.context_id); }, worker_session);
    for (int i = 0; i < kRound; ++i) handed_writer.write();
    Clock::duration handed_writer_time{};
    std::vector<double> own_rounds, handed_writer_rounds; // the program's time over the floor's, per round
    // Each floor's CPU: the calling thread's on one connection, every thread's when handed.
    struct {
        double bare = 0, live_floor = 0, own = 0, handed = 0, writer = 0, handed_writer = 0;
    } cpu;
    for (auto _ : bench) {
        const std::int64_t wal0 = wal_bytes(*probe);
        const long sleeps0 = program_sleeps();
        // Only the writes' CPU: the reads of /proc around them stay outside.
        const double cpu0 = own_cpu_seconds();
        const auto t0 = Clock::now();
        for (int i = 0; i < kRound; ++i) handled += invoke_note_create(w) ? 1 : 0;
        const auto t1 = Clock::now();
        invoke_cpu += own_cpu_seconds() - cpu0;
        const long sleeps1 = program_sleeps();
        const std::int64_t wal1 = wal_bytes(*probe);
        const long sleeps1b = program_sleeps();
        const double bare_cpu0 = bench::thread_cpu_seconds();
        const auto t1b = Clock::now();
        for (int i = 0; i < kRound; ++i) bare_insert_commit(w);
        const auto t2 = Clock::now();
        cpu.bare += bench::thread_cpu_seconds() - bare_cpu0;
        bare_sleeps += program_sleeps() - sleeps1b;
        invoke_sleeps += sleeps1 - sleeps0;
        bare_wal += wal_bytes(*probe) - wal1;
        invoke_wal += wal1 - wal0;
        invoke += t1 - t0;
        bare += t2 - t1b;
        double cpu_mark = bench::thread_cpu_seconds();
        // The CPU since the last mark on `clock`, added to `into`; the mark moves on.
        const auto spent = [&](double (*clock)(), double& into) {
            const double now = clock();
            into += now - cpu_mark;
            cpu_mark = now;
        };
        const auto t2b = Clock::now();
        for (int i = 0; i < kRound; ++i) live_floor_write();
        spent(bench::thread_cpu_seconds, cpu.live_floor);
        const auto t3 = Clock::now();
        floor += t3 - t2b;
        for (int i = 0; i < kRound; ++i) own_write_floor(own_floor, w.context_id);
        spent(bench::thread_cpu_seconds, cpu.own);
        const auto t4 = Clock::now();
        own += t4 - t3;
        cpu_mark = bench::process_cpu_seconds();
        const auto t4b = Clock::now();
        for (int i = 0; i < kRound; ++i) handed.write();
        spent(bench::process_cpu_seconds, cpu.handed);
        const auto t5 = Clock::now();
        handed_time += t5 - t4b;
        cpu_mark = bench::thread_cpu_seconds();
        const auto t5b = Clock::now();
        for (int i = 0; i < kRound; ++i) own_write_floor(writer_floor, w.context_id);
        spent(bench::thread_cpu_seconds, cpu.writer);
        const auto t6 = Clock::now();
        writer_time += t6 - t5b;
        cpu_mark = bench::process_cpu_seconds();
        const auto t6b = Clock::now();
        for (int i = 0; i < kRound; ++i) handed_writer.write();
        spent(bench::process_cpu_seconds, cpu.handed_writer);
        const auto t7 = Clock::now();
        handed_writer_time += t7 - t6b;
        const double invoke_round = std::chrono::duration<double>(t1 - t0).count();
        own_rounds.push_back(invoke_round / std::chrono::duration<double>(t4 - t3).count());
        handed_writer_rounds.push_back(invoke_round / std::chrono::duration<double>(t7 - t6).count());
    }
    const double n = static_cast<double>(bench.iterations()) * kRound;
    report_both_sides(bench, invoke, bare, handled, n);
    const double floor_us = std::chrono::duration<double, std::micro>(floor).count() / n;
    bench.counters["liveFloorUs"] = floor_us;
    bench.counters["liveFloorRatio"] = floor_us / (std::chrono::duration<double, std::micro>(bare).count() / n);
    bench.counters["oursVsLiveFloor"] = std::chrono::duration<double, std::micro>(invoke).count() / n / floor_us;
    const double own_us = std::chrono::duration<double, std::micro>(own).count() / n;
    bench.counters["ownStatementsUs"] = own_us;
    bench.counters["oursVsOwnStatements"] = std::chrono::duration<double, std::micro>(invoke).count() / n / own_us;
    bench.counters["ownStatementsServerCpuUs"] = (process_cpu_seconds(own_floor.backend_pid()) - own_server_before) * 1e6 / n;
    const double handed_us = std::chrono::duration<double, std::micro>(handed_time).count() / n;
    bench.counters["handedStatementsUs"] = handed_us;
    bench.counters["oursVsHandedStatements"] = std::chrono::duration<double, std::micro>(invoke).count() / n / handed_us;
    bench.counters["handedStatementsServerCpuUs"] = (process_cpu_seconds(handed.backend_pid()) - handed_server_before) * 1e6 / n;
    bench.counters["ownStatementsAsWorkerSessionUs"] = std::chrono::duration<double, std::micro>(writer_time).count() / n;
    bench.counters["ownStatementsAsWorkerSessionServerCpuUs"] =
        (process_cpu_seconds(writer_floor.backend_pid()) - writer_server_before) * 1e6 / n;
    const double handed_writer_us = std::chrono::duration<double, std::micro>(handed_writer_time).count() / n;
    bench.counters["handedAsWorkerSessionUs"] = handed_writer_us;
    bench.counters["oursVsHandedAsWorkerSession"] = std::chrono::duration<double, std::micro>(invoke).count() / n / handed_writer_us;
    bench.counters["oursVsOwnStatementsMedian"] = median_of(own_rounds);
    bench.counters["oursVsHandedAsWorkerSessionMedian"] = median_of(handed_writer_rounds);
    bench.counters["rounds"] = static_cast<double>(own_rounds.size());
    bench.counters["liveFloorServerCpuUs"] = (process_cpu_seconds(live_floor.backend_pid()) - floor_server_before) * 1e6 / n;
    bench.counters["serverCpuUs"] = (process_cpu_seconds(worker_backend) - server_before) * 1e6 / n;
    bench.counters["bareServerCpuUs"] = (process_cpu_seconds(w.bare->backend_pid()) - bare_server_before) * 1e6 / n;
    // The program's CPU per write (every thread, the calling page's included) and the worker's share.
    bench.counters["programCpuUs"] = invoke_cpu * 1e6 / n;
    bench.counters["workerCpuUs"] = (worker_thread_cpu_seconds() - worker_before) * 1e6 / n;
    // Each floor's CPU per write and the program's over it.
    const auto floor_cpu = [&](const std::string& name, const std::string& title, double seconds) {
        bench.counters[name + "CpuUs"] = seconds * 1e6 / n;
        bench.counters["oursVs" + title + "Cpu"] = invoke_cpu / seconds;
    };
    bench.counters["bareCpuUs"] = cpu.bare * 1e6 / n;
    floor_cpu("liveFloor", "LiveFloor", cpu.live_floor);
    floor_cpu("ownStatements", "OwnStatements", cpu.own);
    floor_cpu("handedStatements", "HandedStatements", cpu.handed);
    floor_cpu("ownStatementsAsWorkerSession", "OwnStatementsAsWorkerSession", cpu.writer);
    floor_cpu("handedAsWorkerSession", "HandedAsWorkerSession", cpu.handed_writer);
    bench.counters["cpuRatio"] = invoke_cpu / cpu.bare;
    bench.counters["walBytesPerWrite"] = static_cast<double>(invoke_wal) / n;
    bench.counters["bareWalBytesPerWrite"] = static_cast<double>(bare_wal) / n;
    // Thread sleeps per write (each ended by a wake): the program's threads on its side, the
    // calling thread waiting on its three statements on the bare side.
    bench.counters["sleepsPerWrite"] = static_cast<double>(invoke_sleeps) / n;
    bench.counters["bareSleepsPerWrite"] = static_cast<double>(bare_sleeps) / n;
    // The worker connection's round trips per write; the bare side makes three.
    bench.counters["roundTripsPerWrite"] = static_cast<double>(worker_round_trips(w) - round_trips_before) / n;
}

void BM_NoteCreateAgainstBareLibpq(benchmark::State& bench) { against_bare(bench, false); }
BENCHMARK(BM_NoteCreateAgainstBareLibpq)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_NoteCreateSqlHandlerAgainstBareLibpq(benchmark::State& bench) { against_bare(bench, true); }
BENCHMARK(BM_NoteCreateSqlHandlerAgainstBareLibpq)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The other pattern: one write and one bare INSERT in turn, each timed alone, so that each side's
// call finds its connection after the other side's. The figures differ from the closed loops'
// where a side gains from following itself (its server process and caches still warm).
void BM_NoteCreateAlternatingWithBareLibpq(benchmark::State& bench) {
    auto& w = workspace();
    g_sql_handler = false;
    warm_up(w);
    using Clock = std::chrono::steady_clock;
    Clock::duration invoke{}, bare{};
    long handled = 0;
    double invoke_cpu = 0, bare_cpu = 0;
    for (auto _ : bench) {
        const double cpu0 = own_cpu_seconds();
        const auto t0 = Clock::now();
        handled += invoke_note_create(w) ? 1 : 0;
        const auto t1 = Clock::now();
        const double cpu1 = own_cpu_seconds(), bare_cpu0 = bench::thread_cpu_seconds();
        bare_insert_commit(w);
        bare += Clock::now() - t1;
        bare_cpu += bench::thread_cpu_seconds() - bare_cpu0;
        invoke += t1 - t0;
        invoke_cpu += cpu1 - cpu0;
    }
    const double n = static_cast<double>(bench.iterations());
    report_both_sides(bench, invoke, bare, handled, n);
    bench.counters["programCpuUs"] = invoke_cpu * 1e6 / n;
    bench.counters["bareCpuUs"] = bare_cpu * 1e6 / n;
    bench.counters["cpuRatio"] = invoke_cpu / bare_cpu;
}
BENCHMARK(BM_NoteCreateAlternatingWithBareLibpq)->Unit(benchmark::kMicrosecond)->UseRealTime();

// A write at a user's pace: one every `pace` milliseconds (the argument), as a page typing writes,
// and in the same period, each in a slot of its own a quarter period apart, the bare INSERT and
// COMMIT, the program's own statements of the write sent bare in one round trip, and the same
// handed to the connection's own thread ("handedStatements"). Each side's time a write and its CPU a
// write: the program's every thread's from its write until the next slot, so that what a write
// leaves to do after its reply counts, but for the calling thread's own sleep until then, which is
// the bench's pacing as the sleep before each side's write is ("pacingSleepCpuUs", not counted); a
// bare side's its calling thread's, the handed one's every thread's. Between writes every side's
// threads sleep.
void BM_NoteCreatePacedAgainstBareLibpq(benchmark::State& bench) {
    auto& w = workspace();
    g_sql_handler = false;
    warm_up(w);
    using Clock = std::chrono::steady_clock;
    const auto pace = std::chrono::milliseconds(bench.range(0));
    const auto slot = pace / 4;
    bench::RawPq own_floor(w.endpoint);
    bench::GroupingFloor handed(w.endpoint, [&] { return own_write_statements(w.context_id); });
    for (int i = 0; i < 20; ++i) {
        own_write_floor(own_floor, w.context_id);
        handed.write();
    }
    constexpr int kSides = 4;
    const char* const names[kSides] = {"invoke", "bare", "ownStatements", "handedStatements"};
    const char* const titles[kSides] = {"", "", "OwnStatements", "HandedStatements"};
    Clock::duration time[kSides]{};
    double cpu[kSides]{};
    long handled = 0;
    const double worker_before = worker_thread_cpu_seconds();
    double caller_cpu = 0, pacing_sleep_cpu = 0;
    // Each write's CPU on the program's side and on the bare one, for their medians.
    std::vector<double> program_writes, bare_writes;
    program_writes.reserve(static_cast<std::size_t>(bench.max_iterations));
    bare_writes.reserve(static_cast<std::size_t>(bench.max_iterations));
    auto next = Clock::now() + slot;
    for (auto _ : bench) {
        for (int side = 0; side < kSides; ++side, next += slot) {
            std::this_thread::sleep_until(next);
            const bool whole_process = side == 0 || side == 3;
            // Each reading of a CPU clock is a system call, and inside a side's window it counts as
            // that side's: the program's side reads the calling thread's clock before its window
            // opens, and once where the reply has come and the pacing sleep begins, so that it
            // carries no more readings than a bare side's two.
            const double caller0 = side == 0 ? bench::thread_cpu_seconds() : 0;
            const double cpu0 = whole_process ? own_cpu_seconds() : bench::thread_cpu_seconds();
            const auto t0 = Clock::now();
            switch (side) {
            case 0: handled += invoke_note_create(w) ? 1 : 0; break;
            case 1: bare_insert_commit(w); break;
            case 2: own_write_floor(own_floor, w.context_id); break;
            default: handed.write(); break;
            }
            time[side] += Clock::now() - t0;
            // The rest of the slot: what the write leaves to its threads after the reply.
            double pacing = 0;
            if (side == 0) {
                const double sleep0 = bench::thread_cpu_seconds();
                caller_cpu += sleep0 - caller0;
                std::this_thread::sleep_until(next + slot - slot / 8);
                pacing = bench::thread_cpu_seconds() - sleep0;
                pacing_sleep_cpu += pacing;
            }
            const double used = (whole_process ? own_cpu_seconds() : bench::thread_cpu_seconds()) - cpu0 - pacing;
            cpu[side] += used;
            if (side == 0) program_writes.push_back(used);
            if (side == 1) bare_writes.push_back(used);
        }
    }
    const double n = static_cast<double>(bench.iterations());
    report_both_sides(bench, time[0], time[1], handled, n);
    bench.counters["programCpuUs"] = cpu[0] * 1e6 / n;
    bench.counters["workerCpuUs"] = (worker_thread_cpu_seconds() - worker_before) * 1e6 / n;
    // The calling thread's share: the page's request read, posted, waited for and its reply read
    // (with one reading of the process's clock, which opens the program's window).
    bench.counters["callerCpuUs"] = caller_cpu * 1e6 / n;
    bench.counters["pacingSleepCpuUs"] = pacing_sleep_cpu * 1e6 / n;
    bench.counters["bareCpuUs"] = cpu[1] * 1e6 / n;
    bench.counters["cpuRatio"] = cpu[0] / cpu[1];
    // The same by each side's median write, which a few writes that the machine slowed move less.
    const double program_median = median_of(std::move(program_writes)), bare_median = median_of(std::move(bare_writes));
    bench.counters["programCpuUsMedian"] = program_median * 1e6;
    bench.counters["bareCpuUsMedian"] = bare_median * 1e6;
    bench.counters["cpuRatioOfMedians"] = program_median / bare_median;
    for (int side = 2; side < kSides; ++side) {
        const std::string name = names[side], title = titles[side];
        bench.counters[name + "Us"] = std::chrono::duration<double, std::micro>(time[side]).count() / n;
        bench.counters["oursVs" + title] = std::chrono::duration<double>(time[0]) / std::chrono::duration<double>(time[side]);
        bench.counters[name + "CpuUs"] = cpu[side] * 1e6 / n;
        bench.counters["oursVs" + title + "Cpu"] = cpu[0] / cpu[side];
    }
}
BENCHMARK(BM_NoteCreatePacedAgainstBareLibpq)->Arg(20)->Iterations(100)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_NoteCreatePacedAgainstBareLibpq)->Arg(100)->Iterations(30)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Eight callers at once, each in a closed loop for `span`; writes per second. `use`, when given,
// adds the writes and the CPU of every thread of the process while they ran: the callers' and, on
// the program's side or a grouping floor's, the threads they hand their writes to.
constexpr int kCallers = 8;

struct LoopUse {
    double cpu = 0;
    long writes = 0;
};

template <class Write>
double closed_loops_per_second(std::chrono::milliseconds span, Write write, LoopUse* use = nullptr) {
    const double cpu_before = bench::process_cpu_seconds();
    std::atomic<long> done{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> callers;
    const auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < kCallers; ++i)
        callers.emplace_back([&, i] {
            long mine = 0;
            auto one = write(i);
            while (!stop.load(std::memory_order_relaxed)) {
                one();
                ++mine;
            }
            done += mine;
        });
    std::this_thread::sleep_for(span);
    stop = true;
    for (auto& t : callers) t.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (use) {
        use->cpu += bench::process_cpu_seconds() - cpu_before;
        use->writes += done.load();
    }
    return static_cast<double>(done.load()) / seconds;
}

void BM_EightCallersAgainstBareLibpq(benchmark::State& bench) {
    auto& w = workspace();
    g_sql_handler = false;
    warm_up(w);
    std::vector<std::unique_ptr<bench::RawPq>> bare;
    for (int i = 0; i < kCallers; ++i) bare.push_back(std::make_unique<bench::RawPq>(w.endpoint));
    // The single connection the eight threads share, one transaction at a time.
    bench::RawPq shared(w.endpoint);
    std::mutex shared_turn;
    for (int i = 0; i < 50; ++i) bare_insert_commit(shared, w.context_id);
    // The same, each write's BEGIN, INSERT and COMMIT sent in one round trip, as the worker sends a
    // write: the tighter floor of one connection.
    bench::RawPq piped(w.endpoint);
    const auto piped_write = [&] {
        piped.pipelined({{"BEGIN", {}},
                         {kInsertNote, {random::uuid_v4(), w.context_id, "0.25", "0.5", "1", "bench note", "#AABBCC"}},
                         {"COMMIT", {}}});
    };
    for (int i = 0; i < 50; ++i) piped_write();
    // And each write the live write's floor: what one connection can give when every write carries
    // its change batch, as the program's do.
    bench::RawPq live(w.endpoint);
    for (int i = 0; i < 50; ++i) live_write_floor(live, w.context_id);
    // The floor of the program's design: one connection grouping the queued writes as the worker
    // does, each write's own statements (the same the program sends) in a savepoint, groups of up
    // to 32 under one COMMIT.
    bench::GroupingFloor grouping(w.endpoint, [&] { return own_write_statements(w.context_id); });
    for (int i = 0; i < 50; ++i) grouping.write();
    // Beside it, not the goal's floor: the same in a session as the worker's (its role's checks).
    bench::GroupingFloor grouping_writer(w.writer_endpoint, [&] { return own_write_statements(w.context_id); },
                                         worker_session_statements());
    for (int i = 0; i < 50; ++i) grouping_writer.write();
    constexpr auto kSpan = std::chrono::milliseconds(1500);
    double ours = 0, theirs = 0, one_connection = 0, one_trip = 0, live_trip = 0, grouped = 0;
    long handled = 0, writes = 0;
    const long events_before = w.page_messages.load();
    int rounds = 0;
    double worker_cpu = 0, server_cpu = 0, bare_server_cpu = 0;
    std::uint64_t trips = 0;
    long bare_writes = 0;
    double grouping_server_cpu = 0;
    long grouping_writes = 0;
    auto sender = MUST(db_state_worker_sender(*w.state));
    const int worker_backend = MUST(db_worker_call<int>(sender, DbWorkerRequestKind::probe, [](DbWorkerSession& s) -> Result<int> {
        return s.connection().backend_pid();
    }));
    const auto bare_servers_cpu = [&] {
        double sum = 0;
        for (const auto& conn : bare) sum += process_cpu_seconds(conn->backend_pid());
        return sum;
    };
    std::vector<double> grouping_rounds; // the floor's rate over the program's, per round
    // Each side's writes and CPU (every thread of the process while it ran).
    struct {
        LoopUse ours, bare, one_connection, one_trip, live_trip, grouping, grouping_writer;
    } use;
    double grouped_writer = 0;
    std::vector<double> grouping_writer_rounds;
    for (auto _ : bench) {
        for (int round = 0; round < 3; ++round, ++rounds) {
            std::atomic<long> ok{0}, all{0};
            const double cpu_before = worker_thread_cpu_seconds(), server_before = process_cpu_seconds(worker_backend);
            const std::uint64_t trips_before = worker_round_trips(w);
            const double ours_round = closed_loops_per_second(kSpan, [&](int) {
                return [&] {
                    ok += invoke_note_create(w) ? 1 : 0;
                    ++all;
                };
            }, &use.ours);
            ours += ours_round;
            worker_cpu += worker_thread_cpu_seconds() - cpu_before;
            server_cpu += process_cpu_seconds(worker_backend) - server_before;
            trips += worker_round_trips(w) - trips_before;
            handled += ok;
            writes += all;
            const double bare_before = bare_servers_cpu();
            std::atomic<long> bare_done{0};
            theirs += closed_loops_per_second(kSpan, [&](int i) {
                return [&, i] {
                    bare_insert_commit(*bare[static_cast<std::size_t>(i)], w.context_id);
                    ++bare_done;
                };
            }, &use.bare);
            bare_server_cpu += bare_servers_cpu() - bare_before;
            bare_writes += bare_done;
            one_connection += closed_loops_per_second(kSpan, [&](int) {
                return [&] {
                    std::lock_guard turn(shared_turn);
                    bare_insert_commit(shared, w.context_id);
                };
            }, &use.one_connection);
            one_trip += closed_loops_per_second(kSpan, [&](int) {
                return [&] {
                    std::lock_guard turn(shared_turn);
                    piped_write();
                };
            }, &use.one_trip);
            live_trip += closed_loops_per_second(kSpan, [&](int) {
                return [&] {
                    std::lock_guard turn(shared_turn);
                    live_write_floor(live, w.context_id);
                };
            }, &use.live_trip);
            const double grouping_before = process_cpu_seconds(grouping.backend_pid());
            std::atomic<long> grouping_done{0};
            const double grouped_round = closed_loops_per_second(kSpan, [&](int) {
                return [&] {
                    grouping.write();
                    ++grouping_done;
                };
            }, &use.grouping);
            grouped += grouped_round;
            grouping_rounds.push_back(grouped_round / ours_round);
            grouping_server_cpu += process_cpu_seconds(grouping.backend_pid()) - grouping_before;
            grouping_writes += grouping_done;
            const double writer_round = closed_loops_per_second(kSpan, [&](int) { return [&] { grouping_writer.write(); }; }, &use.grouping_writer);
            grouped_writer += writer_round;
            grouping_writer_rounds.push_back(writer_round / ours_round);
        }
    }
    bench.counters["oursPerS"] = ours / rounds;
    bench.counters["barePerS"] = theirs / rounds;
    bench.counters["ratio"] = theirs / ours;
    // Each side of the one shared connection: its rate, what eight connections gain over it, and
    // what of it the program reaches.
    const auto shared_side = [&](const std::string& name, const std::string& title, double rate) {
        bench.counters[name + "PerS"] = rate / rounds;
        bench.counters[name + "Ratio"] = theirs / rate;
        bench.counters["oursVs" + title] = rate / ours;
    };
    shared_side("oneConnection", "OneConnection", one_connection);
    shared_side("oneTrip", "OneTrip", one_trip);
    shared_side("liveTrip", "LiveTrip", live_trip);
    // The floor named by the goal: the grouping connection, and the program's ratio to it.
    shared_side("grouping", "Grouping", grouped);
    bench.counters["groupingMeanGroup"] = grouping.mean_group();
    bench.counters["oursVsGroupingMedian"] = median_of(grouping_rounds);
    shared_side("groupingAsWorkerSession", "GroupingAsWorkerSession", grouped_writer);
    bench.counters["oursVsGroupingAsWorkerSessionMedian"] = median_of(grouping_writer_rounds);
    // The server's CPU per write on the floor, beside the program's (serverCpuUsPerWrite): with one
    // server process doing every write, it bounds either side's rate.
    bench.counters["groupingServerCpuUsPerWrite"] = grouping_server_cpu * 1e6 / static_cast<double>(grouping_writes);
    bench.counters["handled"] = static_cast<double>(handled) / static_cast<double>(writes);
    bench.counters["eventsPerWrite"] = static_cast<double>(w.page_messages.load() - events_before) / static_cast<double>(writes);
    // Where the worker's time goes: its own CPU per write, the rest of its time waiting on the server.
    bench.counters["workerCpuUsPerWrite"] = worker_cpu * 1e6 / static_cast<double>(writes);
    // The one worker connection's server process serves every write in turn; the bare side's
    // eight share the writes.
    bench.counters["serverCpuUsPerWrite"] = server_cpu * 1e6 / static_cast<double>(writes);
    bench.counters["bareServerCpuUsPerWrite"] = bare_server_cpu * 1e6 / static_cast<double>(bare_writes);
    bench.counters["roundTripsPerWrite"] = static_cast<double>(trips) / static_cast<double>(writes);
    // The CPU a write of each side, every thread of the process while it ran, and the program's
    // over each floor's.
    const auto per_write = [](const LoopUse& u) { return u.cpu * 1e6 / static_cast<double>(u.writes); };
    const double ours_cpu = per_write(use.ours);
    bench.counters["programCpuUsPerWrite"] = ours_cpu;
    bench.counters["bareCpuUsPerWrite"] = per_write(use.bare);
    bench.counters["cpuRatio"] = ours_cpu / per_write(use.bare);
    const auto side_cpu = [&](const std::string& name, const std::string& title, const LoopUse& u) {
        bench.counters[name + "CpuUsPerWrite"] = per_write(u);
        bench.counters["oursVs" + title + "Cpu"] = ours_cpu / per_write(u);
    };
    side_cpu("oneConnection", "OneConnection", use.one_connection);
    side_cpu("oneTrip", "OneTrip", use.one_trip);
    side_cpu("liveTrip", "LiveTrip", use.live_trip);
    side_cpu("grouping", "Grouping", use.grouping);
    side_cpu("groupingAsWorkerSession", "GroupingAsWorkerSession", use.grouping_writer);
}
BENCHMARK(BM_EightCallersAgainstBareLibpq)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// Eight callers each writing at a user's pace, one write every `pace` milliseconds (the argument),
// their slots spread over the period, for `periods` periods; the writes' time summed and the CPU of
// every thread of the process while they ran.
template <class Write>
LoopUse paced_callers(std::chrono::milliseconds pace, int periods, Write write, std::chrono::steady_clock::duration& time) {
    LoopUse use;
    std::mutex summed;
    const auto start = std::chrono::steady_clock::now() + pace / 4;
    const double cpu_before = bench::process_cpu_seconds();
    std::vector<std::thread> callers;
    for (int i = 0; i < kCallers; ++i)
        callers.emplace_back([&, i] {
            std::chrono::steady_clock::duration mine{};
            auto slot = start + pace * i / kCallers;
            for (int p = 0; p < periods; ++p, slot += pace) {
                std::this_thread::sleep_until(slot);
                const auto t0 = std::chrono::steady_clock::now();
                write();
                mine += std::chrono::steady_clock::now() - t0;
            }
            std::lock_guard lock(summed);
            time += mine;
        });
    for (auto& t : callers) t.join();
    use.cpu = bench::process_cpu_seconds() - cpu_before;
    use.writes = static_cast<long>(kCallers) * periods;
    return use;
}

// The eight callers at a user's pace beside the goal's floor, one connection grouping the queued
// writes (each write's own statements in a savepoint): each side's time a write and CPU a write
// (every thread of the process), and the program's over the floor's. The sides alternate in rounds.
void BM_EightCallersPacedAgainstGrouping(benchmark::State& bench) {
    auto& w = workspace();
    g_sql_handler = false;
    warm_up(w);
    const auto pace = std::chrono::milliseconds(bench.range(0));
    const int periods = static_cast<int>(std::max<std::int64_t>(5, 1000 / bench.range(0)));
    bench::GroupingFloor grouping(w.endpoint, [&] { return own_write_statements(w.context_id); });
    for (int i = 0; i < 50; ++i) grouping.write();
    std::chrono::steady_clock::duration ours_time{}, floor_time{};
    LoopUse ours, floor;
    long handled = 0;
    std::atomic<long> ok{0};
    const double worker_before = worker_thread_cpu_seconds();
    for (auto _ : bench) {
        const auto o = paced_callers(pace, periods, [&] { ok += invoke_note_create(w) ? 1 : 0; }, ours_time);
        ours.cpu += o.cpu;
        ours.writes += o.writes;
        const auto f = paced_callers(pace, periods, [&] { grouping.write(); }, floor_time);
        floor.cpu += f.cpu;
        floor.writes += f.writes;
    }
    handled = ok.load();
    const double ours_us = std::chrono::duration<double, std::micro>(ours_time).count() / static_cast<double>(ours.writes);
    const double floor_us = std::chrono::duration<double, std::micro>(floor_time).count() / static_cast<double>(floor.writes);
    const double ours_cpu = ours.cpu * 1e6 / static_cast<double>(ours.writes);
    const double floor_cpu = floor.cpu * 1e6 / static_cast<double>(floor.writes);
    bench.counters["invokeUs"] = ours_us;
    bench.counters["groupingUs"] = floor_us;
    bench.counters["oursVsGrouping"] = ours_us / floor_us;
    bench.counters["programCpuUsPerWrite"] = ours_cpu;
    bench.counters["groupingCpuUsPerWrite"] = floor_cpu;
    bench.counters["oursVsGroupingCpu"] = ours_cpu / floor_cpu;
    bench.counters["workerCpuUsPerWrite"] = (worker_thread_cpu_seconds() - worker_before) * 1e6 / static_cast<double>(ours.writes);
    bench.counters["groupingMeanGroup"] = grouping.mean_group();
    bench.counters["handled"] = static_cast<double>(handled) / static_cast<double>(ours.writes);
}
BENCHMARK(BM_EightCallersPacedAgainstGrouping)->Arg(20)->Arg(100)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace mutation_bench
