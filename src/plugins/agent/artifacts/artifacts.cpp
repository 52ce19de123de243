/*
 * Manages the agent's folder on disk, from naming a request's directory to writing articles into
 * it and removing it. Names are random UUIDs under the "agent" folder, and choosing one creates
 * nothing: the directory appears when an article is saved. SessionDir ties that directory to its
 * holders' lifetime, while sweep clears the whole folder, including directories still in use, so
 * it must run before any request.
 */
#include "plugins/agent/artifacts/artifacts.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

#include <fmt/format.h>
#include "support/log.hpp"

#include "support/markup.hpp"
#include "support/random.hpp"

namespace merivane::agent {

namespace fs = std::filesystem;

namespace {

// Used as a format string: the first pair of braces takes the title, the second the body, and a
// literal brace added here must be doubled. The policy lets the page use inline styles and load
// nothing else.
constexpr std::string_view kArticleTemplate =
    "<!doctype html>\n"
    "<html>\n"
    "<head>\n"
    "<meta charset=\"utf-8\">\n"
    "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'\">\n"
    "<title>{}</title>\n"
    "</head>\n"
    "<body>\n"
    "{}\n"
    "</body>\n"
    "</html>\n";

types::Error article_not_saved() { return {504, "The page could not be saved to attach to the request"}; }

} // namespace

std::optional<fs::path> artifacts_dir(const LocalDataFolder& local_data) {
    // An empty resolver becomes an ordinary failure here, since calling an empty std::function
    // would throw.
    auto folder = local_data ? local_data() : Result<fs::path>(fail(Error("no local data folder resolver")));
    if (!folder) {
        log::warn("[artifacts_dir] cannot resolve the app local data dir: {}", folder.error().render());
        return std::nullopt;
    }
    return *folder / "agent";
}

std::optional<fs::path> new_session_dir(const LocalDataFolder& local_data) {
    auto dir = artifacts_dir(local_data);
    if (!dir) return std::nullopt;
    return *dir / random::uuid_v4();
}

void remove_session_dir(const fs::path& dir) {
    std::error_code ec;
    // The status is that of the entry itself, so a link whose target is gone still counts as
    // existing and is removed as a link.
    if (!fs::exists(fs::symlink_status(dir, ec))) {
        log::warn("[remove_session_dir] session directory {} not found", dir.string());
        return;
    }
    fs::remove_all(dir, ec);
    if (ec) {
        log::warn("[remove_session_dir] failed to remove {}: {}", dir.string(), ec.message());
        return;
    }
    log::info("[remove_session_dir] session directory {} removed successfully", dir.string());
}

void sweep(const LocalDataFolder& local_data) {
    auto dir = artifacts_dir(local_data);
    if (!dir) return;
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(*dir, ec))) return;
    fs::remove_all(*dir, ec);
    if (ec) log::warn("[sweep] failed to sweep {}: {}", dir->string(), ec.message());
}

SessionDir::SessionDir(std::optional<fs::path> path) : path_(std::move(path)) {
    // Uses up the once flag, so that path() keeps the given value, even an empty one, and does not
    // choose a new name.
    std::call_once(naming_, [] {});
    named_.store(true, std::memory_order_release);
}

SessionDir::SessionDir(LocalDataFolder local_data) : local_data_(std::move(local_data)) {}

const std::optional<fs::path>& SessionDir::path() const {
    // Holders that ask at the same time wait for one naming and then see the same path. A failed
    // naming is kept too: later calls return none without trying again.
    std::call_once(naming_, [this] {
        path_ = new_session_dir(local_data_);
        local_data_ = nullptr;
        named_.store(true, std::memory_order_release);
    });
    return path_;
}

SessionDir::~SessionDir() {
    // Reads the flag instead of calling path(), which would name a directory just to end it.
    if (!named() || !path_) return;
    // Only a directory that was made is removed: one never written to is no fault.
    std::error_code ec;
    if (fs::exists(fs::symlink_status(*path_, ec))) remove_session_dir(*path_);
}

AgentResult<void> ensure_within_attachment_limit(std::uint64_t size) {
    if (size <= kPageSizeLimit) return {};
    log::warn("[ensure_within_attachment_limit] rejecting {} KiB, limit is {} KiB", size / 1024, kPageSizeLimit / 1024);
    return agent_fail(505, fmt::format("The page is too large to attach ({} KiB, limit {} KiB)", size / 1024, kPageSizeLimit / 1024));
}

std::string escape_article_title(std::string_view title) { return markup::escape(title, markup::text_escapes); }

AgentResult<fs::path> save_article(const std::optional<fs::path>& session_dir, const fs::path& name_source,
                                   std::string_view title, std::string_view body) {
    if (!session_dir) return fail(article_not_saved());
    // Only the title is escaped; the body goes in as HTML. The limit then applies to the whole
    // page, template included, and is checked before anything is created on disk.
    const std::string text = fmt::format(fmt::runtime(kArticleTemplate), escape_article_title(title), body);
    if (auto fits = ensure_within_attachment_limit(text.size()); !fits) return fail(fits.error());
    std::error_code ec;
    fs::create_directories(*session_dir, ec);
    if (ec) {
        log::warn("[save_article] failed to create {}: {}", session_dir->string(), ec.message());
        return fail(article_not_saved());
    }
    // Only the last part of the source path is used, and its extension is replaced:
    // "docs/report.pdf" gives "report.html", and a path ending in a slash gives "tab.html". A
    // second article with the same resulting name overwrites the first.
    fs::path name = name_source.filename();
    if (name.empty() || name == "." || name == "..") name = "tab";
    fs::path file = *session_dir / name;
    file.replace_extension("html");
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Closing flushes the buffered text, so the check below also catches a write that fails only
    // then.
    out.close();
    if (!out) {
        log::warn("[save_article] failed to write {}: {}", file.string(), std::strerror(errno));
        return fail(article_not_saved());
    }
    return file;
}

} // namespace merivane::agent
