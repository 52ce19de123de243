/*
 * Finds an icon file for a page and announces its path to a tab or a popup header. download_next
 * walks the candidate URLs and publishes the first one found on disk; on a miss it starts a
 * download whose callback either passes the decoded image to a spawned task that stores and
 * publishes it, or records the failure and calls download_next with the remaining candidates. The
 * shared Favicons object travels through these callbacks and keeps the failed set, guarded by a
 * mutex, alive.
 */
#include "plugins/browser/favicon/favicon.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>
#include "support/log.hpp"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fmt/format.h>
#include <mutex>
#include <set>

#include "platform/shell/png_file.hpp"

namespace merivane::browser::favicon {

namespace engine = platform::engine;
namespace fs = std::filesystem;

namespace {

void favicon_download(const std::shared_ptr<Favicons>& favicons, engine::Ref<engine::Browser> browser,
                      FaviconTarget target, std::string url, fs::path path, std::vector<std::string> rest);

// Publishes only after the file is complete, so the pages aren't sent to a path that couldn't be
// written. A write error doesn't put the URL in the failed set, so a later call may download it
// again.
void store_favicon(Favicons& favicons, const FaviconTarget& target, const fs::path& path,
                   const engine::DecodedImage& image) {
    if (auto written = encode_favicon_png(favicons, path, image.width, image.height, image.rgba); !written) {
        log::warn("on_download_image_finished: write {} failed: {}", path.string(), written.error().render());
        return;
    }
    favicon_publish(favicons, target, path);
}

// `browser` must not be null. `rest` holds the candidates to try if this one brings no image; when
// it is empty, a failure ends the search.
void favicon_download(const std::shared_ptr<Favicons>& favicons, engine::Ref<engine::Browser> browser,
                      FaviconTarget target, std::string url, fs::path path, std::vector<std::string> rest) {
    auto host = browser->host();
    // The search stops here: the URL isn't marked as failed and `rest` isn't tried.
    if (!host) {
        log::debug("download: browser host is None for '{}'", url);
        return;
    }
    host->download_image(
        url, true, 128, false,
        [favicons, browser, target = std::move(target), path = std::move(path), rest = std::move(rest)](
            std::string image_url, int http_status, std::optional<engine::DecodedImage> image) mutable {
            // An image without pixels or with a zero side counts as a failure, just like no image.
            if (image && image->width > 0 && image->height > 0 && !image->rgba.empty()) {
                // Encoding and writing the file run in a spawned task, not in the engine's
                // callback. The task holds its own target, path and pixels, since the callback's
                // captures may be gone by then.
                favicons->host()->spawn([favicons, target, path, image = std::move(*image)] {
                    store_favicon(*favicons, target, path, image);
                });
                return;
            }
            log::debug("on_download_image_finished: no image for '{}' (http {}), candidates left: {}", image_url,
                       http_status, rest.size());
            // Marked before going on, so that the same URL further down the list isn't downloaded
            // again.
            favicons->mark_failed(std::move(image_url));
            download_next(favicons, std::move(browser), std::move(target), std::move(rest));
        });
}

} // namespace

bool Favicons::failed(const std::string& url) const {
    std::lock_guard lock(mutex_);
    return failed_.contains(url);
}

// Marking a URL twice has no further effect, and nothing here takes one out again.
void Favicons::mark_failed(std::string url) {
    std::lock_guard lock(mutex_);
    failed_.insert(std::move(url));
}

std::string sha256_hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    std::string out;
    out.reserve(length * 2);
    // Two digits per byte with a leading zero, 10 as "0a", so the 32-byte digest always gives 64
    // characters.
    for (unsigned int i = 0; i < length; ++i) out += fmt::format("{:02x}", digest[i]);
    return out;
}

// Hashing gives a name of fixed length without slashes, whatever the URL holds. URLs that differ
// only in their query get separate files.
fs::path favicon_cache_path(const fs::path& folder, std::string_view url) {
    return folder / (sha256_hex(url) + ".png");
}

bool favicon_is_fresh(fs::file_time_type modified, fs::file_time_type now) {
    // A time in the future counts as fresh. The limit is inclusive: a file exactly 604800 seconds
    // old is fresh, one second more makes it stale.
    return modified >= now || now - modified <= kFaviconFreshFor;
}

bool favicon_failed(const Favicons& favicons, const std::string& url) { return favicons.failed(url); }

void download_next(const std::shared_ptr<Favicons>& favicons, engine::Ref<engine::Browser> browser, FaviconTarget target,
                   std::vector<std::string> candidates) {
    auto host = favicons->host();
    auto folder = host->favicons_path();
    if (!folder) {
        log::error("download_next: {}", folder.error().render());
        return;
    }
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const auto& url = candidates[i];
        auto path = favicon_cache_path(*folder, url);
        std::error_code ec;
        // Doubles as the test for existence: an error of any kind is taken as a cache miss.
        const auto modified = fs::last_write_time(path, ec);
        if (!ec) {
            // Even a stale file is announced at once, so the page has an icon while the refresh
            // runs; a successful refresh announces the same path again. This must precede the
            // download, which moves `target` and `path` away.
            favicon_publish(*favicons, target, path);
            // The refresh gets no further candidates, so if it fails the old icon stays in place.
            if (!favicon_is_fresh(modified, fs::file_time_type::clock::now()))
                favicon_download(favicons, std::move(browser), std::move(target), url, std::move(path), {});
            return;
        }
        log::debug("download_next: cache miss for '{}'", url);
        // Asked only after the cache, so a URL whose refresh failed still has its stored file
        // served.
        if (favicons->failed(url)) {
            log::debug("download_next: '{}' is in the failed set, trying next candidate", url);
            continue;
        }
        // Only the candidates after this one: with three URLs and i = 0, two are left.
        std::vector<std::string> rest(candidates.begin() + static_cast<std::ptrdiff_t>(i) + 1, candidates.end());
        favicon_download(favicons, std::move(browser), std::move(target), url, std::move(path), std::move(rest));
        return;
    }
    log::debug("download_next: no candidates left");
}

Result<> encode_favicon_png(Favicons& favicons, const fs::path& path, std::int32_t width, std::int32_t height, std::string_view rgba) {
    std::size_t needed = 0;
    // Negative sides are ruled out before the casts, which would turn them into huge sizes. A
    // 16x16 image needs 16 * 16 * 4 = 1024 bytes; surplus bytes are ignored, fewer are an error.
    if (width < 0 || height < 0 ||
        __builtin_mul_overflow(static_cast<std::size_t>(width), static_cast<std::size_t>(height), &needed) ||
        __builtin_mul_overflow(needed, std::size_t{4}, &needed) || needed > rgba.size())
        return fail(fmt::format("{} bytes is not {}x{} rgba", rgba.size(), width, height));
    platform::shell::RgbaImage image{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height),
                                     std::vector<std::uint8_t>(rgba.begin(), rgba.begin() + static_cast<std::ptrdiff_t>(needed))};
    auto temp = path;
    // The number keeps two writers of the same icon off each other's temporary file: "ab.png" is
    // written as "ab.part0", then "ab.part1". Staying in the same folder lets the rename replace
    // the target in one step.
    temp.replace_extension(fmt::format("part{}", favicons.next_part()));
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return fail(fmt::format("cannot create {}: {}", temp.string(), std::strerror(errno)));
    auto written = platform::shell::write_png(fd, image);
    // The descriptor is closed even after a failed write, but a close error is reported only if
    // the write had succeeded, so the first error survives. Either failure prevents the rename,
    // leaving an existing icon untouched.
    if (::close(fd) != 0 && written) written = fail(fmt::format("cannot write {}: {}", temp.string(), std::strerror(errno)));
    if (written && ::rename(temp.c_str(), path.c_str()) != 0)
        written = fail(fmt::format("cannot rename {}: {}", temp.string(), std::strerror(errno)));
    if (!written) ::unlink(temp.c_str());
    return written;
}

// `target.id` is the tab's own id for a tab, but the parent's id for a popup, whose header event
// also says it is active.
void favicon_publish(const Favicons& favicons, const FaviconTarget& target, const fs::path& path) {
    auto host = favicons.host();
    auto text = path.string();
    if (target.kind == FaviconTarget::Kind::Tab) {
        host->emit_favicon({.id = target.id, .favicon_path = std::move(text)});
    } else {
        host->emit_popup_header({.parent_id = target.id, .active = true, .favicon_path = std::move(text)});
    }
}

} // namespace merivane::browser::favicon
