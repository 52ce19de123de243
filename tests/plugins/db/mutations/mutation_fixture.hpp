#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../schema_fixture.hpp"
#include "plugins/db/mutations/dispatch.hpp"
#include "plugins/db/mutations/mutation_request.hpp"
#include "plugins/db/worker/sql_executor.hpp"
#include "support/json/wire.hpp"

namespace merivane::db::test {

// Forwards to a real executor and records every statement with its parameters.
class RecordingExecutor final : public DbSqlExecutor {
public:
    explicit RecordingExecutor(DbSqlExecutor& inner) : inner_(inner) {}
    Result<Rows> db_query(std::string_view sql, const std::vector<Json>& params = {}) override {
        statements.push_back({std::string(sql), params});
        return inner_.db_query(sql, params);
    }
    Result<> db_exec_batch(std::string_view sql) override { return inner_.db_exec_batch(sql); }

    struct Statement {
        std::string sql;
        std::vector<Json> params;
    };
    std::vector<Statement> statements;

private:
    DbSqlExecutor& inner_;
};

// A migrated workspace per test and the one way the program runs a mutation: one transaction,
// the dispatcher, COMMIT on success and ROLLBACK on failure.
class MutationTest : public SchemaTest {
protected:
    // "" on success, else the failure's full text.
    std::string run(const MutationRequest& request) {
        auto tx = MUST(DbTransaction::begin(*db_));
        RecordingExecutor recording(*tx);
        auto r = execute_mutation_dispatch(recording, request);
        last_statements = std::move(recording.statements);
        if (!r) {
            MUST(tx->rollback());
            return r.error().render();
        }
        MUST(tx->commit());
        return "";
    }
    // Reads {"name": ..., "args": ...} the way the pages send it.
    std::string run(std::string_view input_json) {
        auto input = wire::read_text<types::args::ExecuteMutationInput>(input_json);
        if (!input) return "<unreadable input: " + input.error().render() + ">";
        return run(MutationRequest(std::move(*input)));
    }
    std::string run(std::string_view name, const Json& args) {
        return run(std::string_view(Json{{"name", name}, {"args", args}}.dump()));
    }

    void sign_in(const Json& user) { q("UPDATE app_state SET last_authenticated_user_id = $1::uuid WHERE id = 1", {user}); }
    // A context of `user` (a UUID text), with a browser profile of that user.
    std::string owned_context(const std::string& user, const std::string& title = "Theirs") {
        const std::string profile =
            one("INSERT INTO cef_profile (name, is_default, user_id) VALUES ($1, true, $2::uuid) RETURNING id::text AS id",
                {"P " + title, user})["id"];
        return one("INSERT INTO context (title, color, cef_profile_id, user_id) VALUES ($1, '#112233', $2::uuid, $3::uuid) "
                   "RETURNING id::text AS id",
                   {title, profile, user})["id"];
    }
    std::string file_tile(const std::string& ctx, double x = 0, double y = 0) {
        return one("INSERT INTO canvas_file (context_id, file_source, file_path, name, is_directory, position_x, position_y) "
                   "VALUES ($1::uuid, 'context', 'a.txt', 'a.txt', false, $2, $3) RETURNING id::text AS id",
                   {ctx, x, y})["id"];
    }
    std::string note_at(const std::string& ctx, double x, double y, const Json& group = nullptr) {
        return one("INSERT INTO canvas_note (context_id, position_x, position_y, group_id) VALUES ($1::uuid, $2, $3, $4::uuid) "
                   "RETURNING id::text AS id",
                   {ctx, x, y, group})["id"];
    }
    std::string group_colored(const std::string& ctx, const std::string& color) {
        return one("INSERT INTO canvas_group (context_id, color) VALUES ($1::uuid, $2) RETURNING id::text AS id",
                   {ctx, color})["id"];
    }
    void set_group(const std::string& table, const std::string& id, const Json& group) {
        q(fmt::format("UPDATE {} SET group_id = $2::uuid WHERE id = $1::uuid", table), {id, group});
    }
    Json group_of(const std::string& table, const std::string& id) {
        return one(fmt::format("SELECT group_id::text AS g FROM {} WHERE id = $1::uuid", table), {id})["g"];
    }
    bool live(const std::string& table, const std::string& id) {
        auto rows = q(fmt::format("SELECT deleted FROM {} WHERE id = $1::uuid", table), {id});
        return !rows.empty() && rows[0]["deleted"] == false;
    }
    // The workspace rows that a mutation may write, as one comparable value.
    Json workspace() {
        Json out = Json::object();
        for (const char* t : {"canvas_app", "canvas_note", "canvas_file", "canvas_split", "canvas_group", "context_runtime",
                              "agent_resource_embedding"})
            out[t] = q(fmt::format("SELECT to_jsonb(t) - 'updated_at' AS row FROM {} t ORDER BY id", t));
        return out;
    }

    std::vector<RecordingExecutor::Statement> last_statements;
};

inline constexpr const char* kUserA = "aaaaaaaa-0000-4000-8000-000000000001";
inline constexpr const char* kUserB = "bbbbbbbb-0000-4000-8000-000000000002";

} // namespace merivane::db::test
