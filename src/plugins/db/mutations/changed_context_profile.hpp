#pragma once

#include <optional>
#include <string>
#include <vector>

#include "plugins/db/live/live_batch.hpp"
#include "plugins/db/worker/sql_executor.hpp"
#include "support/result.hpp"

namespace merivane::db {

// The first context that a finished write touched, with its browser profile: none for a context
// the write removed (no query runs then), nor when the context has no live row. Nothing when the
// write touched no context. Runs inside the write's transaction, on the worker thread.
struct ChangedContextProfile {
    std::string context_id;
    std::optional<std::string> profile_id;
    friend bool operator==(const ChangedContextProfile&, const ChangedContextProfile&) = default;
};
Result<std::optional<ChangedContextProfile>> changed_context_profile(const std::vector<ChangedRowRef>& touched,
                                                                     DbSqlExecutor& tx);
// The same for one touched row of the context table: its id, and its profile unless the write
// removed it (no query then) or it has no live row.
Result<ChangedContextProfile> touched_context_profile(const ChangedRowRef& context, DbSqlExecutor& tx);

} // namespace merivane::db
