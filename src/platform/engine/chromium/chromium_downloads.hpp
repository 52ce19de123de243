#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/engine/chromium/chromium_services.hpp"
#include "platform/engine/engine.hpp"
#include "support/files/download_names.hpp"
#include "support/files/path_utils.hpp"

// The Chromium engine's downloads, over the DevTools pipe. Area-internal: the engine's own objects
// call these on the main thread, with its pipe (whose sends check it).
namespace merivane::platform::engine::chromium {

// The downloads of one browser process. Chromium writes each into `staging` under its guid; when it
// completes its bytes are copied into a new file of the program's at the target the client chose
// (or the default one) without replacing anything, the next free "(n)" name when the target was
// taken meanwhile, and the staged file is removed.
class ProcessDownloads {
public:
    struct Page {
        Ref<Browser> browser;
        Ref<Client> client;
        bool host_started = false; // through the host's start_download, not by the page
    };
    using FindPage = std::function<std::optional<Page>(const std::string& frame_id, const std::string& url)>;

    // `staging_dir`: the staging folder opened (O_DIRECTORY | O_NOFOLLOW) where it was made; every
    // staged entry is reached through it, and only a regular file of one name owned by
    // `account_uid` (the program's own account when unset) moves into place, never a link.
    // `browser` sends in the browser's session; `names`: the reservations shared with the clients
    // that choose targets (its own when none).
    ProcessDownloads(std::filesystem::path staging, files::FileDescriptor staging_dir, DevtoolsSend browser,
                     FindPage find_page, std::optional<unsigned> account_uid = std::nullopt,
                     std::shared_ptr<files::DownloadNames> names = nullptr);
    ~ProcessDownloads();

    // The parameters of Browser.setDownloadBehavior.
    nlohmann::json behavior() const;
    // Browser.downloadWillBegin and Browser.downloadProgress; false for any other event.
    bool on_event(const std::string& method, const nlohmann::json& params);
    // The process ended: every running download is interrupted.
    void on_ended();

    struct Running;

private:
    void begin(const nlohmann::json& params);
    void progress(const nlohmann::json& params);
    // Chromium answered a cancel asked here: a download it has not ended yet ends as cancelled.
    void cancel_answered(const std::string& guid);
    void finish(Running& running, bool complete, bool canceled);
    void report(Running& running);
    // Copies the finished staged file into place as the program's own; the name used.
    Result<std::string> place(const Running& running) const;
    void remove_staged(const std::string& guid) const;
    // A download cancelled or ended here that Chromium still reports on: its staged file is
    // removed once Chromium ends it, however it ends.
    void unfollowed(const std::string& guid, const std::string& state) const;

    std::filesystem::path staging_;
    files::FileDescriptor staging_dir_;
    DevtoolsSend browser_;
    FindPage find_page_;
    std::optional<unsigned> account_uid_;
    std::shared_ptr<files::DownloadNames> names_;
    std::uint32_t next_id_ = 1;
    std::map<std::string, std::shared_ptr<Running>> running_; // by guid
    // What the downloads' callbacks hold weakly: an answer that comes after this is gone finds nothing.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace merivane::platform::engine::chromium
