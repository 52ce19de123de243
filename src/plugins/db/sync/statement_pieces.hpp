#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <set>
#include <vector>

#include "support/json.hpp"
#include "support/result.hpp"

// Pieces of the statements that the server sync builds for one synchronised table. The sync
// catalogue (which columns a table has and how each binds) is handed in, so these stay free of it.
namespace merivane::db {

// The catalogue's placeholder of a column bound as parameter `number`: "$<n>", or "$<n>::<type>"
// for columns that need a cast; an error naming the table and the column when the table has no
// such column.
using SyncColumnCast =
    std::function<Result<std::string>(std::size_t number, std::string_view table, std::string_view column)>;
// The catalogue's value to bind for one column of a row (keyed by column name).
using SyncRowValue = std::function<Json(std::string_view table, const Json& row, std::string_view column)>;

// "<column> = <placeholder>" for each column in order, parameters numbered up from
// `first_number`. The first column the catalogue refuses ends the list with its error. The caller
// joins them.
Result<std::vector<std::string>> sync_assignment_list(std::string_view table, const std::vector<std::string>& columns,
                                                      std::size_t first_number, const SyncColumnCast& cast);

// One parameter per column, in column order: "id" binds `row_key` as text, whatever the row's own
// "id" holds; every other column binds what the catalogue gives for it.
std::vector<Json> sync_row_parameter_values(std::string_view table, std::string_view row_key, const Json& row,
                                            const std::vector<std::string>& columns, const SyncRowValue& value);

// "'<uuid>'::uuid" for each id (in the set's ascending order, so one set gives one statement
// text), the UUID re-written in its lower-case hyphenated form, so that only parsed UUIDs ever
// reach SQL text. Any standard text form is read; a text that is not a UUID fails the whole step
// with "invalid sync dependency UUID <text>".
Result<std::vector<std::string>> sync_dependency_uuid_literals(const std::set<std::string>& ids);

} // namespace merivane::db
