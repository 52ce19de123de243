#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/json/wire.hpp"

// What the program reads from rclone's listing and path-probe replies, and the content of a sync
// root's "root.json".
namespace merivane::rclone {

// One listed item; the item of a path probe. Further keys of rclone's item are skipped.
struct ListEntry {
    std::string path;
    bool is_dir = false;
    bool operator==(const ListEntry&) const = default;
};

// The output of a recursive listing job.
struct ListOutput {
    std::vector<ListEntry> list;
    bool operator==(const ListOutput&) const = default;
};

// "root.json": what a sync root was set up for. Closed: an unknown key is refused.
struct PersistedSyncRoot {
    std::uint8_t schema_version = 0;
    std::string kind;
    std::string owner_user_id;
    std::string library_id;
    std::string library_name;
    std::string root_key;
    std::string remote_root;
    std::string compare;
    bool bootstrapped = false;
    bool operator==(const PersistedSyncRoot&) const = default;
};

// Readers from an object (by key) or an array (by position). Failures carry the reader's text.
Result<ListOutput> rclone_list_output_from_json_value(const wire::JsonValue& value);
Result<ListEntry> rclone_list_item_from_json_value(const wire::JsonValue& value);
Result<PersistedSyncRoot> persisted_sync_root_from_json_value(const wire::JsonValue& value);

// The compact text of "root.json": keys in declared order, no blanks.
std::string persisted_sync_root_to_text(const PersistedSyncRoot& root);
// Reads the text of an existing "root.json". A "filterRevision" key, which older files carry, is
// dropped before the record is read; any other unknown key is refused.
Result<PersistedSyncRoot> persisted_sync_root_from_file_text(std::string_view text);

} // namespace merivane::rclone

namespace merivane::wire {
MERIVANE_DESCRIBE_DEFAULTS("plugins::rclone::rclone_records");
MERIVANE_DESCRIBE(rclone::ListEntry) {
    static constexpr int line = 55;
    static constexpr auto fields = wire::fields(required("Path", &T::path), required("IsDir", &T::is_dir));
};
MERIVANE_DESCRIBE(rclone::ListOutput) {
    static constexpr int line = 59;
    static constexpr auto fields = wire::fields(required("list", &T::list));
};
MERIVANE_DESCRIBE(rclone::PersistedSyncRoot) {
    static constexpr int line = 63;
    static constexpr bool closed = true;
    static constexpr auto fields = wire::fields(
        required("schemaVersion", &T::schema_version), required("kind", &T::kind),
        required("ownerUserId", &T::owner_user_id), required("libraryId", &T::library_id),
        required("libraryName", &T::library_name), required("rootKey", &T::root_key),
        required("remoteRoot", &T::remote_root), required("compare", &T::compare),
        required("bootstrapped", &T::bootstrapped));
};
} // namespace merivane::wire
