#include "platform/engine/chromium/chromium_downloads.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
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
    ChromiumDownloadCallback(DevtoolsSend browser, std::string guid, std::shared_ptr<std::atomic<bool>> cancel_asked,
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
    std::shared_ptr<std::atomic<bool>> cancel_asked_;
    std::function<void()> cancel_answered_;
};

void downloads_remove_staged(int dir, const std::string& guid) {
    // Names in the engine's folder: removing one removes a link itself, never what it points to.
    ::unlinkat(dir, guid.c_str(), 0);
    ::unlinkat(dir, (guid + ".crdownload").c_str(), 0); // where Chromium keeps a part it gave up on
}

std::int64_t downloads_now_us() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

} // namespace

bool downloads_plain_guid(std::string_view guid) {
    return !guid.empty() && guid.size() <= 64 &&
           std::ranges::all_of(guid, [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-'; });
}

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
    // canceled too: only one whose cancel was asked for here is the user's cancel. Read by its
    // landing, which a cancel stops.
    std::shared_ptr<std::atomic<bool>> cancel_asked = std::make_shared<std::atomic<bool>>(false);
    // Chromium reports a download it keeps retrying as in progress: reports that bring no byte
    // past the most it ever had, one after another, mean it is not going anywhere.
    std::int64_t most_bytes = 0;
    int reports_without_gain = 0;
    bool landing = false; // finished in Chromium, its file being put in place
};

// One finished download put in place off the main thread. A landed file whose end goes unreported
// (the downloads are gone, the main loop refused or dropped the report) is whole and stays where
// it landed, named in the log; the target's name is freed.
struct ProcessDownloads::Landing {
    std::shared_ptr<files::DownloadNames> names;
    std::shared_ptr<const files::FileDescriptor> staging_dir;
    std::shared_ptr<LandingsInFlight> in_flight;
    std::shared_ptr<const std::atomic<bool>> canceled; // asked by the user: the copy stops
    uid_t owner = 0;
    std::string guid;
    fs::path target;
    std::int64_t received = 0, total = -1; // as Chromium reported them at its end
    Result<std::string> placed = fail("not landed"); // the name used
    files::FileDescriptor folder, file;              // where it landed, and the landed file
    bool ended = false;                              // the download ended with it, its name freed

    ~Landing() {
        if (ended) return;
        if (placed && file.get() >= 0)
            log::info("[engine] a download landed as its engine ended; its file stays: {}",
                      (target.parent_path() / *placed).string());
        names->release_download_name(target.parent_path(), target.filename().string());
    }

    // Landing thread: the staged file copied into place, or removed.
    void run() {
        placed = place();
        if (!placed) downloads_remove_staged(staging_dir->get(), guid);
    }

    // The landed file, when its name still is it.
    void remove() {
        if (!placed || file.get() < 0) return;
        struct stat own {}, now {};
        if (::fstat(file.get(), &own) == 0 && ::fstatat(folder.get(), placed->c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
            own.st_dev == now.st_dev && own.st_ino == now.st_ino)
            ::unlinkat(folder.get(), placed->c_str(), 0);
        file = files::FileDescriptor();
    }

private:
    Result<std::string> place() {
        const auto into = target.parent_path();
        folder = TRY(files::open_folder(into.string()));
        auto landed = TRY(names->land_download({.from_dir = staging_dir->get(),
                                                .from = guid,
                                                .owner = owner,
                                                .received = received,
                                                .total = total,
                                                .to_dir = folder.get(),
                                                .folder = into,
                                                .name = target.filename().string(),
                                                .stop = [this] { return canceled->load() || in_flight->stopping(); }}));
        file = std::move(landed.file);
        return std::move(landed.name);
    }
};

void LandingsInFlight::started() {
    std::lock_guard lock(mutex_);
    ++running_;
}

void LandingsInFlight::ended() {
    {
        std::lock_guard lock(mutex_);
        --running_;
    }
    ended_.notify_all();
}

bool LandingsInFlight::wait_until(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    return ended_.wait_until(lock, deadline, [this] { return running_ == 0; });
}

void LandingsInFlight::stop() { stopping_.store(true); }

bool LandingsInFlight::stopping() const { return stopping_.load(); }

ProcessDownloads::ProcessDownloads(fs::path staging, files::FileDescriptor staging_dir, DevtoolsSend browser,
                                   FindPage find_page, PostMain post_main, std::optional<unsigned> account_uid,
                                   std::shared_ptr<files::DownloadNames> names)
    : staging_(std::move(staging)), staging_dir_(std::make_shared<const files::FileDescriptor>(std::move(staging_dir))),
      browser_(std::move(browser)), find_page_(std::move(find_page)), post_main_(std::move(post_main)),
      account_uid_(account_uid), names_(names ? std::move(names) : std::make_shared<files::DownloadNames>()) {}

ProcessDownloads::~ProcessDownloads() {
    alive_.reset(); // a landing's report that runs after this finds nothing, and its file goes
    landings_.stop();
}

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
    if (running->landing) return; // it ends with its landing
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
    // Chromium ended it first; or it finished there and is landing, which ends it (the cancel still wins).
    if (it == running_.end() || it->second->landing) return;
    // Chromium took the cancel without ending the download (it was already putting the file in
    // place): the user's stop ends it here, and what Chromium reports of it later only removes
    // its staged file.
    finish(*it->second, false, true);
}

void ProcessDownloads::finish(Running& running, bool complete, bool canceled) {
    auto& item = *running.item;
    log::debug("[engine] download {} ended in Chromium", item.id_);
    if (complete) return land(running);
    item.canceled_ = canceled;
    item.interrupted_ = !canceled;
    remove_staged(running.guid);
    end(running);
}

void ProcessDownloads::land(Running& running) {
    running.landing = true;
    auto landing = std::make_shared<Landing>();
    landing->names = names_;
    landing->staging_dir = staging_dir_;
    landing->in_flight = in_flight_;
    landing->canceled = running.cancel_asked;
    landing->owner = account_uid_.value_or(::geteuid());
    landing->guid = running.guid;
    landing->target = running.target;
    landing->received = running.item->received_;
    landing->total = running.item->total_;
    in_flight_->started();
    auto task = [landing, post = post_main_, alive = std::weak_ptr<int>(alive_), this]() mutable {
        landing->run();
        landing->in_flight->ended();
        auto back = [landing = std::move(landing), alive = std::move(alive), this] {
            if (!alive.expired()) landed(*landing);
        };
        if (!post(std::move(back))) log::debug("[engine] the main loop refused a landing's end");
    };
    if (landings_.run(std::move(task), "engine-landing")) return;
    log::warn("[engine] no thread for a finished download's landing: it lands on the main thread");
    landing->run();
    in_flight_->ended();
    landed(*landing);
}

void ProcessDownloads::landed(Landing& landing) {
    auto it = running_.find(landing.guid);
    if (it == running_.end()) return;
    auto keep = it->second;
    auto& item = *keep->item;
    landing.ended = true;
    if (*keep->cancel_asked) {
        // A cancel asked while the file landed wins, as one that came too late for Chromium does.
        log::info("[engine] download {} was cancelled as it landed; its file is removed", item.id_);
        item.canceled_ = true;
        landing.remove();
    } else if (landing.placed) {
        item.full_path_ = (landing.target.parent_path() / *landing.placed).string();
        item.complete_ = true;
        if (item.total_ < 0) item.total_ = item.received_;
    } else {
        log::warn("[engine] a finished download could not be moved into place: {}", landing.placed.error().render());
        item.interrupted_ = true;
    }
    end(*keep);
}

void ProcessDownloads::end(Running& running) {
    auto keep = running_[running.guid]; // the map may hold the last reference
    running_.erase(running.guid);
    auto& item = *running.item;
    item.speed_ = 0;
    item.end_us_ = downloads_now_us() + kUnixTo1601Us;
    // The target's name was reserved by whoever chose it; it is free again once the download ended.
    names_->release_download_name(running.target.parent_path(), running.target.filename().string());
    report(running);
}

void ProcessDownloads::remove_staged(const std::string& guid) const { downloads_remove_staged(staging_dir_->get(), guid); }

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
        if (!running->landing) finish(*running, false, false);
    }
}

} // namespace merivane::platform::engine::chromium
