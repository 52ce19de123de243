#pragma once

#include <gtest/gtest.h>

#include "plugins/db/live/live_events.hpp"
#include "plugins/db/sync/catalogue.hpp"
#include "plugins/db/sync/shape/apply_transaction.hpp"
#include "plugins/db/sync/transport/shape_transport.hpp"
#include "plugins/db/worker/sync_requests.hpp"
#include "../worker_fixture.hpp"
#include "types/db/db_command_records.hpp"

namespace merivane::db::test {

inline constexpr const char* kUser = "11111111-1111-4111-8111-111111111111";
inline constexpr const char* kOtherUser = "22222222-2222-4222-8222-222222222222";
inline constexpr const char* kProfile = "33333333-3333-4333-8333-333333333333";
inline constexpr const char* kContext = "44444444-4444-4444-8444-444444444444";

// A database of its own whose current user is kUser, with the changes the windows are sent
// recorded, and helpers that run statements and apply shape responses through the worker.
class SyncDbTest : public WorkerTest {
protected:
    void SetUp() override {
        WorkerTest::SetUp();
        auto c = config();
        c.worker.projection_events = ProjectionEventSink{
            [](DbPoolSnapshotPayload) -> Result<> { return {}; },
            [this](DbPoolChangesPayload payload) -> Result<> {
                std::lock_guard lock(changes_mutex_);
                for (auto& set : payload.sets)
                    for (auto& change : set.changes) {
                        Json row = Json::object();
                        for (auto& [key, value] : change) row[key] = MUST(parse_json(value.value.dump()));
                        changes_.push_back(std::move(row));
                    }
                return {};
            },
            [](DbProjectionInvalidatedPayload) -> Result<> { return {}; }};
        c.validate_sync_tables = [] { return validate_sync_tables(); };
        c.build_sync_client = build_sync_http_client;
        adjust(c);
        start(std::move(c));
        sql("UPDATE app_state SET last_authenticated_user_id = $1::uuid WHERE id = 1", {kUser});
    }

    // Last changes to the state's configuration before it starts.
    virtual void adjust(DbStateConfig&) {}

    Rows sql(const std::string& statement, std::vector<Json> params = {}) {
        auto rows = db_state_call<Rows>(*state_, DbWorkerRequestKind::mutation, [&](DbWorkerSession& s) {
            return s.executor().db_query(statement, params);
        });
        EXPECT_TRUE(rows) << statement << ": " << (rows ? "" : rows.error().render());
        return rows ? *rows : Rows{};
    }
    Json one(const std::string& statement, std::vector<Json> params = {}) {
        auto rows = sql(statement, std::move(params));
        return rows.empty() ? Json(nullptr) : rows[0];
    }

    static ElectricShapeMessage upsert(Json values, Json headers = Json{{"operation", "insert"}}) {
        return ElectricShapeMessage{std::move(headers), std::nullopt, std::move(values)};
    }
    static ElectricShapeMessage remove(const std::string& id, Json values = nullptr) {
        ElectricShapeMessage m{Json{{"operation", "delete"}}, Json(id), std::nullopt};
        if (!values.is_null()) m.value = std::move(values);
        return m;
    }
    static ElectricShapeMessage control(const std::string& text) {
        return ElectricShapeMessage{Json{{"control", text}}, std::nullopt, std::nullopt};
    }
    static ShapeStreamResponse response(std::vector<ElectricShapeMessage> messages, bool up_to_date = true,
                                        std::string offset = "1_0") {
        ShapeStreamResponse r;
        r.headers.handle = "h-1";
        r.headers.offset = std::move(offset);
        r.headers.up_to_date = up_to_date;
        r.messages = std::move(messages);
        return r;
    }

    Result<ShapeApplyOutcome> apply(const std::string& key, ShapeStreamResponse r, const std::string& user = kUser) {
        ShapeApplyRequest request{user, key, std::move(r)};
        return db_state_call<ShapeApplyOutcome>(*state_, DbWorkerRequestKind::sync_shape_apply,
                                                [request](DbWorkerSession& s) { return db_worker_sync_shape_apply(s, request); });
    }
    ShapeApplyCounts applied(const std::string& key, ShapeStreamResponse r) {
        auto outcome = apply(key, std::move(r));
        EXPECT_TRUE(outcome) << (outcome ? "" : outcome.error().render());
        if (!outcome || !std::holds_alternative<ShapeApplied>(*outcome)) {
            ADD_FAILURE() << "not applied";
            return {};
        }
        return std::get<ShapeApplied>(*outcome).counts;
    }

    static Json profile_row(const std::string& id = kProfile, const std::string& user = kUser) {
        return Json{{"id", id}, {"user_id", user}, {"name", "Work"}, {"is_default", false},
                    {"created_at", "2026-01-01T00:00:00Z"}, {"updated_at", "2026-01-01T00:00:00Z"}};
    }
    static Json context_row(const std::string& id = kContext, const std::string& user = kUser) {
        return Json{{"id", id},           {"user_id", user},      {"cef_profile_id", kProfile},
                    {"title", "Server"},  {"description", ""},    {"color", "#48C2FF"},
                    {"archived", false},  {"last_visit_at", "2026-01-01T00:00:00Z"},
                    {"created_at", "2026-01-01T00:00:00Z"}, {"updated_at", "2026-01-01T00:00:00Z"}};
    }
    static Json note_row(const std::string& id, const std::string& content, const std::string& updated = "2026-01-02T00:00:00Z") {
        return Json{{"id", id},          {"context_id", kContext}, {"group_id", nullptr}, {"position_x", 1.0},
                    {"position_y", 2.0}, {"scale", 1.0},           {"color", "#F7EECC"},  {"content", content},
                    {"created_at", "2026-01-01T00:00:00Z"},         {"updated_at", updated}};
    }
    // The profile and context of kUser, as the server sent them.
    void seed_context() {
        applied("cef_profile", response({upsert(profile_row())}));
        applied("context", response({upsert(context_row())}));
    }
    // An outbox mutation of the user for one row, in `status`, accepted `age_seconds` ago.
    void outbox(const std::string& mutation, const std::string& table_key, const std::string& op, const std::string& row_id,
                const std::string& status, int age_seconds = 0, const std::string& batch = "b-1") {
        sql("INSERT INTO sync_outbox_batch (client_batch_id, user_id, request_hash, request_json, status, sent_at) "
            "VALUES ($1, $2::uuid, 'h', '{}'::jsonb, 'acked', now() - interval '1 hour') ON CONFLICT DO NOTHING",
            {batch, kUser});
        sql("INSERT INTO sync_outbox_mutation (client_mutation_id, client_batch_id, user_id, table_key, op, pk_json, "
            "pk_hash, status, accepted_at, created_at, updated_at) VALUES ($1, $2, $3::uuid, $4, $5, $6::jsonb, $7, $8, "
            "now() - ($9::text || ' seconds')::interval, now() - ($9::text || ' seconds')::interval, now())",
            {mutation, batch, kUser, table_key, op, Json{{"id", row_id}}.dump(), sync_row_pk_hash(row_id), status,
             std::to_string(age_seconds)});
    }
    std::vector<Json> changes() {
        std::lock_guard lock(changes_mutex_);
        return changes_;
    }

    std::mutex changes_mutex_;
    std::vector<Json> changes_;
};

} // namespace merivane::db::test
