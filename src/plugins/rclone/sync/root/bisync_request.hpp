#pragma once

#include <filesystem>
#include <string>
#include <variant>

#include "plugins/rclone/sync/root/bootstrap_listing.hpp"
#include "plugins/rclone/sync/root/sync_root.hpp"
#include "support/json/value_type.hpp"
#include "support/result.hpp"

// The parameters of one "sync/bisync" call and the backup targets of the resync that applies a
// change of the filter rules. Pure apart from the random backup id.
namespace merivane::rclone::sync {

struct DryRunResync {
    ResyncPreference preference;
};
struct Resync {
    ResyncPreference preference;
};
struct NormalBisync {};
struct BackupResync {
    std::filesystem::path backup_dir1;
    std::string backup_dir2; // rclone's on-the-fly remote text
};
using BisyncMode = std::variant<DryRunResync, Resync, NormalBisync, BackupResync>;

struct BisyncRequest {
    std::filesystem::path path1; // the local folder
    wire::JsonValue path2;                  // the remote root's configuration map
    std::filesystem::path workdir;
    std::filesystem::path filters_file;
    BisyncMode mode;
};

struct BackupTargets {
    std::filesystem::path backup_dir1;
    std::string backup_dir2;
};

inline constexpr std::string_view kRemoteBackupsPrefix = "merivane/v1/sync-backups/";

// Both targets end in one fresh random UUID. `backup_config` is the remote map whose "_root" is
// the context's backup folder. The map holds the access token: the text built from it goes only
// into the request body, never into a log.
Result<BackupTargets> bisync_backup_targets(const SyncRoot& root, const wire::JsonValue& backup_config);
Result<BackupTargets> bisync_backup_targets(const SyncRoot& root, const wire::JsonValue& backup_config, std::string_view uuid);

Result<wire::JsonValue> bisync_params(const BisyncRequest& request);

} // namespace merivane::rclone::sync
