/*
 * Starts a worker state for a test and drives it through worker requests, both for plain SQL and
 * for shape responses. The row builders make JSON rows, upsert, remove and control wrap them as
 * messages, response makes a page of those, and apply or applied sends the page to the worker.
 * Change events come back through a sink set up before the start, which stores them under a mutex
 * for the test to copy out. Helpers that fail mark the test as failed and return an empty result,
 * so the test goes on.
 */
#include "sync_fixture.hpp"

namespace merivane::db::test {

// The order is fixed: adjust has the last word on the configuration, start consumes it, and the
// closing statement needs the running state.
void SyncDbTest::SetUp() {
    WorkerTest::SetUp();
    auto c = config();
    // Snapshots and invalidations are accepted and dropped; only changes are recorded.
    c.worker.projection_events = ProjectionEventSink{
        [](DbPoolSnapshotPayload) -> Result<> { return {}; },
        [this](DbPoolChangesPayload payload) -> Result<> {
            // Held for the whole payload, so changes() sees either all rows of a payload or none.
            std::lock_guard lock(changes_mutex_);
            for (auto& set : payload.sets)
                for (auto& change : set.changes) {
                    Json row = Json::object();
                    // Goes through the value's JSON text, so the stored row is plain Json a test
                    // can compare. The name and context of the change set are not kept.
                    for (auto& [key, value] : change.row()) row[key] = MUST(parse_json(value.value.dump()));
                    changes_.push_back(std::move(row));
                }
            return {};
        },
        [](DbProjectionInvalidatedPayload) -> Result<> { return {}; }};
    c.validate_sync_tables = [] { return validate_sync_tables(); };
    c.build_sync_client = build_sync_http_client;
    adjust(c);
    start(std::move(c));
    // This is an UPDATE, so it relies on the row with id 1 being there already.
    sql("UPDATE app_state SET last_authenticated_user_id = $1::uuid WHERE id = 1", {kUser});
}

// Runs as a mutation request even for a SELECT. An error fails the test without ending it and
// yields no rows, so the caller carries on with an empty result.
Rows SyncDbTest::sql(const std::string& statement, std::vector<Json> params) {
    auto rows = db_state_call<Rows>(*state_, DbWorkerRequestKind::mutation, [&](DbWorkerSession& s) {
        return s.executor().db_query(statement, params);
    });
    EXPECT_TRUE(rows) << statement << ": " << (rows ? "" : rows.error().render());
    return rows ? *rows : Rows{};
}

// Gives the first row only. Null can mean no match or a failed statement, but the latter has
// already failed the test.
Json SyncDbTest::one(const std::string& statement, std::vector<Json> params) {
    auto rows = sql(statement, std::move(params));
    return rows.empty() ? Json(nullptr) : rows[0];
}

// The key stays unset, so the row is identified only by the "id" among its values.
ElectricShapeMessage SyncDbTest::upsert(Json values, Json headers) {
    return ElectricShapeMessage{std::move(headers), std::nullopt, std::move(values)};
}

// The id travels as the message key. With the default null the value stays absent, which differs
// from a value that holds JSON null.
ElectricShapeMessage SyncDbTest::remove(const std::string& id, Json values) {
    ElectricShapeMessage m{Json{{"operation", "delete"}}, Json(id), std::nullopt};
    if (!values.is_null()) m.value = std::move(values);
    return m;
}

ElectricShapeMessage SyncDbTest::control(const std::string& text) {
    return ElectricShapeMessage{Json{{"control", text}}, std::nullopt, std::nullopt};
}

// The handle is the same for each response, so pages applied in turn look like parts of one shape;
// a test varies the offset itself.
ShapeStreamResponse SyncDbTest::response(std::vector<ElectricShapeMessage> messages, bool up_to_date, std::string offset) {
    ShapeStreamResponse r;
    r.headers.handle = "h-1";
    r.headers.offset = std::move(offset);
    r.headers.up_to_date = up_to_date;
    r.messages = std::move(messages);
    return r;
}

// The user is passed on as given, so a test can apply a response for someone other than the
// database's current user.
Result<ShapeApplyOutcome> SyncDbTest::apply(const std::string& key, ShapeStreamResponse r, const std::string& user) {
    ShapeApplyRequest request{user, key, std::move(r)};
    return db_state_call<ShapeApplyOutcome>(*state_, DbWorkerRequestKind::sync_shape_apply,
                                            [request](DbWorkerSession& s) { return db_worker_sync_shape_apply(s, request); });
}

// Fails the test both on an error and on a successful outcome other than ShapeApplied; the counts
// returned then are value-initialised.
ShapeApplyCounts SyncDbTest::applied(const std::string& key, ShapeStreamResponse r) {
    auto outcome = apply(key, std::move(r));
    EXPECT_TRUE(outcome) << (outcome ? "" : outcome.error().render());
    if (!outcome || !std::holds_alternative<ShapeApplied>(*outcome)) {
        ADD_FAILURE() << "not applied";
        return {};
    }
    return std::get<ShapeApplied>(*outcome).counts;
}

Json SyncDbTest::profile_row(const std::string& id, const std::string& user) {
    return Json{{"id", id}, {"user_id", user}, {"name", "Work"}, {"is_default", false},
                {"created_at", "2026-01-01T00:00:00Z"}, {"updated_at", "2026-01-01T00:00:00Z"}};
}

// Points at kProfile whatever id and user are given, so a test with another profile has to change
// that field.
Json SyncDbTest::context_row(const std::string& id, const std::string& user) {
    return Json{{"id", id},           {"user_id", user},      {"cef_profile_id", kProfile},
                {"title", "Server"},  {"description", ""},    {"color", "#48C2FF"},
                {"archived", false},  {"last_visit_at", "2026-01-01T00:00:00Z"},
                {"created_at", "2026-01-01T00:00:00Z"}, {"updated_at", "2026-01-01T00:00:00Z"}};
}

Json SyncDbTest::note_row(const std::string& id, const std::string& content, const std::string& updated) {
    return Json{{"id", id},          {"context_id", kContext}, {"group_id", nullptr}, {"position_x", 1.0},
                {"position_y", 2.0}, {"scale", 1.0},           {"color", "#F7EECC"},  {"content", content},
                {"created_at", "2026-01-01T00:00:00Z"},         {"updated_at", updated}};
}

// The profile goes first because the context row refers to it.
void SyncDbTest::seed_context() {
    applied("cef_profile", response({upsert(profile_row())}));
    applied("context", response({upsert(context_row())}));
}

// Batches are inserted with ON CONFLICT DO NOTHING, so several mutations can share the default
// batch. The batch is 'acked' and an hour old whatever `status` and `age_seconds` say; those apply
// to the mutation alone.
void SyncDbTest::outbox(const std::string& mutation, const std::string& table_key, const std::string& op,
                        const std::string& row_id, const std::string& status, int age_seconds, const std::string& batch) {
    sql("INSERT INTO sync_outbox_batch (client_batch_id, user_id, request_hash, request_json, status, sent_at) "
        "VALUES ($1, $2::uuid, 'h', '{}'::jsonb, 'acked', now() - interval '1 hour') ON CONFLICT DO NOTHING",
        {batch, kUser});
    // An age of 90 puts accepted_at and created_at 90 seconds back, while updated_at is now. The
    // hash comes from sync_row_pk_hash, so it agrees with other code that hashes the id through
    // that function.
    sql("INSERT INTO sync_outbox_mutation (client_mutation_id, client_batch_id, user_id, table_key, op, pk_json, "
        "pk_hash, status, accepted_at, created_at, updated_at) VALUES ($1, $2, $3::uuid, $4, $5, $6::jsonb, $7, $8, "
        "now() - ($9::text || ' seconds')::interval, now() - ($9::text || ' seconds')::interval, now())",
        {mutation, batch, kUser, table_key, op, Json{{"id", row_id}}.dump(), sync_row_pk_hash(row_id), status,
         std::to_string(age_seconds)});
}

// `pool` is captured by reference and must outlive the environment and its copies.
DbSyncTickEnvironment peer_tick_environment(std::string api_url, std::string token, framework::BlockingPool& pool) {
    DbSyncTickEnvironment e;
    e.api_base_url = [api_url = std::move(api_url)]() -> Result<std::string> { return api_url; };
    e.auth.credentials = [token = std::move(token)](const std::string& user)
        -> Result<std::variant<SyncTickAccess, DbSyncTickOutput>> {
        return std::variant<SyncTickAccess, DbSyncTickOutput>(SyncTickAccess{token, user, 1});
    };
    e.auth.matches = [](const SyncTickAccess&, const std::string&) { return true; };
    e.spawn_blocking = [&pool](std::move_only_function<void()> task) { pool.submit(std::move(task)); };
    return e;
}

// Only sets the flags: no tick is booked, and the generation is returned unchanged.
std::uint64_t SyncDbTest::scheduler_running() {
    return state_->with_scheduler([](DbSyncSchedulerState& s) {
        s.running = true;
        s.halted = false;
        return s.generation;
    });
}

std::vector<Json> SyncDbTest::changes() {
    std::lock_guard lock(changes_mutex_);
    return changes_;
}

} // namespace merivane::db::test
