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
// Each described type of command_results.hpp, instantiated once.
MERIVANE_WIRE_INSTANTIATE(types::ReplaceMovePathStatus, types::ExtensionOpStatus, types::ExtensionActionResult,
                          types::TargetType, types::CanvasClipboardApplyOutcome, types::Icon,
                          types::TreeFolderMetadata, types::ScannedWifiNetwork, types::AgentAttachmentPick,
                          types::FileMetadata, types::FilesMetadata, types::DbEmbeddedStatus,
                          types::SubscribePoolChangesOutput, types::SubscribePoolSnapshotOutput,
                          types::CanvasAppPreviewsByContextOutput, types::AuthCommandOutput,
                          types::AuthStartLoginOutput, types::PasswordOperationResult, types::DbGlobalSearchOutput,
                          types::CopyJobUpdate, types::ReplaceMovePathResult, types::WifiStatusResult,
                          types::WifiConnectionResult, types::LinkTargetResult, types::CanvasAppUsageStats,
                          types::CanvasAppUsageStatsResult, types::CanvasClipboardRead, types::DbQueryReadonlyColumn,
                          types::DbQueryReadonlyResult)
} // namespace merivane::wire
