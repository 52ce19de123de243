#include "plugins/rclone/sync/root/bisync_request.hpp"

#include <algorithm>
#include <vector>

#include "plugins/rclone/sync/root/access_marker.hpp"
#include "support/random.hpp"

namespace merivane::rclone::sync {

namespace {

const char* preference_text(ResyncPreference preference) {
    return preference == ResyncPreference::Path1 ? "path1" : "path2";
}

std::string quote_backup_option(const std::string& value) {
    std::string out = "'";
    for (char c : value) {
        if (c == '\'') out += '\'';
        out += c;
    }
    out += '\'';
    return out;
}

const wire::JsonValue* backup_member(const wire::JsonValue& config, const char* key) {
    if (!config.is_object()) return nullptr;
    auto it = config.find(key);
    return it == config.end() ? nullptr : &*it;
}

} // namespace

Result<BackupTargets> bisync_backup_targets(const SyncRoot& root, const wire::JsonValue& backup_config) {
    return bisync_backup_targets(root, backup_config, random::uuid_v4());
}

Result<BackupTargets> bisync_backup_targets(const SyncRoot& root, const wire::JsonValue& backup_config, std::string_view uuid) {
    if (!root.bisync_work_path.has_parent_path()) return fail("invalid rclone workdir");
    BackupTargets targets;
    targets.backup_dir1 = root.bisync_work_path.parent_path() / "backups" / std::string(uuid);

    const wire::JsonValue* backup_root = backup_member(backup_config, "_root");
    if (!backup_root || !backup_root->is_string()) return fail("invalid rclone backup root");
    const wire::JsonValue* type = backup_member(backup_config, "type");
    if (!type || !type->is_string()) return fail("invalid rclone backup backend");
    if (!backup_config.is_object()) return fail("invalid rclone backup config");

    std::vector<std::string> keys;
    for (auto it = backup_config.begin(); it != backup_config.end(); ++it)
        if (it.key() != "type" && it.key() != "_root") keys.push_back(it.key());
    std::sort(keys.begin(), keys.end());

    std::string text = ":" + type->get<std::string>();
    for (const auto& key : keys) {
        const wire::JsonValue& value = *backup_member(backup_config, key.c_str());
        if (!value.is_string()) return fail("invalid rclone backup option");
        text += "," + key + "=" + quote_backup_option(value.get<std::string>());
    }
    text += ":" + backup_root->get<std::string>() + "/" + std::string(uuid);
    targets.backup_dir2 = std::move(text);
    return targets;
}

Result<wire::JsonValue> bisync_params(const BisyncRequest& request) {
    wire::JsonValue params = wire::JsonValue::object();
    params["path1"] = TRY(sync_path_utf8(request.path1));
    params["path2"] = request.path2;
    params["compare"] = "size";
    params["workdir"] = TRY(sync_path_utf8(request.workdir));
    params["filtersFile"] = TRY(sync_path_utf8(request.filters_file));
    params["checkAccess"] = true;
    params["checkFilename"] = std::string(kAccessMarkerName);
    params["checkSync"] = "true";
    params["maxDelete"] = 100;
    params["force"] = false;
    params["resilient"] = true;
    params["recover"] = true;
    params["maxLock"] = "2m";
    params["conflictResolve"] = "none";
    params["conflictLoser"] = "num";
    params["createEmptySrcDirs"] = true;
    params["_config"] = wire::JsonValue{{"Retries", 3}, {"RetriesInterval", "5s"}, {"LowLevelRetries", 10}};
    params["_async"] = true;

    if (const auto* dry = std::get_if<DryRunResync>(&request.mode)) {
        params["resync"] = true;
        params["resyncMode"] = preference_text(dry->preference);
        params["dryRun"] = true;
    } else if (const auto* resync = std::get_if<Resync>(&request.mode)) {
        params["resync"] = true;
        params["resyncMode"] = preference_text(resync->preference);
        params["dryRun"] = false;
    } else if (const auto* backup = std::get_if<BackupResync>(&request.mode)) {
        params["resync"] = true;
        params["resyncMode"] = "path1";
        params["backupDir1"] = TRY(sync_path_utf8(backup->backup_dir1));
        params["backupDir2"] = backup->backup_dir2;
    }
    return params;
}

} // namespace merivane::rclone::sync
