#pragma once

#include <optional>
#include <string>
#include <vector>

#include "plugins/files/get_icon_for_file/icon_cache/keys.hpp"
#include "types/error.hpp"
#include "types/files/icon_cache_records.hpp"

namespace merivane::files {

// A missing, unreadable, damaged or foreign-version manifest reads as an empty one (logged).
types::IconManifest load_manifest(const std::string& file);
Result<std::string> serialize_manifest(const types::IconManifest& manifest);
// Writes through "manifest.json.tmp_{pid}_{counter}", flushed and renamed over the target; no
// temporary file is left on failure.
Result<> write_manifest_file(const std::string& target, const std::string& bytes);
// Removes malformed icon files and other processes' temporary icon files from the folder.
void sweep_icon_folder(const std::string& folder);

// Zero-sized icons dropped; sorted by width, height, path; one per size.
std::vector<types::Icon> normalize_icon_list(std::vector<types::Icon> icons);
// The icons the entry still stands for (paths recomputed in `folder`), or none.
std::optional<std::vector<types::Icon>> manifest_validate(const types::IconManifestEntry& entry, const std::string& key,
                                                          const std::string& folder, const std::string& path);
types::IconManifestEntry make_ready_entry(const std::string& path, std::vector<types::Icon> icons);
types::IconManifestEntry make_failed_entry(const std::string& path, const types::Error& error);
SourceFingerprint fingerprint_of(const types::IconManifestEntry& entry);

} // namespace merivane::files
