#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db_test_server.hpp"

namespace merivane::db::test {

// A fully migrated, empty workspace database per test, with helpers that write rows the way the
// program does (locally) or the way the server confirms them.
class SchemaTest : public ::testing::Test {
protected:
    void SetUp() override;

    Rows q(std::string_view sql, const std::vector<Json>& params = {});
    Json one(std::string_view sql, const std::vector<Json>& params = {});
    Result<Rows> try_q(std::string_view sql, const std::vector<Json>& params = {});
    void script(std::string_view sql);

    std::string default_profile();
    std::string context(const std::string& title = "Work");
    std::string app(const std::string& ctx, const std::string& name = "Mail", const std::string& url = "https://mail.example");
    std::string note(const std::string& ctx, const Json& group = nullptr);
    std::string group(const std::string& ctx);
    std::string split(const std::string& ctx, const std::string& left, const std::string& right);
    // Marks a row as confirmed by the server: not new, nothing modified.
    void confirm(const std::string& table, const std::string& id);
    // Runs statements in one transaction with the live batch set; returns the batch's log entries.
    Rows in_batch(const std::vector<std::pair<std::string, std::vector<Json>>>& statements);
    // Runs one statement with transaction-local settings.
    Result<Rows> with_settings(const std::vector<std::pair<std::string, std::string>>& settings, std::string_view sql,
                               const std::vector<Json>& params = {});

    std::unique_ptr<PgConnection> db_;
    std::string database_; // its name on the shared server
};

} // namespace merivane::db::test
