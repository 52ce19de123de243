/*
 * Builds SQL fragments and the values bound to them for a table's columns. Assignments and values
 * both follow the order of the column list, so passing the same list to both keeps each
 * placeholder matched to its value, provided first_number is where those values start among the
 * parameters.
 */
#include "plugins/db/sync/statement_pieces.hpp"

#include "support/json/uuid.hpp"

namespace merivane::db {

Result<std::vector<std::string>> sync_assignment_list(std::string_view table, const std::vector<std::string>& columns,
                                                      std::size_t first_number, const SyncColumnCast& cast) {
    std::vector<std::string> out;
    out.reserve(columns.size());
    std::size_t number = first_number;
    for (const auto& column : columns) {
        // The number moves on once per column: with first_number 2, the columns name and color
        // without casts give "name = $2" and "color = $3".
        std::string placeholder = TRY(cast(number++, table, column));
        out.push_back(column + " = " + placeholder);
    }
    return out;
}

std::vector<Json> sync_row_parameter_values(std::string_view table, std::string_view row_key, const Json& row,
                                            const std::vector<std::string>& columns, const SyncRowValue& value) {
    std::vector<Json> out;
    out.reserve(columns.size());
    for (const auto& column : columns)
        out.push_back(column == "id" ? Json(std::string(row_key)) : value(table, row, column));
    return out;
}

Result<std::vector<std::string>> sync_dependency_uuid_literals(const std::set<std::string>& ids) {
    std::vector<std::string> out;
    out.reserve(ids.size());
    // One bad id discards the literals built so far.
    for (const auto& text : ids) {
        auto parsed = wire::Uuid::parse(text);
        if (!parsed) return fail(Error::wrap("invalid sync dependency UUID " + text, std::move(parsed).error()));
        out.push_back("'" + parsed->to_string() + "'::uuid");
    }
    return out;
}

} // namespace merivane::db
