#include "plugins/files/get_icon_for_file/icon_cache/cache.hpp"

#include <filesystem>

#include "plugins/files/get_icon_for_file/icon_cache/manifest.hpp"
#include "plugins/files/get_icon_for_file/icon_files.hpp"
#include "support/files/path_components.hpp"
#include "support/log.hpp"

namespace merivane::files {
namespace {

constexpr std::uint64_t kMemoryFreshMs = 30'000;
constexpr std::uint64_t kFailureMemoryMs = 86'400'000;

std::uint64_t age(std::uint64_t now, std::uint64_t then) { return now > then ? now - then : 0; }

bool same_fingerprint(const SourceFingerprint& a, const SourceFingerprint& b) {
    return a.modified_ms == b.modified_ms && a.size == b.size;
}

} // namespace

IconCache::IconCache(Options options) : options_(std::move(options)) {
    if (!options_.shell) options_.shell = std::make_shared<const platform::shell::ShellIcons>();
    if (!options_.generate)
        options_.generate = [shell = options_.shell](const std::string& folder, const std::string& key, const std::string& path) {
            return generate_icons_for_app(*shell, folder, key, path);
        };
}

Result<> IconCache::ensure_manifest_loaded() {
    {
        std::lock_guard lock(state_mutex_);
        if (loaded_) return {};
    }
    log::debug("[ensure_manifest_loaded] start");
    auto folder = options_.icon_folder();
    if (!folder) return fail(folder.error());
    auto manifest = load_manifest(join_path(*folder, "manifest.json"));
    std::lock_guard lock(state_mutex_);
    if (!loaded_) {
        manifest_ = std::move(manifest);
        memory_.clear();
        loaded_ = true;
    }
    log::debug("[ensure_manifest_loaded] finished");
    return {};
}

std::optional<Result<IconList>> IconCache::lookup(const std::string& folder,
                                                                       const std::string& path,
                                                                       const std::string& key) {
    auto now = now_ms();
    std::optional<SourceFingerprint> noted;
    {
        std::lock_guard lock(state_mutex_);
        if (auto it = memory_.find(key); it != memory_.end()) {
            if (age(now, it->second.checked_at_ms) < kMemoryFreshMs) {
                log::debug("[icon_cache_memory_hit] app_key={}", key);
                return it->second.icons;
            }
            noted = it->second.fingerprint;
        }
    }
    if (noted) {
        auto current = source_fingerprint(path);
        std::lock_guard lock(state_mutex_);
        auto it = memory_.find(key);
        if (it != memory_.end() && same_fingerprint(it->second.fingerprint, *noted)) {
            if (!current || !fingerprint_matches(*noted, *current)) {
                memory_.erase(it);
            } else {
                it->second.checked_at_ms = now;
                log::debug("[icon_cache_memory_hit] app_key={}", key);
                return it->second.icons;
            }
        }
    }
    types::IconManifestEntry entry;
    {
        std::lock_guard lock(state_mutex_);
        auto it = manifest_.entries.find(key);
        if (it == manifest_.entries.end()) {
            log::debug("[icon_cache_miss] no manifest entry, app_key={}", key);
            return std::nullopt;
        }
        entry = it->second;
    }
    if (auto icons = manifest_validate(entry, key, folder, path)) {
        log::debug("[manifest_hit] app_key={}", key);
        std::lock_guard lock(state_mutex_);
        memory_[key] = MemoryEntry{fingerprint_of(entry), *icons, now};
        return *icons;
    }
    if (entry.status == types::IconEntryStatus::Failed && entry.last_error) {
        auto current = source_fingerprint(path);
        bool unchanged = current ? fingerprint_matches(fingerprint_of(entry), *current)
                                 : !entry.source_modified_ms && !entry.source_size;
        if (unchanged && age(now, entry.last_error->attempted_at_ms) < kFailureMemoryMs)
            return fail(types::Error{entry.last_error->code, entry.last_error->message});
    }
    return std::nullopt;
}

std::shared_ptr<std::mutex> IconCache::generation_lock(const std::string& key) {
    std::lock_guard lock(locks_mutex_);
    if (auto it = locks_.find(key); it != locks_.end())
        if (auto held = it->second.lock()) return held;
    std::erase_if(locks_, [](const auto& item) { return item.second.expired(); });
    auto fresh = std::make_shared<std::mutex>();
    locks_[key] = fresh;
    return fresh;
}

Result<> IconCache::commit(const std::string& key, types::IconManifestEntry entry) {
    auto folder = options_.icon_folder();
    if (!folder) return fail(folder.error());
    std::lock_guard write(write_mutex_);
    std::string bytes;
    {
        std::lock_guard lock(state_mutex_);
        if (entry.status == types::IconEntryStatus::Failed)
            memory_.erase(key);
        else
            memory_[key] = MemoryEntry{fingerprint_of(entry), entry.icons, now_ms()};
        manifest_.entries[key] = std::move(entry);
        auto serialized = serialize_manifest(manifest_);
        if (!serialized) return fail(serialized.error());
        bytes = std::move(*serialized);
    }
    if (auto written = write_manifest_file(join_path(*folder, "manifest.json"), bytes); !written) return written;
    if (!std::exchange(swept_, true)) sweep_icon_folder(*folder);
    return {};
}

Result<IconList> IconCache::get_icon_for_app(const std::string& path) {
    if (auto loaded = ensure_manifest_loaded(); !loaded) return fail(loaded.error());
    auto folder = options_.icon_folder();
    if (!folder) return fail(folder.error());
    auto key = app_key(path);
    if (auto hit = lookup(*folder, path, key)) return std::move(*hit);

    auto key_lock = generation_lock(key);
    log::debug("[icon_generation_wait_in_flight] app_key={}", key);
    std::lock_guard generating(*key_lock);
    if (auto hit = lookup(*folder, path, key)) return std::move(*hit);
    if (!source_fingerprint(path)) return fail(types::Error{503, "Invalid application path: " + path});

    log::debug("[icon_generation_generate] app_key={}", key);
    auto icons = options_.generate(*folder, key, path);
    if (!icons) {
        log::debug("[icon_generation_generate] failed, app_key={}: {}", key, icons.error());
        if (auto c = commit(key, make_failed_entry(path, types::record_of(icons.error()))); !c)
            log::warn("[manifest_commit] failed entry commit failed: {}", c.error());
        return fail(icons.error());
    }
    if (auto c = commit(key, make_ready_entry(path, *icons)); !c)
        log::warn("[manifest_commit] ready commit failed: {}", c.error());
    // Older sizes of this key's icon are stale now.
    std::error_code ec;
    for (std::filesystem::directory_iterator it(*folder, ec), end; !ec && it != end; it.increment(ec)) {
        auto name = it->path().filename().string();
        if (!name.starts_with(key + "_") || !name.ends_with(".png")) continue;
        bool current = false;
        for (const auto& icon : *icons) current = current || file_name_of(icon.path) == name;
        std::error_code ignored;
        if (!current) std::filesystem::remove(it->path(), ignored);
    }
    return icons;
}

Result<IconList> IconCache::get_icon_for_file(const std::string& path) {
    auto app = get_app_for_path(*options_.shell, path);
    if (!app) return fail(app.error());
    return get_icon_for_app(*app);
}

std::size_t IconCache::warm(const std::vector<std::string>& app_paths) {
    log::debug("[warm_icon_cache] start");
    if (auto loaded = ensure_manifest_loaded(); !loaded) {
        log::warn("[warm_icon_cache] manifest load failed: {}", loaded.error());
        return 0;
    }
    auto folder = options_.icon_folder();
    if (!folder) {
        log::warn("[warm_icon_cache] icon dir failed: {}", folder.error());
        return 0;
    }
    std::size_t warmed = 0;
    for (const auto& path : app_paths) {
        auto key = app_key(path);
        types::IconManifestEntry entry;
        {
            std::lock_guard lock(state_mutex_);
            auto it = manifest_.entries.find(key);
            if (it == manifest_.entries.end()) continue;
            entry = it->second;
        }
        if (auto icons = manifest_validate(entry, key, *folder, path)) {
            std::lock_guard lock(state_mutex_);
            memory_[key] = MemoryEntry{fingerprint_of(entry), *icons, now_ms()};
            ++warmed;
        }
    }
    log::debug("[warm_icon_cache] finished, warmed={}", warmed);
    return warmed;
}

} // namespace merivane::files
