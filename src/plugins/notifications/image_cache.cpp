/*
 * Turns a cache key into a file path and puts image bytes there so that the final name never shows
 * a half-written file. A caller gets the path from path_for, which creates nothing on disk, and
 * hands it to store, which writes a temporary sibling, renames it over the target and counts the
 * store in the hub's ImagePruning. That count now and then sends prune to the runtime's blocking
 * pool, where it may run beside later stores in the same folder.
 */
#include "plugins/notifications/image_cache.hpp"

#include <fcntl.h>
#include <openssl/sha.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "framework/runtime.hpp"
#include "plugins/notifications/hub.hpp"
#include "support/log.hpp"
#include "support/base64.hpp"

namespace merivane::notifications::image_cache {
namespace fs = std::filesystem;

namespace {

// Process-wide: temporary names are unique by the pid and this count alone, so two applications
// of one process writing into one folder must not count apart.
std::atomic<std::uint64_t> g_temp_counter{0};

// The 32 digest bytes become 43 characters. The Url alphabet has no '/', which would split the
// name into folders, and equal key bytes give the same name, so a repeated store replaces its
// file.
std::string cache_digest_name(std::string_view bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    return base64::encode(std::span<const std::uint8_t>(digest, sizeof digest), base64::Alphabet::Url,
                          base64::Padding::Unpadded);
}

// The file is open to its owner only, and O_NOFOLLOW makes a symbolic link at that name an error.
// Empty input leaves an empty file and succeeds. On failure a partial file may remain, which store
// unlinks.
bool cache_write_file(const fs::path& path, std::string_view bytes, std::string& error) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        auto n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = std::strerror(errno);
            ::close(fd);
            return false;
        }
        // A write may take fewer bytes than offered: if 4096 of 10000 are taken, the next pass
        // offers the 5904 from offset 4096.
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return true;
}

} // namespace

std::optional<fs::path> path_for(const framework::AppHandle& app, const ImageCacheKey& key) {
    auto hub = app.state<NotificationHub>();
    if (!hub) {
        log::debug("[path_for] failed to resolve local data dir: {}", "no local data folder");
        return std::nullopt;
    }
    auto folder = hub->environment().local_data_folder();
    if (!folder) {
        log::debug("[path_for] failed to resolve local data dir: {}", folder.error());
        return std::nullopt;
    }
    return *folder / "notifications" / std::string(key.name_space) /
           (cache_digest_name(key.key_bytes) + "." + std::string(key.extension));
}

bool store(const framework::AppHandle& app, const fs::path& path, std::string_view bytes) {
    if (!path.has_parent_path()) return false;
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) {
        log::warn("[store] Failed to create image cache dir: {}", ec.message());
        return false;
    }
    auto temp = path;
    // The suffix follows the image's own extension, so a.png becomes a.png.812-5.tmp, which prune
    // recognizes by its last extension. Staying in the target's folder lets the rename replace the
    // target in one step.
    temp += "." + std::to_string(::getpid()) + "-" + std::to_string(g_temp_counter.fetch_add(1)) + ".tmp";
    std::string error;
    if (!cache_write_file(temp, bytes, error)) {
        log::warn("[store] Failed to write image: {}", error);
        ::unlink(temp.c_str());
        return false;
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        log::warn("[store] Failed to publish image: {}", std::strerror(errno));
        ::unlink(temp.c_str());
        return false;
    }
    auto hub = app.state<NotificationHub>();
    // The image is already in place here, so a missing hub only means no prune.
    if (!hub) return true;
    auto pruning = hub->image_pruning;
    // Counts 0, 32 and 64 reach the exchange, so the first store already prunes. The count is
    // tested first because the exchange sets the flag; a turn that finds a prune running is
    // skipped until 32 stores later.
    if (pruning->stores.fetch_add(1) % 32 == 0 && !pruning->running.exchange(true))
        app.runtime().spawn_blocking([pruning, folder = path.parent_path()] {
            prune(folder);
            pruning->running = false;
        });
    return true;
}

void prune(const fs::path& folder) {
    struct Image {
        fs::path path;
        fs::file_time_type modified;
    };
    std::vector<Image> images;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) {
        log::warn("[prune] Failed to read image cache dir; skipping cleanup");
        return;
    }
    auto now = fs::file_time_type::clock::now();
    for (const auto& entry : it) {
        std::error_code e;
        // is_regular_file follows symbolic links, hence the second test.
        if (!entry.is_regular_file(e) || entry.is_symlink(e)) continue;
        auto modified = entry.last_write_time(e);
        if (e) continue;
        if (entry.path().extension() == ".tmp") {
            // A younger temporary file may belong to a store that has not renamed it yet.
            if (now - modified > std::chrono::seconds(60)) {
                std::error_code r;
                fs::remove(entry.path(), r);
                if (r) log::warn("[remove_orphaned_temp] Failed to remove orphaned temp file: {}", r.message());
            }
            continue;
        }
        images.push_back({entry.path(), modified});
    }
    if (images.size() > kImagesKept) {
        std::sort(images.begin(), images.end(), [](const Image& a, const Image& b) { return a.modified < b.modified; });
        // With 300 images the first 44 in order of modification go; a failed removal is logged and
        // the rest continue.
        for (std::size_t i = 0; i < images.size() - kImagesKept; ++i) {
            std::error_code r;
            fs::remove(images[i].path, r);
            if (r) log::warn("[remove_excess] Failed to remove stale image: {}", r.message());
        }
    }
}

} // namespace merivane::notifications::image_cache
