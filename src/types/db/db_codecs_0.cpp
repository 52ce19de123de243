#include "types/db/db_command_records.hpp"
#include "types/db/db_events.hpp"
#include "support/json/codec_instances.hpp"

#include <unordered_set>

namespace merivane::types {

DbQueryReadonlyResult readonly_result_from_rows(std::vector<wire::JsonValue> rows) {
    DbQueryReadonlyResult out;
    std::unordered_set<std::string> seen;
    for (const auto& row : rows) {
        if (!row.is_object()) continue;
        for (const auto& [key, value] : row.items()) {
            if (seen.insert(key).second) out.columns.push_back({key, std::nullopt});
        }
    }
    out.row_count = rows.size();
    out.rows = std::move(rows);
    return out;
}

} // namespace merivane::types

// The codecs of the database area's records, instantiated once (part 1 of 2).
namespace merivane::wire {
MERIVANE_WIRE_INSTANTIATE(types::DbEmbeddedStatus, types::SubscribePoolChangesOutput,
                          types::SubscribePoolSnapshotOutput, types::CanvasAppPreviewsByContextOutput,
                          types::DbGlobalSearchOutput, types::CanvasAppUsageStats,
                          types::CanvasAppUsageStatsResult, types::DbQueryReadonlyColumn,
                          types::DbQueryReadonlyResult, types::DbEmbeddedProbe, types::DbSyncTickStatus,
                          types::DbSyncBlockedMutationsStatus, types::DbSchedulerTickStatus,
                          types::DbEmbeddedSyncStatus, types::CanvasAppPreview, types::DbSearchKind,
                          types::DbSearchMatchedField, types::DbSearchMessenger, types::DbSearchRange)
} // namespace merivane::wire
