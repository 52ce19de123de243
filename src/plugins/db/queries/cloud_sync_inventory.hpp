#pragma once

#include <string_view>

namespace merivane::db {

// The contexts of one user for cloud folder sync: $1 the user's id; rows {"id", "active"}.
inline constexpr std::string_view kCloudSyncContextInventorySql =
    "SELECT context.id::text AS id,\n"
    "                    COALESCE(context.id = app_state.active_context_id, false) AS active\n"
    "             FROM context\n"
    "             INNER JOIN app_state ON app_state.id = 1\n"
    "             WHERE context.deleted = false\n"
    "               AND context.user_id = $1::uuid";

} // namespace merivane::db
