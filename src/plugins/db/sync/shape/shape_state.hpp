#pragma once

#include <optional>
#include <string>
#include <vector>

#include "plugins/db/sync/catalogue.hpp"
#include "plugins/db/sync/shape/membership.hpp"
#include "plugins/db/sync/sync_sql.hpp"

// Where each user's shape streams stand (sync_shape_state) and the read preparation. Worker
// thread: in the shape apply transaction, or on the plain connection.
namespace merivane::db {

inline constexpr const char* kStaleEchoText = "stale sync echo remains unresolved after full shape refetch";
inline constexpr const char* kMustRefetchText = "Shape response requested must-refetch";
// Mutations whose echo this many seconds did not bring are closed along with a failed recovery.
inline constexpr int kStaleEchoSeconds = 60;

struct ShapeState {
    std::string status;
    std::optional<std::string> handle;
    std::optional<std::string> offset;
    std::optional<std::string> cursor;
    std::optional<std::string> last_error;
    ShapeMembership membership;
};

struct ShapeFetchRequest {
    std::string shape_key;
    std::string endpoint;
    std::optional<std::string> handle;
    std::optional<std::string> offset;
    std::optional<std::string> cursor;
    bool live = false;
    friend bool operator==(const ShapeFetchRequest&, const ShapeFetchRequest&) = default;
};

// The fetches of one read tick, group by group (a group's shapes may be fetched together).
using ShapeFetchGroups = std::vector<std::vector<ShapeFetchRequest>>;

struct ShapePosition {
    std::optional<std::string> handle;
    std::optional<std::string> offset;
    std::optional<std::string> cursor;
};

Result<ShapeState> load_shape_state(SyncSql& sql, const std::string& user_id, const SyncTableDef& table);
Result<> update_shape_state_status(SyncSql& sql, const std::string& user_id, std::string_view shape_key,
                                   std::string_view status, const std::optional<std::string>& last_error);
Result<> save_shape_progress(SyncSql& sql, const std::string& user_id, const SyncTableDef& table,
                             const ShapePosition& position, bool up_to_date, const ShapeMembership& membership,
                             const std::string& current_status);
Result<bool> has_stale_waiting_echo(SyncSql& sql, const std::string& user_id, std::string_view shape_key);
Result<bool> shape_state_is_live(SyncSql& sql, const std::string& user_id, const SyncTableDef& table);
Result<ShapeFetchRequest> prepare_shape_fetch(SyncSql& sql, const std::string& user_id, const SyncTableDef& table,
                                              bool live_allowed);
Result<ShapeFetchGroups> prepare_sync_read(SyncSql& sql, const std::string& user_id);
// Marks the shape's own mutations that waited for their echo too long 'failed_terminal' with the
// stale-echo text; returns how many.
Result<std::size_t> close_stale_waiting_echoes(SyncSql& sql, const std::string& user_id, std::string_view shape_key);

} // namespace merivane::db
