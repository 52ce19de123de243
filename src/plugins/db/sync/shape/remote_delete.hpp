#pragma once

#include <optional>
#include <string>
#include <vector>

#include "plugins/db/sync/catalogue.hpp"
#include "plugins/db/sync/echo/echo_match.hpp"
#include "plugins/db/sync/shape/membership.hpp"
#include "plugins/db/sync/sync_sql.hpp"

// Applying the server's delete of a row, with its conflict rules. Worker thread, inside the shape
// apply transaction.
namespace merivane::db {

inline constexpr std::string_view kDeleteDeleted = "deleted";
inline constexpr std::string_view kDeleteRestorePrepared = "restore_prepared";

Result<std::string> apply_remote_delete(SyncSql& sql, const std::string& user_id, const SyncTableDef& table,
                                        const std::string& row_id, const std::optional<EchoMatch>& match);

struct ShapeDeleteCounts {
    std::uint64_t deleted = 0;
    std::uint64_t skipped = 0;
};
Result<ShapeDeleteCounts> apply_shape_deletes(SyncSql& sql, const std::string& user_id, const SyncTableDef& table,
                                              ShapeMembership& membership, const std::vector<RecoveryDelete>& deletes);

} // namespace merivane::db
