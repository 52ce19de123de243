// A first sign-in with 10,000 local canvas notes: the program's path (write ticks of 100
// mutations each, every batch collected and stored by the worker, posted over HTTPS to a local
// peer that accepts it, the answer applied; then read ticks until every echo has settled its
// batch) beside a bare COPY of the same number of rows into canvas_note over libpq, as the pull
// benchmark times it, in turn in one run on one workspace. Reported: both times and their ratio,
// the push's two phases (the write ticks, then the read ticks that apply the echoes), the batches
// it took with the mean time of one write tick, the write ticks beside the COPY, and the time the
// peer spent answering the writes with the ratio less that time.
#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <mutex>

#include "plugins/db/state/db_state.hpp"
#include "plugins/db/state/sync_write_tick.hpp"
#include "plugins/db/sync/shape/apply_transaction.hpp"
#include "plugins/db/sync/transport/shape_transport.hpp"
#include "support/env.hpp"
#include "testing/http_server.hpp"
#include "plugins/db/state/db_state_config.hpp"
#include "plugins/db/worker/worker_session.hpp"
#include "types/db/db_command_records.hpp"

namespace sync_push_bench {

using namespace merivane;
using namespace merivane::db;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using merivane::testing::HttpServer;

constexpr int kPushNotes = 10000;
constexpr const char* kPushUser = "11111111-1111-4111-8111-111111111111";
constexpr const char* kPushProfile = "33333333-3333-4333-8333-333333333333";
constexpr const char* kPushContext = "44444444-4444-4444-8444-444444444444";

fs::path push_temp_dir() {
    std::string pattern = (fs::temp_directory_path() / "merivane-push-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) panic("cannot create a temporary folder");
    ::chmod(pattern.c_str(), 0755);
    return pattern;
}

struct PushBare {
    PGconn* conn = nullptr;
    explicit PushBare(const PgEndpoint& e) {
        const char* keys[] = {"host", "port", "dbname", "user", nullptr};
        const char* values[] = {e.socket_dir.c_str(), e.port.c_str(), e.database.c_str(), e.user.c_str(), nullptr};
        conn = PQconnectdbParams(keys, values, 0);
        if (PQstatus(conn) != CONNECTION_OK) panic("bare libpq connection failed");
    }
    ~PushBare() { PQfinish(conn); }
    std::string exec(const std::string& sql) {
        PGresult* r = PQexec(conn, sql.c_str());
        const auto status = PQresultStatus(r);
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK && status != PGRES_COPY_IN)
            panic(std::string("bare statement failed: ") + PQerrorMessage(conn));
        std::string first = status == PGRES_TUPLES_OK && PQntuples(r) > 0 ? PQgetvalue(r, 0, 0) : "";
        PQclear(r);
        return first;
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

// A backend that accepts every write and streams the applied rows back as echoes. Its answers
// are written as text, and the time it spends on the writes is counted, so its own cost can be
// told apart from the program's.
class PushPeer {
public:
    PushPeer() : server_(HttpServer::https([this](const HttpServer::Received& r) { return answer(r); })) {}
    std::string api_url() const { return server_->base_url() + "/api"; }
    const std::string& ca_file() const { return server_->ca_file(); }
    Clock::duration writes_time() {
        std::lock_guard lock(mutex_);
        return writes_time_;
    }

private:
    HttpServer::Reply answer(const HttpServer::Received& r) {
        std::lock_guard lock(mutex_);
        if (r.target == "/api/sync/writes") {
            const auto started = Clock::now();
            auto reply = accept_writes(r.body);
            writes_time_ += Clock::now() - started;
            return reply;
        }
        const std::string prefix = "/api/sync/shapes/";
        const std::string path = r.target.substr(0, r.target.find('?'));
        const std::string shape = path.starts_with(prefix) ? path.substr(prefix.size()) : "";
        std::string body = "[]";
        if (shape == "canvas-note" && !echoes_.empty()) {
            body = "[" + echoes_ + "]";
            echoes_.clear();
        }
        HttpServer::Reply reply{200,
                                {{"content-type", "application/json"},
                                 {"electric-handle", "h-" + shape},
                                 {"electric-offset", std::to_string(++offset_) + "_0"},
                                 {"electric-up-to-date", "true"}},
                                body};
        if (r.target.find("live=true") != std::string::npos) reply.headers.emplace_back("electric-cursor", "c");
        else reply.headers.emplace_back("electric-schema", "{}");
        return reply;
    }

    HttpServer::Reply accept_writes(const std::string& text) {
        Json request = MUST(parse_json(text));
        std::string results;
        std::size_t index = 0;
        for (auto& m : request["mutations"]) {
            if (index) results += ',';
            results += "{\"index\":" + std::to_string(index++) + ",\"table\":" + m["table"].dump() +
                       ",\"op\":" + m["op"].dump() + ",\"client_mutation_id\":" + m["client_mutation_id"].dump() +
                       ",\"pk\":" + m["pk"].dump() + ",\"status\":\"applied\",\"affected_rows\":1}";
            Json& value = m["values"];
            value["updated_at"] = "2026-06-01T00:00:00Z";
            value["last_client_mutation_id"] = m["client_mutation_id"];
            if (!echoes_.empty()) echoes_ += ',';
            echoes_ += "{\"headers\":{\"operation\":\"insert\"},\"value\":" + value.dump() + "}";
        }
        std::string body = "{\"client_batch_id\":" + request["client_batch_id"].dump() + ",\"results\":[" + results +
                           "],\"accepted\":" + std::to_string(index) + ",\"rejected\":[]}";
        return {200, {{"content-type", "application/json"}}, std::move(body)};
    }

    std::mutex mutex_;
    std::string echoes_;
    int offset_ = 0;
    Clock::duration writes_time_{};
    std::unique_ptr<HttpServer> server_;
};

DbSyncTickEnvironment push_env(const std::string& api) {
    DbSyncTickEnvironment e;
    e.api_base_url = [api]() -> Result<std::string> { return api; };
    e.auth.credentials = [](const std::string& user) -> Result<std::variant<SyncTickAccess, DbSyncTickOutput>> {
        return std::variant<SyncTickAccess, DbSyncTickOutput>(SyncTickAccess{"bench-token", user, 1});
    };
    e.auth.matches = [](const SyncTickAccess&, const std::string&) { return true; };
    return e;
}

Result<ShapeApplyOutcome> push_apply(const DbState& state, const std::string& key, Json row) {
    ShapeStreamResponse r;
    r.headers.handle = "h";
    r.headers.offset = "1_0";
    r.headers.up_to_date = true;
    r.messages.push_back(ElectricShapeMessage{Json{{"operation", "insert"}}, std::nullopt, std::move(row)});
    ShapeApplyRequest request{kPushUser, key, std::move(r)};
    return db_state_call<ShapeApplyOutcome>(state, DbWorkerRequestKind::sync_shape_apply,
                                            [request](DbWorkerSession& s) { return db_worker_sync_shape_apply(s, request); });
}

void BM_FirstSignInPushesTenThousandNotesAgainstBareCopy(benchmark::State& bench) {
    const fs::path root = push_temp_dir();
    env::set("APP_DATA_DIR", root.string());
    PushPeer peer;
    env::set("SSL_CERT_FILE", peer.ca_file());
    DbStateConfig config;
    config.build_sync_client = build_sync_http_client;
    config.validate_sync_tables = [] { return validate_sync_tables(); };
    DbState state = db_state_init(std::move(config));
    auto sender = MUST(db_state_worker_sender(state));
    auto endpoint = MUST(db_worker_call<PgEndpoint>(sender, DbWorkerRequestKind::probe, [](DbWorkerSession& w) -> Result<PgEndpoint> {
        TRY(w.ensure_open());
        return w.host()->endpoint(w.host()->workspace_database());
    }));
    PushBare bare(endpoint);
    bare.exec("UPDATE app_state SET last_authenticated_user_id = '" + std::string(kPushUser) + "'");
    MUST(push_apply(state, "cef_profile", Json{{"id", kPushProfile}, {"user_id", kPushUser}, {"name", "Bench"},
                                               {"is_default", false}, {"updated_at", "2026-01-01T00:00:00Z"}}));
    MUST(push_apply(state, "context", Json{{"id", kPushContext}, {"user_id", kPushUser}, {"cef_profile_id", kPushProfile},
                                           {"title", "Bench"}, {"description", ""}, {"color", "#48C2FF"},
                                           {"archived", false}, {"last_visit_at", "2026-01-01T00:00:00Z"},
                                           {"updated_at", "2026-01-01T00:00:00Z"}}));
    const auto env = push_env(peer.api_url());
    const auto generation = state.with_scheduler([](DbSyncSchedulerState& s) {
        s.running = true;
        return s.generation;
    });
    const auto timings = db_sync_resolve_timings(std::nullopt, "");

    Clock::duration pushed{}, copied{}, echoing{}, peer_writes{};
    std::uint64_t batches = 0;
    int round = 0;
    for (auto _ : bench) {
        bench.PauseTiming();
        ++round;
        // The local notes written before the sign-in, as local writes (the triggers mark them new).
        bare.exec("INSERT INTO canvas_note (id, context_id, position_x, position_y, content) SELECT gen_random_uuid(), '" +
                  std::string(kPushContext) + "', n, 0, 'note ' || n FROM generate_series(1, " + std::to_string(kPushNotes) + ") n");
        std::string copy;
        for (int i = 0; i < kPushNotes; ++i) {
            char id[40];
            std::snprintf(id, sizeof(id), "%08x-0000-4000-8000-%012x", round + 100000, i);
            copy += std::string(id) + "\t" + kPushContext +
                    "\t1.5\t2.5\t1\t#F7EECC\tnote\t2026-01-01T00:00:00Z\t2026-01-02T00:00:00Z\tf\n";
        }
        bench.ResumeTiming();

        const auto peer_before = peer.writes_time();
        const auto t0 = Clock::now();
        for (;;) {
            auto output = MUST(sync_write_tick(timings, state, env, generation));
            if (output.status != DbSyncTickStatus::Sent) break;
            ++batches;
        }
        const auto t_sent = Clock::now();
        for (int i = 0; i < 20 && bare.exec("SELECT count(*) FROM sync_outbox_batch WHERE status <> 'echoed'") != "0"; ++i)
            MUST(sync_read_tick(timings, state, env, generation));
        const auto t1 = Clock::now();
        if (bare.exec("SELECT count(*) FROM canvas_note WHERE synced = false") != "0") panic("push bench: notes left unsynced");
        bare.copy_notes(copy);
        const auto t2 = Clock::now();
        pushed += t1 - t0;
        echoing += t1 - t_sent;
        peer_writes += peer.writes_time() - peer_before;
        copied += t2 - t1;
    }
    const double n = static_cast<double>(bench.iterations());
    auto ms = [n](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count() / n; };
    bench.counters["pushUntilEchoedMs"] = ms(pushed);
    bench.counters["bareCopyMs"] = ms(copied);
    bench.counters["echoesMs"] = ms(echoing);
    bench.counters["writeTicksMs"] = ms(pushed - echoing);
    // The write ticks alone: each tick's mean and their time beside the COPY.
    bench.counters["writeTickEachMs"] = batches ? ms(pushed - echoing) * n / static_cast<double>(batches) : 0.0;
    bench.counters["writeTicksRatio"] = ms(pushed - echoing) / ms(copied);
    bench.counters["peerWritesMs"] = ms(peer_writes);
    bench.counters["ratio"] = ms(pushed) / ms(copied);
    bench.counters["ratioLessPeer"] = ms(pushed - peer_writes) / ms(copied);
    bench.counters["batches"] = static_cast<double>(batches) / n;
    env::unset("SSL_CERT_FILE");
    db_state_shutdown(state);
    env::unset("APP_DATA_DIR");
    fs::remove_all(root);
}
BENCHMARK(BM_FirstSignInPushesTenThousandNotesAgainstBareCopy)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

} // namespace sync_push_bench
