#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/shell/icons.hpp"
#include "plugins/files/get_icon_for_file/icon_cache/keys.hpp"
#include "types/error.hpp"
#include "types/files/icon_cache_records.hpp"

namespace merivane::files {

using IconList = std::vector<types::Icon>;

// The application icon cache: memory, then the manifest, then generation. Generations of one
// application are de-duplicated by a per-key lock; a failure is remembered for a day while the
// file is unchanged; every result is written back to the manifest, and the first write sweeps
// the folder (sweep_icon_folder). Thread-safe.
class IconCache {
public:
    struct Options {
        // The icon folder ("app_icons" in the local data folder), or the 500 error.
        std::function<Result<std::string>()> icon_folder;
        // The generator; generate_icons_for_app over `shell` when empty.
        std::function<Result<IconList>(const std::string& folder, const std::string& key,
                                                            const std::string& path)>
            generate;
        // The shell's icons and associations; one that knows none when empty.
        std::shared_ptr<const platform::shell::ShellIcons> shell;
    };
    explicit IconCache(Options options);

    Result<IconList> get_icon_for_app(const std::string& path);
    // The icon of the program that opens the file.
    Result<IconList> get_icon_for_file(const std::string& path);
    // Loads the manifest entries of these applications into memory; never generates. Returns the count.
    std::size_t warm(const std::vector<std::string>& app_paths);

private:
    struct MemoryEntry {
        SourceFingerprint fingerprint;
        IconList icons;
        std::uint64_t checked_at_ms = 0;
    };
    Result<> ensure_manifest_loaded();
    std::optional<Result<IconList>> lookup(const std::string& folder, const std::string& path,
                                                                const std::string& key);
    std::shared_ptr<std::mutex> generation_lock(const std::string& key);
    Result<> commit(const std::string& key, types::IconManifestEntry entry);

    Options options_;
    std::mutex state_mutex_;
    types::IconManifest manifest_;
    std::map<std::string, MemoryEntry> memory_;
    bool loaded_ = false;
    std::mutex write_mutex_;
    bool swept_ = false; // the folder was swept after the first write; guarded by write_mutex_
    std::mutex locks_mutex_;
    std::map<std::string, std::weak_ptr<std::mutex>> locks_;
};

} // namespace merivane::files
