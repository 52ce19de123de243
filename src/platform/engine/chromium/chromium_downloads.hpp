#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/engine/chromium/chromium_services.hpp"
#include "platform/engine/engine.hpp"
#include "support/files/download_names.hpp"
#include "support/files/path_utils.hpp"
#include "support/task_threads.hpp"

// The Chromium engine's downloads, over the DevTools pipe. Area-internal: the engine's own objects
// call these on the main thread, with its pipe (whose sends check it).
namespace merivane::platform::engine::chromium {

// Chromium names a staged download by its guid: one plain name (letters, digits, '-'), nothing
// that could leave the folder. A part it may still resume carries ".crdownload" and is no such name.
bool downloads_plain_guid(std::string_view guid);

// The landings of one process's downloads still running, seen from any thread: the exit waits for
// them until its deadline, then stops what is left (each stops between chunks of its copy and
// leaves no file).
class LandingsInFlight {
public:
    void started();
    void ended();
    // True once none runs; false at the deadline.
    bool wait_until(std::chrono::steady_clock::time_point deadline);
    // Every landing running or started from now on stops.
    void stop();
    bool stopping() const;

private:
    std::mutex mutex_;
    std::condition_variable ended_;
    int running_ = 0;
    std::atomic<bool> stopping_{false};
};

// The downloads of one browser process. Chromium writes each into `staging` under its guid; when it
// completes, a staged file of the size Chromium reported lands at the target the client chose (or
// the default one) as one sequence (files::DownloadNames::land_download): whole and the program's
// own, or not at all, never replacing anything, the next free "(n)" name when the target was taken
// meanwhile; the staged file is removed. That landing runs on a thread of its own: the download
// stays in progress to its client until the file is in place, and ends on the main thread then. A
// cancel asked while it lands wins: the landing stops, or its landed file is removed, and the
// download ends cancelled. The process ending lets a landing finish and report; a landed file whose
// report finds neither these downloads nor a main loop to run on stays.
class ProcessDownloads {
public:
    struct Page {
        Ref<Browser> browser;
        Ref<Client> client;
        bool host_started = false; // through the host's start_download, not by the page
    };
    using FindPage = std::function<std::optional<Page>(const std::string& frame_id, const std::string& url)>;
    // Runs a task on the main loop; false when the loop refuses it.
    using PostMain = std::function<bool(std::move_only_function<void()>)>;

    // `staging_dir`: the staging folder opened (O_DIRECTORY | O_NOFOLLOW) where it was made; every
    // staged entry is reached through it, and only a regular file of one name owned by
    // `account_uid` (the program's own account when unset) moves into place, never a link.
    // `browser` sends in the browser's session; `names`: the reservations shared with the clients
    // that choose targets (its own when none); `post_main` takes the landings' ends back to the
    // main thread.
    ProcessDownloads(std::filesystem::path staging, files::FileDescriptor staging_dir, DevtoolsSend browser,
                     FindPage find_page, PostMain post_main, std::optional<unsigned> account_uid = std::nullopt,
                     std::shared_ptr<files::DownloadNames> names = nullptr);
    // Waits for the landings still running (each copies what is left of one file).
    ~ProcessDownloads();

    // The parameters of Browser.setDownloadBehavior.
    nlohmann::json behavior() const;
    // Browser.downloadWillBegin and Browser.downloadProgress; false for any other event.
    bool on_event(const std::string& method, const nlohmann::json& params);
    // The process ended: every running download is interrupted, but one already landing, whose
    // file Chromium finished.
    void on_ended();
    // The landings running, which outlive these downloads.
    const std::shared_ptr<LandingsInFlight>& landings_in_flight() const { return in_flight_; }

    struct Running;
    struct Landing;

private:
    void begin(const nlohmann::json& params);
    void progress(const nlohmann::json& params);
    // Chromium answered a cancel asked here: a download it has not ended yet ends as cancelled.
    void cancel_answered(const std::string& guid);
    void finish(Running& running, bool complete, bool canceled);
    // Starts the landing of a download Chromium finished; `landed` ends it on the main thread.
    void land(Running& running);
    void landed(Landing& landing);
    // The download's end: its name freed and the client told.
    void end(Running& running);
    void report(Running& running);
    void remove_staged(const std::string& guid) const;
    // A download cancelled or ended here that Chromium still reports on: its staged file is
    // removed once Chromium ends it, however it ends.
    void unfollowed(const std::string& guid, const std::string& state) const;

    std::filesystem::path staging_;
    std::shared_ptr<const files::FileDescriptor> staging_dir_; // shared with the landings
    DevtoolsSend browser_;
    FindPage find_page_;
    PostMain post_main_;
    std::optional<unsigned> account_uid_;
    std::shared_ptr<files::DownloadNames> names_;
    std::uint32_t next_id_ = 1;
    std::map<std::string, std::shared_ptr<Running>> running_; // by guid
    // What the downloads' callbacks hold weakly: an answer that comes after this is gone finds nothing.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    std::shared_ptr<LandingsInFlight> in_flight_ = std::make_shared<LandingsInFlight>();
    TaskThreads landings_; // their tasks hold nothing of this object but its weak handle
};

} // namespace merivane::platform::engine::chromium
