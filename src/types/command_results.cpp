#include "types/command_results.hpp"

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

namespace merivane::wire {
// The described types of command_results.hpp other than the file, network and extension ones
// (command_results_files.cpp), instantiated once.
MERIVANE_WIRE_INSTANTIATE(types::CanvasClipboardApplyOutcome, types::DbEmbeddedStatus,
                          types::SubscribePoolChangesOutput, types::SubscribePoolSnapshotOutput,
                          types::CanvasAppPreviewsByContextOutput, types::AuthCommandOutput,
                          types::AuthStartLoginOutput, types::PasswordOperationResult, types::DbGlobalSearchOutput,
                          types::CanvasAppUsageStats, types::CanvasAppUsageStatsResult, types::CanvasClipboardRead,
                          types::DbQueryReadonlyColumn, types::DbQueryReadonlyResult)
} // namespace merivane::wire
