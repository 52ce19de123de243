/*
 * Implements the shared fixture that runs mutations and seeds or inspects rows around them. The
 * run() overloads narrow from name and arguments to JSON text to a request, which then executes in
 * its own transaction through a recorder. The seeding and reading helpers use plain SQL instead,
 * so they bypass the handlers and their checks.
 */
#include "mutation_fixture.hpp"

#include <fmt/format.h>

#include "support/json/wire.hpp"

namespace merivane::db::test {

// Recorded before the call, so a statement that fails is listed too. The text is copied because
// the view may not outlive the call.
Result<Rows> RecordingExecutor::db_query(std::string_view sql, const std::vector<Json>& params) {
    statements.push_back({std::string(sql), params});
    return inner_.db_query(sql, params);
}

// Batches are passed on without being recorded, so they do not count in last_statements.
Result<> RecordingExecutor::db_exec_batch(std::string_view sql) { return inner_.db_exec_batch(sql); }

std::string MutationTest::run(const MutationRequest& request) {
    auto tx = MUST(DbTransaction::begin(*db_));
    RecordingExecutor recording(*tx);
    auto r = execute_mutation_dispatch(recording, request);
    // Kept before the outcome is examined, so a refused mutation can be inspected as well. The
    // commit or rollback happens on tx itself and is not in the list.
    last_statements = std::move(recording.statements);
    if (!r) {
        MUST(tx->rollback());
        return r.error().render();
    }
    MUST(tx->commit());
    return "";
}

std::string MutationTest::run(std::string_view input_json) {
    auto input = wire::read_text<types::args::ExecuteMutationInput>(input_json);
    // The angle brackets set a reading failure apart from a handler's error. No transaction
    // begins, and last_statements keeps its earlier content.
    if (!input) return "<unreadable input: " + input.error().render() + ">";
    return run(MutationRequest(std::move(*input)));
}

std::string MutationTest::run(std::string_view name, const Json& args) {
    // The explicit view selects the JSON overload; the dumped string lives until that call
    // returns.
    return run(std::string_view(Json{{"name", name}, {"args", args}}.dump()));
}

void MutationTest::sign_in(const Json& user) {
    q("UPDATE app_state SET last_authenticated_user_id = $1::uuid WHERE id = 1", {user});
}

std::string MutationTest::owned_context(const std::string& user, const std::string& title) {
    // The profile comes first because the context row needs its id, and both get the same user.
    const std::string profile =
        one("INSERT INTO cef_profile (name, is_default, user_id) VALUES ($1, true, $2::uuid) RETURNING id::text AS id",
            {"P " + title, user})["id"];
    return one("INSERT INTO context (title, color, cef_profile_id, user_id) VALUES ($1, '#112233', $2::uuid, $3::uuid) "
               "RETURNING id::text AS id",
               {title, profile, user})["id"];
}

std::string MutationTest::file_tile(const std::string& ctx, double x, double y) {
    return one("INSERT INTO canvas_file (context_id, file_source, file_path, name, is_directory, position_x, position_y) "
               "VALUES ($1::uuid, 'context', 'a.txt', 'a.txt', false, $2, $3) RETURNING id::text AS id",
               {ctx, x, y})["id"];
}

std::string MutationTest::note_at(const std::string& ctx, double x, double y, const Json& group) {
    return one("INSERT INTO canvas_note (context_id, position_x, position_y, group_id) VALUES ($1::uuid, $2, $3, $4::uuid) "
               "RETURNING id::text AS id",
               {ctx, x, y, group})["id"];
}

std::string MutationTest::group_colored(const std::string& ctx, const std::string& color) {
    return one("INSERT INTO canvas_group (context_id, color) VALUES ($1::uuid, $2) RETURNING id::text AS id",
               {ctx, color})["id"];
}

void MutationTest::set_group(const std::string& table, const std::string& id, const Json& group) {
    // A table name cannot be a bound parameter, so it is formatted into the SQL; the ids stay
    // parameters.
    q(fmt::format("UPDATE {} SET group_id = $2::uuid WHERE id = $1::uuid", table), {id, group});
}

Json MutationTest::group_of(const std::string& table, const std::string& id) {
    return one(fmt::format("SELECT group_id::text AS g FROM {} WHERE id = $1::uuid", table), {id})["g"];
}

// False both for a row that is absent and for one marked deleted, so the table needs a deleted
// column.
bool MutationTest::live(const std::string& table, const std::string& id) {
    auto rows = q(fmt::format("SELECT deleted FROM {} WHERE id = $1::uuid", table), {id});
    return !rows.empty() && rows[0]["deleted"] == false;
}

// Leaves out updated_at and orders by id, so two snapshots are equal exactly when the other
// columns of these tables are. Changes to tables not listed, such as context, go unnoticed.
Json MutationTest::workspace() {
    Json out = Json::object();
    for (const char* t : {"canvas_app", "canvas_note", "canvas_file", "canvas_split", "canvas_group", "context_runtime",
                          "agent_resource_embedding"})
        out[t] = q(fmt::format("SELECT to_jsonb(t) - 'updated_at' AS row FROM {} t ORDER BY id", t));
    return out;
}

} // namespace merivane::db::test
