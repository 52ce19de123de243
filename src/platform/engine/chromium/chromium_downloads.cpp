#include "platform/engine/chromium/chromium_downloads.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "support/files/download_names.hpp"
#include "support/files/path_utils.hpp"
#include "support/log.hpp"

namespace merivane::platform::engine::chromium {

namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

constexpr std::int64_t kUnixTo1601Us = 11644473600LL * 1000000LL;
constexpr int kReportsWithoutGain = 40;

class ChromiumDownloadItem final : public DownloadItem {
public:
    std::uint32_t id() const override { return id_; }
    std::string full_path() const override { return full_path_; }
    std::string url() const override { return url_; }
    std::int32_t percent_complete() const override {
        return total_ > 0 ? static_cast<std::int32_t>(received_ * 100 / total_) : -1;
    }
    std::int64_t received_bytes() const override { return received_; }
    std::int64_t total_bytes() const override { return total_; }
    std::int64_t current_speed() const override { return speed_; }
    std::int64_t end_time_us_since_1601() const override { return end_us_; }
    bool is_in_progress() const override { return !complete_ && !canceled_ && !interrupted_; }
    bool is_complete() const override { return complete_; }
    bool is_canceled() const override { return canceled_; }
    bool is_interrupted() const override { return interrupted_; }

    std::uint32_t id_ = 0;
    std::string url_;
    std::string full_path_;
    std::int64_t received_ = 0;
    std::int64_t total_ = -1;
    std::int64_t speed_ = 0;
    std::int64_t end_us_ = 0;
    bool complete_ = false;
    bool canceled_ = false;
    bool interrupted_ = false;
};

class ChromiumBeforeDownload final : public BeforeDownloadCallback {
public:
    void cont(std::string_view download_path, bool) override {
        continued = true;
        path = std::string(download_path);
    }
    bool continued = false;
    std::string path;
};

class ChromiumDownloadCallback final : public DownloadItemCallback {
public:
    ChromiumDownloadCallback(DevtoolsSend browser, std::string guid, std::shared_ptr<bool> cancel_asked,
                             std::function<void()> cancel_answered)
        : browser_(std::move(browser)), guid_(std::move(guid)), cancel_asked_(std::move(cancel_asked)),
          cancel_answered_(std::move(cancel_answered)) {}
    void cancel() override {
        *cancel_asked_ = true;
        browser_("Browser.cancelDownload", {{"guid", guid_}},
                 [answered = cancel_answered_](const Json&, const Json*) { answered(); });
    }
    // DevTools cannot hold a download: it runs on.
    void pause() override { log::debug("[engine] pausing a download is not available with this engine"); }
    void resume() override {}

private:
    DevtoolsSend browser_;
    std::string guid_;
    std::shared_ptr<bool> cancel_asked_;
    std::function<void()> cancel_answered_;
};

// Chromium names a staged download by its guid: one plain name, nothing that could leave the folder.
bool downloads_plain_guid(std::string_view guid) {
    return !guid.empty() && guid.size() <= 64 &&
           std::ranges::all_of(guid, [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-'; });
}

// The staged file `name` of `dir`, never through a link: a regular file of one name, `owner`'s.
Result<files::FileDescriptor> downloads_open_staged(int dir, const std::string& name, uid_t owner) {
    const int fd = ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0 && errno == ELOOP) return fail(fmt::format("the staged {} is a link", name));
    if (fd < 0) return fail(fmt::format("cannot open the staged {}: {}", name, std::strerror(errno)));
    files::FileDescriptor staged(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 || st.st_uid != owner)
        return fail(fmt::format("the staged {} is not a file of the engine's own", name));
    return staged;
}

std::int64_t downloads_now_us() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

} // namespace

struct ProcessDownloads::Running {
    Ref<Browser> browser;
    Ref<Client> client;
    Ref<ChromiumDownloadItem> item;
    Ref<DownloadItemCallback> callback;
    std::string guid;
    fs::path target; // chosen, its name reserved; the file moves here when complete
    std::int64_t last_us = 0;
    std::int64_t last_bytes = 0;
    std::int64_t last_report_us = 0;
    // Chromium ends a download it gave up on (the server cut it short, the disk is full) as
    // canceled too: only one whose cancel was asked for here is the user's cancel.
    std::shared_ptr<bool> cancel_asked = std::make_shared<bool>(false);
    // Chromium reports a download it keeps retrying as in progress: reports that bring no byte
    // past the most it ever had, one after another, mean it is not going anywhere.
    std::int64_t most_bytes = 0;
    int reports_without_gain = 0;
};

ProcessDownloads::ProcessDownloads(fs::path staging, files::FileDescriptor staging_dir, DevtoolsSend browser,
                                   FindPage find_page, std::optional<unsigned> account_uid,
                                   std::shared_ptr<files::DownloadNames> names)
    : staging_(std::move(staging)), staging_dir_(std::move(staging_dir)), browser_(std::move(browser)),
      find_page_(std::move(find_page)),
      account_uid_(account_uid), names_(names ? std::move(names) : std::make_shared<files::DownloadNames>()) {}

ProcessDownloads::~ProcessDownloads() = default;

Json ProcessDownloads::behavior() const {
    return {{"behavior", "allowAndName"}, {"downloadPath", staging_.string()}, {"eventsEnabled", true}};
}

bool ProcessDownloads::on_event(const std::string& method, const Json& params) {
    if (method == "Browser.downloadWillBegin") begin(params);
    else if (method == "Browser.downloadProgress") progress(params);
    else return false;
    return true;
}

void ProcessDownloads::begin(const Json& params) {
    const auto guid = params.value("guid", "");
    const auto url = params.value("url", "");
    if (guid.empty()) return;
    auto cancel = [&] { browser_("Browser.cancelDownload", {{"guid", guid}}, {}); };
    if (!downloads_plain_guid(guid)) {
        log::warn("[engine] a download whose guid is no plain name is cancelled");
        return cancel();
    }
    auto page = find_page_(params.value("frameId", ""), url);
    if (!page || !page->client || !page->client->has_download_handler()) {
        log::debug("[engine] a download with no page to handle it is cancelled");
        return cancel();
    }
    if (!page->host_started && !page->client->can_download(page->browser, url)) return cancel();
    auto running = std::make_shared<Running>();
    running->browser = page->browser;
    running->client = page->client;
    running->guid = guid;
    running->item = Ref<ChromiumDownloadItem>(new ChromiumDownloadItem());
    running->item->id_ = next_id_++;
    running->item->url_ = url;
    running->callback = Ref<DownloadItemCallback>(new ChromiumDownloadCallback(
        browser_, guid, running->cancel_asked, [this, alive = std::weak_ptr<int>(alive_), guid] {
            if (!alive.expired()) cancel_answered(guid);
        }));
    running->last_us = downloads_now_us();
    Ref<ChromiumBeforeDownload> before(new ChromiumBeforeDownload());
    const auto suggested = params.value("suggestedFilename", "");
    const bool taken = page->client->on_before_download(page->browser, Ref<DownloadItem>(running->item), suggested,
                                                        Ref<BeforeDownloadCallback>(before));
    if (taken && !before->continued) return cancel(); // taken over and never continued: it never starts
    if (!taken || before->path.empty()) {
        // The default handling: the user's download folder, under the program's name rules.
        auto folder = files::system_user_folders().downloads();
        std::error_code ec;
        if (folder) fs::create_directories(*folder, ec);
        if (!folder || ec) {
            log::warn("[engine] no download folder: {}", folder ? ec.message() : folder.error().render());
            return cancel();
        }
        const auto name = names_->reserve_download_name(
            *folder, suggested.empty() ? files::download_file_name(url) : files::safe_download_name(suggested));
        running->target = fs::path(*folder) / name;
    } else {
        running->target = before->path;
    }
    running->item->full_path_ = running->target.string();
    running_[guid] = running;
    log::debug("[engine] download {} began", running->item->id_);
    report(*running);
}

void ProcessDownloads::progress(const Json& params) {
    const auto guid = params.value("guid", "");
    auto it = running_.find(guid);
    if (it == running_.end()) return unfollowed(guid, params.value("state", "inProgress"));
    auto running = it->second;
    auto& item = *running->item;
    item.received_ = params.value("receivedBytes", item.received_);
    const auto total = params.value("totalBytes", item.total_);
    item.total_ = total > 0 ? total : -1;
    const auto now = downloads_now_us();
    if (now > running->last_us) {
        item.speed_ = (item.received_ - running->last_bytes) * 1000000 / (now - running->last_us);
        running->last_us = now;
        running->last_bytes = item.received_;
    }
    const auto state = params.value("state", "inProgress");
    // A cancel that came too late for Chromium still wins: the finished file goes.
    if (state == "completed") return finish(*running, !*running->cancel_asked, *running->cancel_asked);
    if (state == "inProgress") {
        if (item.received_ > running->most_bytes) {
            running->most_bytes = item.received_;
            running->reports_without_gain = 0;
        } else if (++running->reports_without_gain >= kReportsWithoutGain) {
            log::warn("[engine] download {} made no progress in {} reports; ending it", item.id_, kReportsWithoutGain);
            browser_("Browser.cancelDownload", {{"guid", running->guid}}, {});
            return finish(*running, false, false);
        }
    }
    if (state == "canceled") {
        if (!*running->cancel_asked)
            log::warn("[engine] download {} was ended by the engine (the connection or the disk failed)", item.id_);
        return finish(*running, false, *running->cancel_asked);
    }
    // Progress reaches the client at most every 100 ms: a fast download is not slowed by its reports.
    if (now - running->last_report_us < 100000) return;
    running->last_report_us = now;
    report(*running);
}

void ProcessDownloads::cancel_answered(const std::string& guid) {
    auto it = running_.find(guid);
    if (it == running_.end()) return; // Chromium ended it first
    // Chromium took the cancel without ending the download (it was already putting the file in
    // place): the user's stop ends it here, and what Chromium reports of it later only removes
    // its staged file.
    finish(*it->second, false, true);
}

void ProcessDownloads::finish(Running& running, bool complete, bool canceled) {
    auto keep = running_[running.guid]; // the map may hold the last reference
    running_.erase(running.guid);
    auto& item = *running.item;
    log::debug("[engine] download {} ended in Chromium", item.id_);
    if (complete) {
        auto moved = place(running);
        if (moved) {
            item.full_path_ = (running.target.parent_path() / *moved).string();
            item.complete_ = true;
            if (item.total_ < 0) item.total_ = item.received_;
        } else {
            log::warn("[engine] a finished download could not be moved into place: {}", moved.error().render());
            item.interrupted_ = true;
            remove_staged(running.guid);
        }
    } else {
        item.canceled_ = canceled;
        item.interrupted_ = !canceled;
        remove_staged(running.guid);
    }
    item.speed_ = 0;
    item.end_us_ = downloads_now_us() + kUnixTo1601Us;
    // The target's name was reserved by whoever chose it; it is free again once the download ended.
    names_->release_download_name(running.target.parent_path(), running.target.filename().string());
    report(running);
}

Result<std::string> ProcessDownloads::place(const Running& running) const {
    const auto folder = running.target.parent_path();
    auto staged = TRY(downloads_open_staged(staging_dir_.get(), running.guid, account_uid_.value_or(::geteuid())));
    auto into = TRY(files::open_folder(folder.string()));
    auto placed = TRY(names_->move_open_download_into_place(staged.get(), staging_dir_.get(), running.guid, into.get(),
                                                           folder, running.target.filename().string()));
    if (!account_uid_ || ::geteuid() == *account_uid_) return placed.name;
    // The copy is the program's alone, whatever the engine still holds open of the staged file: no
    // bit beyond reading and the owner's writing, and no second name made for it meanwhile.
    struct stat st {};
    const int fd = placed.file.get();
    const bool handed = ::fstat(fd, &st) == 0 && ::fchown(fd, ::geteuid(), ::getegid()) == 0 &&
                        ::fchmod(fd, st.st_mode & 0644) == 0 && ::fstat(fd, &st) == 0;
    const int error = errno;
    if (!handed || st.st_nlink != 1) {
        ::unlinkat(into.get(), placed.name.c_str(), 0);
        return fail(fmt::format("cannot hand {} over: {}", placed.name,
                                handed ? "the engine gave it another name" : std::strerror(error)));
    }
    return placed.name;
}

void ProcessDownloads::remove_staged(const std::string& guid) const {
    // Names in the engine's folder: removing one removes a link itself, never what it points to.
    ::unlinkat(staging_dir_.get(), guid.c_str(), 0);
    ::unlinkat(staging_dir_.get(), (guid + ".crdownload").c_str(), 0); // where Chromium keeps a part it gave up on
}

void ProcessDownloads::unfollowed(const std::string& guid, const std::string& state) const {
    // Only a plain name is removed: one that could name anything outside the folder never was a download here.
    if (state == "inProgress" || !downloads_plain_guid(guid)) return;
    if (state == "completed") log::info("[engine] a download cancelled here finished in Chromium; its file is removed");
    remove_staged(guid);
}

void ProcessDownloads::report(Running& running) {
    running.client->on_download_updated(running.browser, Ref<DownloadItem>(running.item), running.callback);
}

void ProcessDownloads::on_ended() {
    auto all = std::exchange(running_, {});
    for (auto& [guid, running] : all) {
        running_[guid] = running;
        finish(*running, false, false);
    }
}

} // namespace merivane::platform::engine::chromium
