/*
 * Runs a test's SQL over its own connection and offers short calls that insert one row and return
 * its id as text. The row helpers go through one(), which goes through q(), so their errors end at
 * MUST, while try_q() and with_settings() hand the Result back to tests that expect a failure.
 * confirm(), in_batch() and with_settings() each open and close a transaction, so calling one
 * inside an open transaction would end that one early.
 */
#include "schema_fixture.hpp"

#include <fmt/format.h>

namespace merivane::db::test {

void SchemaTest::SetUp() { db_ = fresh_migrated_database(&database_); }

Rows SchemaTest::q(std::string_view sql, const std::vector<Json>& params) { return MUST(db_->query(sql, params)); }

Json SchemaTest::one(std::string_view sql, const std::vector<Json>& params) {
    auto rows = q(sql, params);
    // No rows is refused as well as two, so a query without a WHERE clause works here just while
    // its table holds a single row.
    if (rows.size() != 1) panic(fmt::format("expected one row from {}", sql));
    return rows[0];
}

Result<Rows> SchemaTest::try_q(std::string_view sql, const std::vector<Json>& params) { return db_->query(sql, params); }

void SchemaTest::script(std::string_view sql) { MUST(db_->exec_script(sql)); }

std::string SchemaTest::default_profile() {
    // Reads and does not insert: the database must already hold exactly one default profile
    // without a user.
    return one("SELECT id::text AS id FROM cef_profile WHERE is_default AND user_id IS NULL")["id"];
}

std::string SchemaTest::context(const std::string& title) {
    return one("INSERT INTO context (title, color, cef_profile_id) VALUES ($1, '#112233', $2::uuid) RETURNING id::text AS id",
               {title, default_profile()})["id"];
}

std::string SchemaTest::app(const std::string& ctx, const std::string& name, const std::string& url) {
    return one("INSERT INTO canvas_app (context_id, name, position_x, position_y, url) VALUES ($1::uuid, $2, 0, 0, $3) "
               "RETURNING id::text AS id",
               {ctx, name, url})["id"];
}

std::string SchemaTest::note(const std::string& ctx, const Json& group) {
    return one("INSERT INTO canvas_note (context_id, position_x, position_y, group_id) VALUES ($1::uuid, 0, 0, $2::uuid) "
               "RETURNING id::text AS id",
               {ctx, group})["id"];
}

std::string SchemaTest::group(const std::string& ctx) {
    return one("INSERT INTO canvas_group (context_id, color) VALUES ($1::uuid, 'red') RETURNING id::text AS id", {ctx})["id"];
}

std::string SchemaTest::split(const std::string& ctx, const std::string& left, const std::string& right) {
    return one("INSERT INTO canvas_split (context_id, position_x, position_y, left_app_id, right_app_id) "
               "VALUES ($1::uuid, 0, 0, $2::uuid, $3::uuid) RETURNING id::text AS id",
               {ctx, left, right})["id"];
}

void SchemaTest::confirm(const std::string& table, const std::string& id) {
    script("BEGIN");
    // The last argument makes the setting transaction-local, so it must share a transaction with
    // the UPDATE, and it is gone after COMMIT.
    q("SELECT set_config('electric.bypass_triggers', 'true', true)");
    // The table name is formatted in because an identifier can't be a bound parameter; the doubled
    // braces come out as {}, an empty array.
    q(fmt::format("UPDATE {} SET new = false, modified_columns = '{{}}', sent_to_server = false WHERE id = $1::uuid", table),
      {id});
    script("COMMIT");
}

Rows SchemaTest::in_batch(const std::vector<std::pair<std::string, std::vector<Json>>>& statements) {
    script("BEGIN");
    q("SELECT set_config('merivane.pool_change_batch_id', 'batch-1', true)");
    for (const auto& [sql, params] : statements) q(sql, params);
    auto rows = q("SELECT table_name, pool_name, snapshot, op, row_id, context_id::text AS context_id, row_json "
                  "FROM meta.pool_change_log WHERE batch_id = 'batch-1' ORDER BY id");
    // The batch id is fixed, so without this delete a second call in the same test would return
    // the first call's entries too.
    script("DELETE FROM meta.pool_change_log WHERE batch_id = 'batch-1'; COMMIT");
    return rows;
}

Result<Rows> SchemaTest::with_settings(const std::vector<std::pair<std::string, std::string>>& settings,
                                       std::string_view sql, const std::vector<Json>& params) {
    script("BEGIN");
    for (const auto& [name, value] : settings) q("SELECT set_config($1, $2, true)", {name, value});
    auto r = db_->query(sql, params);
    // A failed statement leaves the transaction aborted, and the connection refuses further
    // queries until it is ended.
    script(r ? "COMMIT" : "ROLLBACK");
    return r;
}

} // namespace merivane::db::test
