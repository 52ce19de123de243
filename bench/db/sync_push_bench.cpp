// A first sign-in with 10,000 local canvas notes: the program's path (write ticks of 100
// mutations each, every batch collected and stored by the worker, posted over HTTPS to a local
// peer that accepts it, the answer applied; then read ticks until every echo has settled its
// batch) beside a bare COPY of the same number of rows into canvas_note over libpq, as the pull
// benchmark times it, in turn in one run on one workspace. Reported: both times and their ratio,
// the push's two phases (the write ticks, then the read ticks that apply the echoes), the batches
// it took with the mean time of one write tick, the write ticks beside the COPY, and the time the
// peer spent answering the writes with the ratio less that time. Beside them, the floor of the
// design: batches of 100 rows, each step its own transaction, on bare libpq, with what each tick
// and answer must read and run besides the rows: per batch the user, the clean-up and the recovery
// transactions, the due and in-flight batches and the refused keys read with the scan, the store,
// the send mark, the stored batch the answer is checked against and the answer with the batch's
// echoed mark, as set statements; then the echoes as the one shape apply of their response, one
// transaction in a live change batch over statements of 1,000 rows (the user, the shape's state,
// the local rows and the open mutations they name read first; the rows, their sent marks, the
// mutations and batches echoed, the shape's progress and the change-log entries taken after), on
// fresh notes of its own. It runs three times on one workspace, each push after what the ones
// before it left, and reports the first and the last push. Beside the times, the CPU of each push:
// the worker thread's and the whole process's (cpu_use.hpp), and the COPY's and the floor's on
// their calling thread.
#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "plugins/db/state/db_state.hpp"
#include "plugins/db/state/sync_write_tick.hpp"
#include "plugins/db/sync/shape/apply_transaction.hpp"
#include "plugins/db/sync/transport/shape_transport.hpp"
#include "support/env.hpp"
#include "support/random.hpp"
#include "testing/http_server.hpp"
#include "plugins/db/state/db_state_config.hpp"
#include "plugins/db/worker/worker_session.hpp"
#include "types/db/db_command_records.hpp"

#include "cpu_use.hpp"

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

    using Result = std::unique_ptr<PGresult, decltype(&PQclear)>;

    // One statement with text parameters; its rows.
    Result query(const char* sql, const std::vector<std::string>& params) {
        std::vector<const char*> values;
        for (const auto& p : params) values.push_back(p.c_str());
        Result r(PQexecParams(conn, sql, static_cast<int>(values.size()), nullptr, values.data(), nullptr, nullptr, 0),
                 &PQclear);
        if (PQresultStatus(r.get()) != PGRES_TUPLES_OK) panic(std::string("bare query failed: ") + PQerrorMessage(conn));
        return r;
    }

    struct Step {
        const char* sql;
        std::vector<std::string> params;
    };

    // The steps sent as one pipeline under one Sync (one round trip); each step's result.
    std::vector<Result> pipeline(const std::vector<Step>& steps) {
        if (!PQenterPipelineMode(conn)) panic("bare pipeline mode failed");
        for (const auto& step : steps) {
            std::vector<const char*> values;
            for (const auto& p : step.params) values.push_back(p.c_str());
            if (!PQsendQueryParams(conn, step.sql, static_cast<int>(values.size()), nullptr, values.data(), nullptr, nullptr, 0))
                panic(std::string("bare send failed: ") + PQerrorMessage(conn));
        }
        if (!PQpipelineSync(conn)) panic("bare pipeline sync failed");
        std::string failed;
        std::vector<Result> out;
        for (std::size_t command = 0; command < steps.size(); ++command) {
            Result last(nullptr, &PQclear);
            while (PGresult* r = PQgetResult(conn)) {
                const auto status = PQresultStatus(r);
                if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK && failed.empty())
                    failed = std::to_string(command) + ": " + PQresultErrorMessage(r);
                last.reset(r);
            }
            out.push_back(std::move(last));
        }
        PGresult* sync = PQgetResult(conn);
        const bool synced = PQresultStatus(sync) == PGRES_PIPELINE_SYNC;
        PQclear(sync);
        if (!synced || !PQexitPipelineMode(conn)) panic("bare pipeline did not end");
        if (!failed.empty()) panic("bare pipeline failed at statement " + failed);
        return out;
    }

    // BEGIN, the steps and COMMIT in one round trip.
    void transaction(std::vector<Step> steps) {
        steps.insert(steps.begin(), Step{"BEGIN", {}});
        steps.push_back(Step{"COMMIT", {}});
        (void)pipeline(steps);
    }
};

// The push's row writes replayed bare: the dirty-row scan of canvas_note as the outbox reads it,
// then set statements in the transactions the push keeps. Hashes are taken by the server.
constexpr const char* kFloorScanSql =
    "SELECT row_data.id, row_data.context_id, row_data.group_id, row_data.position_x, row_data.position_y, "
    "row_data.scale, row_data.color, row_data.content, row_data.created_at, (to_jsonb(row_data) - ARRAY['modified_columns', "
    "'new', 'deleted', '__sync_scan_updated_at', '__sync_scan_id'])::text AS values FROM (SELECT id::text AS id, "
    "context_id::text AS context_id, group_id::text AS group_id, position_x, position_y, scale, color, content, "
    "created_at, modified_columns, new, deleted, target.updated_at::text AS __sync_scan_updated_at, target.id::text AS "
    "__sync_scan_id FROM canvas_note target WHERE target.synced = false AND target.sent_to_server = false AND "
    "target.deleted = false AND COALESCE((SELECT context.user_id = $1::uuid AND context.deleted = false AND "
    "(context.new = false OR context.sent_to_server = true) FROM context WHERE context.id = target.context_id), false) "
    "AND (target.group_id IS NULL OR EXISTS (SELECT 1 FROM canvas_group parent_group WHERE parent_group.id = "
    "target.group_id AND parent_group.context_id = target.context_id AND parent_group.deleted = false AND "
    "(parent_group.new = false OR parent_group.sent_to_server = true))) ORDER BY target.updated_at ASC, target.id ASC "
    "LIMIT 100) row_data";
constexpr const char* kFloorInsertBatchSql =
    "INSERT INTO sync_outbox_batch (client_batch_id, user_id, request_hash, request_json, response_json, status) "
    "VALUES ($1, $2::uuid, 'sha256:' || encode(sha256(convert_to($3::text, 'UTF8')), 'hex'), $3::text::jsonb, NULL, "
    "'pending')";
constexpr const char* kFloorInsertMutationsSql =
    "INSERT INTO sync_outbox_mutation (client_mutation_id, client_batch_id, user_id, table_key, op, pk_json, pk_hash, "
    "modified_columns, values_hash, status) SELECT m.client_mutation_id, $1, $2::uuid, 'canvas_note', 'insert', "
    "m.pk::jsonb, 'sha256:' || encode(sha256(convert_to(m.pk, 'UTF8')), 'hex'), '{}'::text[], 'sha256:' || "
    "encode(sha256(convert_to(m.vals, 'UTF8')), 'hex'), 'pending_send' FROM unnest($3::text[], $4::text[], $5::text[]) "
    "WITH ORDINALITY AS m(client_mutation_id, pk, vals, position) ORDER BY m.position";
constexpr const char* kFloorBatchSendingSql =
    "UPDATE sync_outbox_batch SET status = 'sending', sent_at = COALESCE(sent_at, now()), last_error = NULL "
    "WHERE client_batch_id = $1";
constexpr const char* kFloorMutationsSendingSql =
    "UPDATE sync_outbox_mutation SET status = 'sending', updated_at = now(), last_error = NULL WHERE client_batch_id = $1 "
    "AND status IN ('pending_send', 'failed_retryable')";
constexpr const char* kFloorBypassSql = "SELECT set_config('electric.bypass_triggers', 'true', true)";
constexpr const char* kFloorBatchAckedSql =
    "UPDATE sync_outbox_batch SET status = CASE WHEN status = 'echoed' THEN 'echoed' ELSE 'acked' END, response_json = "
    "$2::jsonb, acked_at = COALESCE(acked_at, now()), next_retry_at = NULL, last_error = NULL WHERE client_batch_id = $1";
constexpr const char* kFloorMutationsAcceptedSql =
    "UPDATE sync_outbox_mutation AS mutation SET status = 'accepted_waiting_echo', response_json = "
    "accepted.response::jsonb, accepted_at = now(), updated_at = now(), last_error = NULL FROM unnest($2::text[], "
    "$3::text[]) AS accepted(client_mutation_id, response) WHERE mutation.client_batch_id = $1 AND "
    "mutation.client_mutation_id = accepted.client_mutation_id";
// The accepted inserts' rows: sent when unchanged since the send, no longer new; the user's only.
constexpr const char* kFloorNotesSentSql =
    "UPDATE canvas_note AS target SET sent_to_server = target.sent_to_server OR target.updated_at <= $2::timestamptz, "
    "new = false WHERE target.id = ANY(ARRAY(SELECT unnest($1::uuid[]))) AND EXISTS (SELECT 1 FROM context WHERE "
    "context.id = target.context_id AND context.user_id = $3::uuid)";
// What every tick and answer reads and runs besides the batch's own rows: the database user, the
// clean-up of finished outbox rows and the recovery of stuck batches (each its own transaction),
// the due and in-flight batches, the refused keys, the stored batch the answer is checked against,
// and the batch's echoed mark.
constexpr const char* kFloorUserSql = "SELECT last_authenticated_user_id::text AS user_id FROM app_state WHERE id = 1";
constexpr const char* kFloorDeleteEchoedSql =
    "DELETE FROM sync_outbox_mutation WHERE user_id = $1::uuid AND status = 'echoed' AND COALESCE(echoed_at, "
    "updated_at, created_at) < now() - $2::interval";
constexpr const char* kFloorOldRefusedSql =
    "SELECT client_mutation_id, table_key, op, pk_json, values_hash FROM sync_outbox_mutation WHERE user_id = $1::uuid "
    "AND status IN ('rejected', 'failed_terminal') AND updated_at < now() - $2::interval";
constexpr const char* kFloorDeleteFinishedSql =
    "DELETE FROM sync_outbox_batch batch WHERE batch.user_id = $1::uuid AND batch.status IN ('echoed', "
    "'acked_with_rejections', 'failed_terminal') AND COALESCE(batch.echoed_at, batch.acked_at, batch.sent_at, "
    "batch.created_at) < now() - $2::interval AND NOT EXISTS (SELECT 1 FROM sync_outbox_mutation mutation WHERE "
    "mutation.client_batch_id = batch.client_batch_id)";
constexpr const char* kFloorRecoverBatchesSql =
    "UPDATE sync_outbox_batch SET status = 'failed_retryable', retry_count = retry_count + 1, next_retry_at = now(), "
    "last_error = 'Recovered stuck sending batch' WHERE user_id = $1::uuid AND status = 'sending' AND sent_at IS NOT NULL "
    "AND sent_at <= now() - interval '2 minutes'";
constexpr const char* kFloorRecoverMutationsSql =
    "UPDATE sync_outbox_mutation SET status = 'failed_retryable', updated_at = now(), last_error = 'Recovered stuck "
    "sending batch' WHERE user_id = $1::uuid AND status = 'sending' AND client_batch_id IN (SELECT client_batch_id FROM "
    "sync_outbox_batch WHERE user_id = $1::uuid AND status = 'failed_retryable' AND last_error = 'Recovered stuck "
    "sending batch')";
constexpr const char* kFloorDueSql =
    "SELECT client_batch_id, request_json FROM sync_outbox_batch WHERE user_id = $1::uuid AND status IN ('pending', "
    "'failed_retryable') AND (next_retry_at IS NULL OR next_retry_at <= now()) ORDER BY created_at ASC LIMIT 1";
constexpr const char* kFloorInFlightSql =
    "SELECT 1 AS found FROM sync_outbox_batch WHERE user_id = $1::uuid AND (status = 'sending' OR (status = "
    "'failed_retryable' AND next_retry_at > now())) LIMIT 1";
constexpr const char* kFloorBlockedSql =
    "SELECT table_key, op, pk_hash, values_hash FROM sync_outbox_mutation WHERE user_id = $1::uuid AND status IN "
    "('rejected', 'failed_terminal')";
constexpr const char* kFloorStoredBatchSql =
    "SELECT request_json, sent_at::text AS sent_at FROM sync_outbox_batch WHERE user_id = $1::uuid AND client_batch_id = $2";
constexpr const char* kFloorBatchEchoedSql =
    "UPDATE sync_outbox_batch SET status = 'echoed', echoed_at = now(), last_error = NULL WHERE user_id = $1::uuid AND "
    "client_batch_id = $2 AND status IN ('pending', 'sending', 'failed_retryable', 'failed_terminal', 'acked', "
    "'acked_with_rejections') AND NOT EXISTS (SELECT 1 FROM sync_outbox_mutation WHERE client_batch_id = $2 AND "
    "user_id = $1::uuid AND status <> 'echoed')";
constexpr const char* kFloorCleanupAge = "72 hours";
// A shape apply's reads before its writes: its live change batch and the sync setting, the shape's
// stored state, the local rows (the user's) and the open mutations the rows name, each with whether
// it is its row's newest open one.
constexpr const char* kFloorApplySettingsSql =
    "SELECT set_config('merivane.pool_change_batch_id', $1, true), set_config('electric.syncing', 'true', true)";
constexpr const char* kFloorShapeStateSql =
    "SELECT to_jsonb(state)::text FROM sync_shape_state state WHERE user_id = $1::uuid AND shape_key = 'canvas_note'";
constexpr const char* kFloorLocalRowsSql =
    "SELECT target.id::text AS id, target.context_id::text AS context_id, target.deleted, target.synced, target.new, "
    "target.updated_at::text AS updated_at FROM canvas_note target WHERE target.id = ANY(ARRAY(SELECT "
    "unnest($1::uuid[]))) AND EXISTS (SELECT 1 FROM context WHERE context.id = target.context_id AND context.user_id = "
    "$2::uuid)";
// Each asked mutation by its key, and whether an open mutation of its row is newer, by the row's
// key (subqueries kept apart by OFFSET 0, so that neither becomes a join over the user's outbox).
constexpr const char* kFloorEchoMatchesSql =
    "SELECT m.client_mutation_id, m.op, batch.sent_at::text AS sent_at, NOT EXISTS (SELECT 1 FROM (SELECT status, "
    "created_at FROM sync_outbox_mutation WHERE user_id = $2::uuid AND table_key = 'canvas_note' AND pk_hash = m.pk_hash "
    "OFFSET 0) AS newer WHERE newer.status IN ('pending_send', 'sending', 'accepted_waiting_echo', 'failed_retryable') "
    "AND newer.created_at > m.created_at) AS latest FROM unnest($1::text[]) AS asked(id) CROSS JOIN LATERAL (SELECT "
    "client_mutation_id, op, pk_hash, created_at, client_batch_id, user_id, table_key, status FROM sync_outbox_mutation "
    "WHERE client_mutation_id = asked.id OFFSET 0) AS m LEFT JOIN sync_outbox_batch batch ON batch.client_batch_id = "
    "m.client_batch_id WHERE m.user_id = $2::uuid AND m.table_key = 'canvas_note' AND m.status IN ('pending_send', "
    "'sending', 'accepted_waiting_echo', 'failed_retryable')";
constexpr const char* kFloorEchoSettingsSql = "SELECT set_config('electric.own_echo', 'true', true)";
// The echoed rows sent and no longer new, those of each batch by its send time; a row either mark
// leaves as it is is not written.
constexpr const char* kFloorEchoedSentSql =
    "UPDATE canvas_note AS target SET sent_to_server = target.sent_to_server OR target.updated_at <= sent.at, new = "
    "false FROM unnest($1::uuid[], $2::timestamptz[]) AS sent(id, at) WHERE target.id = ANY(ARRAY(SELECT "
    "unnest($1::uuid[]))) AND target.id = sent.id AND ((NOT target.sent_to_server AND target.updated_at <= sent.at) OR "
    "target.new) AND EXISTS (SELECT 1 FROM context WHERE context.id = target.context_id AND context.user_id = $3::uuid)";
// After the rows: the shape's progress written back, the batch's change-log entries taken.
constexpr const char* kFloorOwnEchoOffSql = "SELECT set_config('electric.own_echo', 'false', true)";
constexpr const char* kFloorSaveProgressSql =
    "UPDATE sync_shape_state AS state SET (shape_version, endpoint, handle, \"offset\", cursor, status, membership) = "
    "(SELECT r.shape_version, r.endpoint, r.handle, r.\"offset\", r.cursor, r.status, r.membership FROM "
    "jsonb_populate_record(NULL::sync_shape_state, $2::jsonb) AS r), last_synced_at = now(), last_error = NULL, "
    "updated_at = now() WHERE state.user_id = $1::uuid AND state.shape_key = 'canvas_note'";
constexpr const char* kFloorTakeChangesSql =
    "DELETE FROM meta.pool_change_log WHERE batch_id = $1 RETURNING table_name, pool_name, snapshot, op, row_id, "
    "context_id, row_json";
constexpr const char* kFloorStaleChangesSql = "DELETE FROM meta.pool_change_log WHERE created_at < now() - INTERVAL '1 hour'";
constexpr const char* kFloorEchoNotesSql =
    "UPDATE canvas_note AS target SET context_id = r.context_id, group_id = r.group_id, position_x = r.position_x, "
    "position_y = r.position_y, scale = r.scale, color = r.color, content = r.content, created_at = r.created_at, "
    "updated_at = r.updated_at, deleted = r.deleted FROM unnest($1::uuid[], $2::uuid[], $3::uuid[], "
    "$4::double precision[], $5::double precision[], $6::double precision[], $7::text[], $8::text[], "
    "$9::timestamptz[], $10::timestamptz[], $11::boolean[]) AS r(id, context_id, group_id, position_x, position_y, "
    "scale, color, content, created_at, updated_at, deleted) WHERE target.id = ANY(ARRAY(SELECT unnest($1::uuid[]))) "
    "AND target.id = r.id";
// The named mutations echoed, with the older ones of their rows still waiting for an echo.
constexpr const char* kFloorMutationsEchoedSql =
    "UPDATE sync_outbox_mutation SET status = 'echoed', echoed_at = COALESCE(echoed_at, now()), updated_at = now(), "
    "last_error = NULL WHERE client_mutation_id = ANY(ARRAY(SELECT unnest($1::text[]) UNION ALL SELECT "
    "waiting.client_mutation_id FROM unnest($2::uuid[]) AS row_id(id) CROSS JOIN LATERAL (SELECT client_mutation_id "
    "FROM sync_outbox_mutation WHERE user_id = $3::uuid AND table_key = 'canvas_note' AND pk_hash = 'sha256:' || "
    "encode(sha256(convert_to('{\"id\":\"' || row_id.id::text || '\"}', 'UTF8')), 'hex') AND status = "
    "'accepted_waiting_echo') AS waiting))";
constexpr const char* kFloorBatchesEchoedSql =
    "UPDATE sync_outbox_batch AS batch SET status = 'echoed', echoed_at = now(), last_error = NULL WHERE "
    "batch.client_batch_id = ANY(ARRAY(SELECT unnest($1::text[]))) AND batch.user_id = $2::uuid AND batch.status <> "
    "'echoed' AND NOT EXISTS (SELECT 1 FROM sync_outbox_mutation WHERE client_batch_id = batch.client_batch_id AND "
    "status <> 'echoed')";
constexpr std::size_t kFloorEchoRows = 1000;
constexpr const char* kFloorEchoUpdatedAt = "2026-06-01T00:00:00Z";

// Array literals of text parameters, one element at a time.
class ArrayLiteral {
public:
    void add(std::string_view text) {
        out_ += out_.size() > 1 ? ",\"" : "\"";
        for (char c : text) {
            if (c == '"' || c == '\\') out_ += '\\';
            out_ += c;
        }
        out_ += '"';
    }
    void add_null() { out_ += out_.size() > 1 ? ",NULL" : "NULL"; }
    std::string done() { return std::move(out_) + "}"; }

private:
    std::string out_ = "{";
};

// A scanned note as its echo carries it back (the columns the echo writes, as text), with its
// mutation and batch.
struct FloorNote {
    std::string id, context_id, position_x, position_y, scale, color, content, created_at, mutation_id, batch, sent_at;
    std::optional<std::string> group_id;
    bool closes_batch = false;
};

struct FloorTimes {
    Clock::duration writes{}, echoes{};
};

// The end state of the round's notes, program's and floor's, as counts by state: each side's notes
// all in one state, the same one, and every note of the workspace synced.
void check_floor_end_state(PushBare& bare, const std::string& before_push, const std::vector<std::string>& floor_batches) {
    ArrayLiteral floor_list;
    for (const auto& batch : floor_batches) floor_list.add(batch);
    auto rows = bare.query(
        "SELECT mutation.client_batch_id = ANY($2::text[]) AS floor, note.synced, note.sent_to_server, note.new, "
        "note.updated_at = $3::timestamptz AS echoed_time, note.modified_columns::text, mutation.status, batch.status, "
        "count(*) FROM sync_outbox_mutation mutation JOIN sync_outbox_batch batch USING (client_batch_id) JOIN "
        "canvas_note note ON note.id = (mutation.pk_json ->> 'id')::uuid WHERE batch.created_at > $1::timestamptz "
        "GROUP BY 1, 2, 3, 4, 5, 6, 7, 8 ORDER BY 1",
        {before_push, floor_list.done(), kFloorEchoUpdatedAt});
    auto text = [&](int r, int c) { return std::string(PQgetvalue(rows.get(), r, c)); };
    if (PQntuples(rows.get()) != 2 || text(0, 0) != "f" || text(1, 0) != "t")
        panic("push bench: the floor's notes and the program's do not each end in one state");
    for (int c = 1; c < 8; ++c)
        if (text(0, c) != text(1, c))
            panic("push bench: the floor leaves its notes unlike the program: " + text(0, c) + " against " + text(1, c));
    const std::string count = std::to_string(kPushNotes);
    if (text(0, 8) != count || text(1, 8) != count) panic("push bench: a side did not push every note");
    if (text(1, 1) != "t" || text(1, 6) != "echoed" || text(1, 7) != "echoed") panic("push bench: floor notes left unsynced");
    if (bare.exec("SELECT count(*) FROM canvas_note WHERE synced = false") != "0") panic("push bench: notes left unsynced");
}

// The push of every dirty note replayed bare, batch by batch, then its echoes; the batches it
// stored in `batches`.
FloorTimes replay_push_floor(PushBare& bare, std::vector<std::string>& batches) {
    FloorTimes times;
    const std::string user(kPushUser);
    std::vector<FloorNote> notes;
    const auto t0 = Clock::now();
    auto user_still_current = [&](const PushBare::Result& r) {
        if (PQntuples(r.get()) != 1 || std::string_view(PQgetvalue(r.get(), 0, 0)) != user) panic("push bench: floor user changed");
    };
    for (;;) {
        // The tick's user and clean-up; the recovery, the due and in-flight batches, the refused
        // keys and the dirty rows (read together: none of them changes what another reads).
        auto cleanup = bare.pipeline({{kFloorUserSql, {}},
                                      {"BEGIN", {}},
                                      {kFloorDeleteEchoedSql, {user, kFloorCleanupAge}},
                                      {kFloorOldRefusedSql, {user, kFloorCleanupAge}},
                                      {kFloorDeleteFinishedSql, {user, kFloorCleanupAge}},
                                      {"COMMIT", {}}});
        user_still_current(cleanup[0]);
        if (PQntuples(cleanup[3].get()) != 0) panic("push bench: the floor does not re-examine refused mutations");
        auto read = bare.pipeline({{"BEGIN", {}},
                                   {kFloorRecoverBatchesSql, {user}},
                                   {kFloorRecoverMutationsSql, {user}},
                                   {"COMMIT", {}},
                                   {kFloorDueSql, {user}},
                                   {kFloorInFlightSql, {user}},
                                   {kFloorBlockedSql, {user}},
                                   {kFloorScanSql, {user}}});
        if (PQntuples(read[4].get()) != 0 || PQntuples(read[5].get()) != 0 || PQntuples(read[6].get()) != 0)
            panic("push bench: the floor finds a batch due, one in flight or a refused key");
        auto& rows = read[7];
        const int n = PQntuples(rows.get());
        if (n == 0) break;
        const std::string batch = random::uuid_v4();
        std::string request = "{\"client_batch_id\":\"" + batch + "\",\"mutations\":[";
        std::string response = "{\"accepted\":" + std::to_string(n) + ",\"client_batch_id\":\"" + batch +
                               "\",\"rejected\":[],\"results\":[";
        ArrayLiteral mutation_ids, pks, values, ids, responses;
        for (int r = 0; r < n; ++r) {
            auto cell = [&](int c) { return std::string(PQgetvalue(rows.get(), r, c), PQgetlength(rows.get(), r, c)); };
            FloorNote note{cell(0), cell(1), cell(3), cell(4), cell(5), cell(6), cell(7), cell(8), random::uuid_v4(), batch};
            if (!PQgetisnull(rows.get(), r, 2)) note.group_id = cell(2);
            const std::string pk = "{\"id\":\"" + note.id + "\"}";
            const std::string value = cell(9);
            if (r) {
                request += ',';
                response += ',';
            }
            request += "{\"client_mutation_id\":\"" + note.mutation_id + "\",\"op\":\"insert\",\"pk\":" + pk +
                       ",\"table\":\"canvas_note\",\"values\":" + value + "}";
            const std::string result = "{\"affected_rows\":1,\"client_mutation_id\":\"" + note.mutation_id +
                                       "\",\"index\":" + std::to_string(r) + ",\"op\":\"insert\",\"pk\":" + pk +
                                       ",\"status\":\"applied\",\"table\":\"canvas_note\"}";
            response += result;
            mutation_ids.add(note.mutation_id);
            pks.add(pk);
            values.add(value);
            ids.add(note.id);
            responses.add(result);
            notes.push_back(std::move(note));
        }
        notes.back().closes_batch = true;
        request += "]}";
        response += "]}";
        const std::string mutation_list = mutation_ids.done();
        bare.transaction({{kFloorInsertBatchSql, {batch, user, request}},
                          {kFloorInsertMutationsSql, {batch, user, mutation_list, pks.done(), values.done()}}});
        bare.transaction({{kFloorBatchSendingSql, {batch}}, {kFloorMutationsSendingSql, {batch}}});
        // The answer: the user and the stored batch it is checked against, then its transaction.
        auto stored = bare.pipeline({{kFloorUserSql, {}}, {kFloorStoredBatchSql, {user, batch}}});
        user_still_current(stored[0]);
        if (PQntuples(stored[1].get()) != 1) panic("push bench: the floor's batch is not stored");
        const std::string sent_at = PQgetvalue(stored[1].get(), 0, 1);
        bare.transaction({{kFloorBypassSql, {}},
                          {kFloorBatchAckedSql, {batch, response}},
                          {kFloorMutationsAcceptedSql, {batch, mutation_list, responses.done()}},
                          {kFloorNotesSentSql, {ids.done(), sent_at, user}},
                          {kFloorBatchEchoedSql, {user, batch}}});
        for (std::size_t i = notes.size() - static_cast<std::size_t>(n); i < notes.size(); ++i) notes[i].sent_at = sent_at;
        batches.push_back(batch);
    }
    const auto t1 = Clock::now();
    // The echoes in the order the notes were sent, as the one response of the shape that brings
    // them back: one shape apply, its statements over 1,000 rows each. Its reads, then its writes
    // (each chunk's rows with the batches it settles), the shape's progress and the change-log
    // entries taken, then the clean-up of stale entries after the commit.
    struct Chunk {
        std::string ids, contexts, groups, xs, ys, scales, colors, contents, created, updated, deleted, mutations, settled;
        std::size_t rows = 0;
    };
    std::vector<Chunk> chunks;
    for (std::size_t start = 0; start < notes.size(); start += kFloorEchoRows) {
        const std::size_t end = std::min(notes.size(), start + kFloorEchoRows);
        ArrayLiteral ids, contexts, groups, xs, ys, scales, colors, contents, created, updated, deleted, mutations, settled;
        for (std::size_t i = start; i < end; ++i) {
            const auto& note = notes[i];
            ids.add(note.id);
            contexts.add(note.context_id);
            if (note.group_id) groups.add(*note.group_id);
            else groups.add_null();
            xs.add(note.position_x);
            ys.add(note.position_y);
            scales.add(note.scale);
            colors.add(note.color);
            contents.add(note.content);
            created.add(note.created_at);
            updated.add(kFloorEchoUpdatedAt);
            deleted.add("false");
            mutations.add(note.mutation_id);
            // A batch is settled by the chunk that holds its last note.
            if (note.closes_batch) settled.add(note.batch);
        }
        chunks.push_back(Chunk{ids.done(), contexts.done(), groups.done(), xs.done(), ys.done(), scales.done(),
                               colors.done(), contents.done(), created.done(), updated.done(), deleted.done(),
                               mutations.done(), settled.done(), end - start});
    }
    const std::string change_batch = random::uuid_v4();
    std::vector<PushBare::Step> read_steps{{kFloorUserSql, {}},
                                           {"BEGIN", {}},
                                           {kFloorApplySettingsSql, {change_batch}},
                                           {kFloorShapeStateSql, {user}}};
    for (const auto& chunk : chunks) {
        read_steps.push_back({kFloorLocalRowsSql, {chunk.ids, user}});
        read_steps.push_back({kFloorEchoMatchesSql, {chunk.mutations, user}});
    }
    auto reads = bare.pipeline(read_steps);
    user_still_current(reads[0]);
    const auto& shape = reads[3];
    if (PQntuples(shape.get()) != 1) panic("push bench: the floor finds no shape state");
    // The rows the latest open mutation of which each echo is, with its batch's send time.
    std::map<std::string, std::string> match_sent_at;
    for (std::size_t c = 0; c < chunks.size(); ++c) {
        const auto& local = reads[4 + 2 * c];
        const auto& matches = reads[5 + 2 * c];
        if (PQntuples(local.get()) != static_cast<int>(chunks[c].rows) ||
            PQntuples(matches.get()) != static_cast<int>(chunks[c].rows))
            panic("push bench: the floor's echoes do not find their rows and mutations");
        for (int r = 0; r < PQntuples(matches.get()); ++r)
            if (std::string_view(PQgetvalue(matches.get(), r, 3)) == "t" && !PQgetisnull(matches.get(), r, 2))
                match_sent_at.emplace(PQgetvalue(matches.get(), r, 0), PQgetvalue(matches.get(), r, 2));
    }
    std::vector<PushBare::Step> write_steps{{kFloorEchoSettingsSql, {}}};
    std::vector<std::string> sent_lists;
    sent_lists.reserve(2 * chunks.size());
    for (std::size_t c = 0, first = 0; c < chunks.size(); first += chunks[c].rows, ++c) {
        ArrayLiteral sent_ids, sent_ats;
        for (std::size_t i = first; i < first + chunks[c].rows; ++i)
            if (auto it = match_sent_at.find(notes[i].mutation_id); it != match_sent_at.end()) {
                sent_ids.add(notes[i].id);
                sent_ats.add(it->second);
            }
        sent_lists.push_back(sent_ids.done());
        sent_lists.push_back(sent_ats.done());
        const auto& chunk = chunks[c];
        write_steps.push_back({kFloorEchoedSentSql, {sent_lists[2 * c], sent_lists[2 * c + 1], user}});
        write_steps.push_back({kFloorEchoNotesSql,
                               {chunk.ids, chunk.contexts, chunk.groups, chunk.xs, chunk.ys, chunk.scales, chunk.colors,
                                chunk.contents, chunk.created, chunk.updated, chunk.deleted}});
        write_steps.push_back({kFloorMutationsEchoedSql, {chunk.mutations, chunk.ids, user}});
        write_steps.push_back({kFloorBatchesEchoedSql, {chunk.settled, user}});
    }
    write_steps.push_back({kFloorOwnEchoOffSql, {}});
    write_steps.push_back({kFloorSaveProgressSql, {user, PQgetvalue(shape.get(), 0, 0)}});
    write_steps.push_back({kFloorTakeChangesSql, {change_batch}});
    write_steps.push_back({"COMMIT", {}});
    auto writes = bare.pipeline(write_steps);
    if (PQntuples(writes[writes.size() - 2].get()) != static_cast<int>(notes.size()))
        panic("push bench: the floor's echoes are not logged for the pools");
    (void)bare.pipeline({{kFloorStaleChangesSql, {}}});
    const auto t2 = Clock::now();
    times.writes = t1 - t0;
    times.echoes = t2 - t1;
    return times;
}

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
    const int worker_tid = MUST(db_worker_call<int>(sender, DbWorkerRequestKind::probe,
                                                    [](DbWorkerSession&) -> Result<int> { return static_cast<int>(::gettid()); }));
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

    // The local notes written before the sign-in, as local writes (the triggers mark them new).
    auto insert_local_notes = [&] {
        bare.exec("INSERT INTO canvas_note (id, context_id, position_x, position_y, content) SELECT gen_random_uuid(), '" +
                  std::string(kPushContext) + "', n, 0, 'note ' || n FROM generate_series(1, " + std::to_string(kPushNotes) + ") n");
    };
    Clock::duration pushed{}, copied{}, echoing{}, peer_writes{}, floor_writes{}, floor_echoes{};
    std::uint64_t batches = 0;
    int round = 0;
    // Each push until echoed, and the floor's, in the order they ran on the one workspace.
    std::vector<double> push_ms, floor_ms, copy_ms, echo_ms;
    // The CPU of each push: the worker thread's and every thread's of the process (the peer's
    // HTTPS server included, as it runs in this process); the bare COPY's and the floor's calling
    // thread's.
    std::vector<double> worker_ms, program_cpu_ms;
    double copy_cpu_ms = 0, floor_cpu_ms = 0;
    for (auto _ : bench) {
        bench.PauseTiming();
        ++round;
        insert_local_notes();
        const std::string before_push = bare.exec("SELECT now()::text");
        std::string copy;
        for (int i = 0; i < kPushNotes; ++i) {
            char id[40];
            std::snprintf(id, sizeof(id), "%08x-0000-4000-8000-%012x", round + 100000, i);
            copy += std::string(id) + "\t" + kPushContext +
                    "\t1.5\t2.5\t1\t#F7EECC\tnote\t2026-01-01T00:00:00Z\t2026-01-02T00:00:00Z\tf\n";
        }
        bench.ResumeTiming();

        const auto peer_before = peer.writes_time();
        const double worker_cpu0 = bench::task_cpu_seconds(worker_tid), push_cpu0 = bench::process_cpu_seconds();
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
        const double worker_cpu1 = bench::task_cpu_seconds(worker_tid), push_cpu1 = bench::process_cpu_seconds();
        worker_ms.push_back((worker_cpu1 - worker_cpu0) * 1e3);
        program_cpu_ms.push_back((push_cpu1 - push_cpu0) * 1e3);
        if (bare.exec("SELECT count(*) FROM canvas_note WHERE synced = false") != "0") panic("push bench: notes left unsynced");
        const double copy_cpu0 = bench::thread_cpu_seconds();
        bare.copy_notes(copy);
        const auto t2 = Clock::now();
        copy_cpu_ms += (bench::thread_cpu_seconds() - copy_cpu0) * 1e3;
        pushed += t1 - t0;
        echo_ms.push_back(std::chrono::duration<double, std::milli>(t1 - t_sent).count());
        push_ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        copy_ms.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
        echoing += t1 - t_sent;
        peer_writes += peer.writes_time() - peer_before;
        copied += t2 - t1;

        // The floor, on fresh notes of its own; the program's ones are all synced by now.
        bench.PauseTiming();
        insert_local_notes();
        bench.ResumeTiming();
        std::vector<std::string> floor_batches;
        const double floor_cpu0 = bench::thread_cpu_seconds();
        const auto floor = replay_push_floor(bare, floor_batches);
        floor_cpu_ms += (bench::thread_cpu_seconds() - floor_cpu0) * 1e3;
        floor_writes += floor.writes;
        floor_echoes += floor.echoes;
        floor_ms.push_back(std::chrono::duration<double, std::milli>(floor.writes + floor.echoes).count());
        check_floor_end_state(bare, before_push, floor_batches);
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
    // The design's floor: its write part (scan, store, send mark, answer per batch), its echo part,
    // and the ratios to the COPY and of the program to it.
    bench.counters["floorWritesMs"] = ms(floor_writes);
    bench.counters["floorEchoesMs"] = ms(floor_echoes);
    bench.counters["bareFloorMs"] = ms(floor_writes + floor_echoes);
    bench.counters["floorRatio"] = ms(floor_writes + floor_echoes) / ms(copied);
    bench.counters["oursVsFloor"] = ms(pushed) / ms(floor_writes + floor_echoes);
    // The pushes one after another on the same workspace, each with the outbox and the notes the
    // pushes before it left (the floor's included): the first, the last and their ratio.
    if (!push_ms.empty()) {
        bench.counters["firstPushMs"] = push_ms.front();
        bench.counters["lastPushMs"] = push_ms.back();
        bench.counters["lastVsFirstPush"] = push_ms.back() / push_ms.front();
        bench.counters["firstPushVsCopy"] = push_ms.front() / copy_ms.front();
        bench.counters["lastPushVsCopy"] = push_ms.back() / copy_ms.back();
        bench.counters["firstFloorMs"] = floor_ms.front();
        bench.counters["lastFloorMs"] = floor_ms.back();
        bench.counters["lastVsFirstFloor"] = floor_ms.back() / floor_ms.front();
    }
    if (!worker_ms.empty()) {
        double worker_sum = 0, program_sum = 0;
        for (std::size_t i = 0; i < worker_ms.size(); ++i) {
            worker_sum += worker_ms[i];
            program_sum += program_cpu_ms[i];
        }
        bench.counters["workerCpuMs"] = worker_sum / n;
        bench.counters["programCpuMs"] = program_sum / n;
        bench.counters["bareCopyCpuMs"] = copy_cpu_ms / n;
        bench.counters["bareFloorCpuMs"] = floor_cpu_ms / n;
        bench.counters["programVsFloorCpu"] = program_sum / floor_cpu_ms;
        bench.counters["firstPushWorkerCpuMs"] = worker_ms.front();
        bench.counters["lastPushWorkerCpuMs"] = worker_ms.back();
    }
    for (std::size_t i = 0; i < push_ms.size(); ++i) {
        bench.counters["worker" + std::to_string(i + 1) + "CpuMs"] = worker_ms[i];
        bench.counters["push" + std::to_string(i + 1) + "Ms"] = push_ms[i];
        bench.counters["echoes" + std::to_string(i + 1) + "Ms"] = echo_ms[i];
        bench.counters["floor" + std::to_string(i + 1) + "Ms"] = floor_ms[i];
    }
    env::unset("SSL_CERT_FILE");
    db_state_shutdown(state);
    env::unset("APP_DATA_DIR");
    fs::remove_all(root);
}
// Three pushes on one workspace: whether a push costs more for what was pushed before it.
BENCHMARK(BM_FirstSignInPushesTenThousandNotesAgainstBareCopy)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace sync_push_bench
