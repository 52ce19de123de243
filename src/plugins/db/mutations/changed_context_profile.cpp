#include "plugins/db/mutations/changed_context_profile.hpp"

#include <algorithm>

namespace merivane::db {

Result<ChangedContextProfile> touched_context_profile(const ChangedRowRef& context, DbSqlExecutor& tx) {
    ChangedContextProfile out{context.row_id, std::nullopt};
    if (context.deleted) return out;
    const auto rows = TRY(tx.db_query_cached(
        "SELECT cef_profile_id::text AS profile_id FROM context WHERE id = $1::uuid AND deleted = false", {context.row_id}));
    if (!rows.empty()) {
        const auto it = rows[0].find("profile_id");
        if (it != rows[0].end() && it->is_string()) out.profile_id = it->get<std::string>();
    }
    return out;
}

Result<std::optional<ChangedContextProfile>> changed_context_profile(const std::vector<ChangedRowRef>& touched,
                                                                     DbSqlExecutor& tx) {
    const auto first = std::find_if(touched.begin(), touched.end(),
                                    [](const ChangedRowRef& row) { return row.table_name == "context"; });
    if (first == touched.end()) return std::optional<ChangedContextProfile>();
    return std::optional<ChangedContextProfile>(TRY(touched_context_profile(*first, tx)));
}

} // namespace merivane::db
