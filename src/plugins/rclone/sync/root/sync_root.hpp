#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "plugins/rclone/rclone_records.hpp"
#include "support/json/uuid.hpp"
#include "support/result.hpp"

// A sync root pairs the local folder of one context with its folder in the user's remote library.
// Its private state (identity record, filter rules and their change journal, bisync's work
// directory) lives apart from the synchronised folder. Everything here is synchronous file-system
// work done by the cycle of that root, on its thread.
namespace merivane::rclone::sync {

struct SyncRootSite {
    std::string library_name; // validated and trimmed
    std::string remote_root;  // "merivane/v1/contexts/<context>"
    wire::Uuid owner_user_id;
    wire::Uuid library_id;
    wire::Uuid context_id;
};

enum class SyncRootPhase { NeedsBootstrap, Ready, FilterTransitionPending };

// An opened root, owned by one cycle.
struct SyncRoot {
    std::filesystem::path local_path;
    std::string remote_root;
    std::filesystem::path state_dir;
    std::filesystem::path filters_path;
    std::filesystem::path bisync_work_path;
    std::filesystem::path pending_filters_path;
    std::filesystem::path root_record_path;
    PersistedSyncRoot expected;
    SyncRootPhase phase = SyncRootPhase::NeedsBootstrap;
};

inline constexpr std::string_view kRemoteContextsPrefix = "merivane/v1/contexts/";

// "context:<context id>".
std::string sync_root_key(const wire::Uuid& context_id);

Result<SyncRootSite> resolve_sync_root_site(std::string_view user_id, const wire::Uuid& library_id,
                                            std::string_view library_name, std::string_view context_id);
// Creates what is missing of the root's state and reads its phase from disk.
Result<SyncRoot> open_sync_root(const std::filesystem::path& local_data_dir, const SyncRootSite& site);

// Whether a stored "root.json" carried "filterRevision"; fails when it is not the expected record.
Result<bool> check_persisted_sync_root(std::string_view bytes, const PersistedSyncRoot& expected);
// Writes "root.json" once; an existing file must hold the expected record.
Result<> publish_sync_root_state(const SyncRoot& root);

Result<> begin_filter_transition(SyncRoot& root, std::string_view rules);
Result<> commit_filter_transition(SyncRoot& root);

// The seven filter rules, each line ended by a line feed.
std::string_view sync_filter_rules();

// The path as UTF-8 text; fails with "rclone sync path is not valid UTF-8".
Result<std::string> sync_path_utf8(const std::filesystem::path& path);

} // namespace merivane::rclone::sync
