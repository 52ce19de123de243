#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "commands/ports/port_members.hpp"
#include "platform/engine/engine.hpp"
#include "support/result.hpp"
#include "types/browser/browser_events.hpp"

// The favicon cache: a page's icon URLs tried in order, each served from "favicons/<sha256 of the
// URL>.png" while that file is at most seven days old, else downloaded through the engine (at
// most 128 px) and written as an 8-bit RGBA PNG; the pages hear where the file is. Failed
// candidates are skipped for the rest of the run.
namespace merivane::browser::favicon {

struct FaviconTarget {
    enum class Kind { Tab, Popup };
    Kind kind = Kind::Tab;
    std::string id;
};

// What the cache needs from outside, every member set (the program's form is the install's).
struct FaviconHost {
    static constexpr std::string_view host_name = "FaviconHost";
    std::function<Result<std::filesystem::path>()> favicons_path;
    // Runs a detached task on the asynchronous runtime.
    std::function<void(std::function<void()>)> spawn;
    std::function<void(const types::events::EventFaviconData&)> emit_favicon;
    std::function<void(const types::events::EventPopupHeaderData&)> emit_popup_header;
};
MERIVANE_PORT_MEMBERS(FaviconHost, favicons_path, spawn, emit_favicon, emit_popup_header)

// The favicon state of one application: its host, the candidates that failed this run and the
// numbers of temporary files. Shared: downloads in flight hold it. Any thread.
class Favicons {
public:
    // A host with a member unset is a panic naming it.
    explicit Favicons(FaviconHost host)
        : host_(std::make_shared<const FaviconHost>(commands::whole_host(std::move(host)))) {}
    std::shared_ptr<const FaviconHost> host() const { return host_; }
    bool failed(const std::string& url) const;
    void mark_failed(std::string url);
    // A number no earlier call of this object answered.
    std::uint64_t next_part() { return parts_.fetch_add(1); }

private:
    const std::shared_ptr<const FaviconHost> host_;
    mutable std::mutex mutex_;
    std::set<std::string> failed_;
    std::atomic<std::uint64_t> parts_{0};
};

inline constexpr std::chrono::seconds kFaviconFreshFor{604800};

// Lowercase hexadecimal SHA-256 of the bytes.
std::string sha256_hex(std::string_view bytes);
std::filesystem::path favicon_cache_path(const std::filesystem::path& folder, std::string_view url);
// Fresh while the modification time is at most seven days before `now` (or after it).
bool favicon_is_fresh(std::filesystem::file_time_type modified, std::filesystem::file_time_type now);

// Main thread (the browser's host checks it): the page's icon URLs in the engine's order.
void download_next(const std::shared_ptr<Favicons>& favicons, platform::engine::Ref<platform::engine::Browser> browser,
                   FaviconTarget target, std::vector<std::string> candidates);
// Writes the image through a temporary sibling, then renames it over `path`.
Result<> encode_favicon_png(Favicons& favicons, const std::filesystem::path& path, std::int32_t width, std::int32_t height,
                            std::string_view rgba);
void favicon_publish(const Favicons& favicons, const FaviconTarget& target, const std::filesystem::path& path);
// Whether the URL failed this run.
bool favicon_failed(const Favicons& favicons, const std::string& url);

} // namespace merivane::browser::favicon
