#include "plugins/rclone/rclone_records.hpp"
#include "support/json/codec_instances.hpp"

namespace merivane::wire {
MERIVANE_WIRE_INSTANTIATE(rclone::ListEntry, rclone::ListOutput, rclone::PersistedSyncRoot)
} // namespace merivane::wire

namespace merivane::rclone {

Result<ListOutput> rclone_list_output_from_json_value(const wire::JsonValue& value) {
    return wire::read<ListOutput>(value);
}

Result<ListEntry> rclone_list_item_from_json_value(const wire::JsonValue& value) {
    return wire::read<ListEntry>(value);
}

Result<PersistedSyncRoot> persisted_sync_root_from_json_value(const wire::JsonValue& value) {
    return wire::read<PersistedSyncRoot>(value);
}

std::string persisted_sync_root_to_text(const PersistedSyncRoot& root) { return wire::to_text(root); }

Result<PersistedSyncRoot> persisted_sync_root_from_file_text(std::string_view text) {
    auto value = TRY(wire::parse_value(text));
    if (value.is_object()) value.erase("filterRevision");
    return persisted_sync_root_from_json_value(value);
}

} // namespace merivane::rclone
