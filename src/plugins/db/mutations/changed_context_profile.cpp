#include "plugins/db/mutations/changed_context_profile.hpp"

#include <algorithm>

namespace merivane::db {

Result<std::optional<ChangedContextProfile>> changed_context_profile(const std::vector<ChangedRowRef>& touched,
                                                                     DbSqlExecutor& tx) {
    const auto first = std::find_if(touched.begin(), touched.end(),
                                    [](const ChangedRowRef& row) { return row.table_name == "context"; });
    if (first == touched.end()) return std::optional<ChangedContextProfile>();
    ChangedContextProfile out{first->row_id, std::nullopt};
    if (first->deleted) return std::optional<ChangedContextProfile>(std::move(out));
    const auto row = TRY(tx.db_query_optional_row(
        "SELECT cef_profile_id::text AS profile_id FROM context WHERE id = $1::uuid AND deleted = false", {first->row_id}));
    if (row) {
        const auto it = row->find("profile_id");
        if (it != row->end() && it->is_string()) out.profile_id = it->get<std::string>();
    }
    return std::optional<ChangedContextProfile>(std::move(out));
}

} // namespace merivane::db
