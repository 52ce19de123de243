#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "../schema_fixture.hpp"
#include "plugins/db/mutations/dispatch.hpp"
#include "plugins/db/mutations/mutation_request.hpp"
#include "plugins/db/worker/sql_executor.hpp"

namespace merivane::db::test {

// Forwards to a real executor and records every statement with its parameters.
class RecordingExecutor final : public DbSqlExecutor {
public:
    explicit RecordingExecutor(DbSqlExecutor& inner) : inner_(inner) {}
    Result<Rows> db_query(std::string_view sql, const std::vector<Json>& params = {}) override;
    Result<> db_exec_batch(std::string_view sql) override;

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
    std::string run(const MutationRequest& request);
    // Reads {"name": ..., "args": ...} the way the pages send it.
    std::string run(std::string_view input_json);
    std::string run(std::string_view name, const Json& args);

    void sign_in(const Json& user);
    // A context of `user` (a UUID text), with a browser profile of that user.
    std::string owned_context(const std::string& user, const std::string& title = "Theirs");
    std::string file_tile(const std::string& ctx, double x = 0, double y = 0);
    std::string note_at(const std::string& ctx, double x, double y, const Json& group = nullptr);
    std::string group_colored(const std::string& ctx, const std::string& color);
    void set_group(const std::string& table, const std::string& id, const Json& group);
    Json group_of(const std::string& table, const std::string& id);
    bool live(const std::string& table, const std::string& id);
    // The workspace rows that a mutation may write, as one comparable value.
    Json workspace();

    std::vector<RecordingExecutor::Statement> last_statements;
};

inline constexpr const char* kUserA = "aaaaaaaa-0000-4000-8000-000000000001";
inline constexpr const char* kUserB = "bbbbbbbb-0000-4000-8000-000000000002";

} // namespace merivane::db::test
