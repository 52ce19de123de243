#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "plugins/db/sync/catalogue.hpp"
#include "plugins/db/sync/sync_sql.hpp"

// What the one-row write and the batched writes of shape rows share. Worker thread.
namespace merivane::db {

// A row's non-empty text column in place (as json_string_value reads it, without the copy).
const std::string* given_text(const Json& row, std::string_view name);

// The columns a shape row write sets, after the id.
std::vector<std::string> shape_write_columns(const SyncTableDef& table, const Json& row);

// The failure of an insert whose id a row of another local owner holds.
Result<> fail_taken_id(const SyncTableDef& table, const std::string& id);

// The id the change log's next entry gets: entries written before have smaller ones.
inline constexpr const char* kNextLogIdSql = "SELECT nextval(pg_get_serial_sequence('meta.pool_change_log', 'id')) AS position";

// The change log's next id as kNextLogIdSql answers it.
Result<std::int64_t> log_position(const Rows& rows);

} // namespace merivane::db
