#pragma once

namespace merivane::db {

// The active context as the worker reads it from the one app_state row.
inline constexpr const char* kActiveContextSql =
    "SELECT active_context_id::text AS active_context_id FROM app_state WHERE id = 1";

} // namespace merivane::db
