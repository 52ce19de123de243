#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commands/ports/port_members.hpp"
#include "platform/engine/engine.hpp"
#include "platform/engine/services.hpp"
#include "plugins/browser/downloads/registry_state.hpp"
#include "plugins/browser/main_dispatch.hpp"
#include "support/files/download_names.hpp"

// The download registry's operations: the page commands, the questions of the commands that
// delete a context or profile and of the update, the status updates the engine sends and the
// end of a download. Callable from any thread unless marked "main thread".
namespace merivane::types::events {
struct EventDownloadStatus;
}

namespace merivane::browser::downloads {

// What the downloads need from the rest of the browser: the tab store, the main thread and the
// pages, every member set. The program's form reaches the tab service and the application handle.
struct DownloadHost {
    static constexpr std::string_view host_name = "DownloadHost";
    std::function<bool()> shutting_down;
    // Runs a step on the main thread; false when the engine refused it.
    std::function<bool(MainTask)> run_on_main;
    // (profile id, context id) of a tab in the store.
    std::function<std::optional<std::pair<std::string, std::optional<std::string>>>(std::string_view tab)>
        tab_context_and_profile;
    std::function<bool(std::string_view tab)> is_temporary_agent_tab;
    std::function<std::optional<std::string>()> active_context_id;
    std::function<void(std::string_view tab, std::string download)> add_tab_download;
    std::function<void(std::string_view tab, std::string_view download)> remove_tab_download;
    std::function<bool(std::string_view tab)> mark_tab_download_only;
    // The pages: false while the application handle is not set.
    std::function<void(const types::events::EventDownloadStatus&)> emit_status;
    std::function<void(const std::string& tab)> emit_download_only_tab;
};
MERIVANE_PORT_MEMBERS(DownloadHost, shutting_down, run_on_main, tab_context_and_profile, is_temporary_agent_tab,
                      active_context_id, add_tab_download, remove_tab_download, mark_tab_download_only,
                      emit_status, emit_download_only_tab)

// The extension store's blob download host.
inline constexpr std::string_view kExtensionStoreHost = "clients2.googleusercontent.com";

// ---- the hidden download browsers' queues, by (context id, profile id) ----
struct HiddenDownloadQueues {
    std::vector<std::string> queued_urls;  // waiting for the hidden browser to exist
    std::vector<std::string> started_urls; // handed to it, not announced by the engine yet
    std::vector<std::string> running;      // download ids it runs
    // The hidden browser itself (main-thread objects: only references are taken under the lock).
    platform::engine::Ref<platform::engine::Browser> browser;
    platform::engine::Ref<platform::engine::Window> window;
    std::vector<std::uint32_t> claimed; // engine download ids matched to a started URL
    bool closing = false;
    bool spawning = false;       // a browser is being made for the queue
    std::uint64_t generation = 0; // of the browser made last: an older one's reports are not this entry's
    bool idle() const {
        return !closing && !spawning && queued_urls.empty() && started_urls.empty() && running.empty();
    }
};
using HiddenKey = std::pair<std::string, std::string>;
// The hidden browsers' side, filled by the code that owns them; empty: not in this build.
struct HiddenDownloadBrowsers {
    std::function<void(std::string url, HiddenKey key)> start_download;
    std::function<void(const HiddenKey& key)> close_if_idle;
    std::function<void()> close_all;
};

// The download registry of one application: its records, the hidden browsers' queues, the host
// and the hidden browsers' side. Made with the browser's state and shared with the code that uses
// it; it outlives the engine whose main thread runs its tasks. Every operation is callable from any
// thread unless marked "main thread".
class DownloadRegistry : public DownloadRecords {
public:
    // A host with a member unset is a panic naming it.
    explicit DownloadRegistry(DownloadHost host)
        : host_(std::make_shared<const DownloadHost>(commands::whole_host(std::move(host)))),
          names_(std::make_shared<files::DownloadNames>()) {}
    DownloadRegistry(const DownloadRegistry&) = delete;
    DownloadRegistry& operator=(const DownloadRegistry&) = delete;

    const std::shared_ptr<const DownloadHost>& download_host() const { return host_; }
    void set_hidden_download_browsers(HiddenDownloadBrowsers browsers);

    // Held for a download's whole registration and by has_active_downloads while it reads.
    std::mutex& download_gate() { return gate_; }
    // The names its downloads reserve in their folders, shared with the engine that releases them.
    const std::shared_ptr<files::DownloadNames>& download_names() const { return names_; }

    // fn(std::map<HiddenKey, HiddenDownloadQueues>&) under the queues' lock.
    template <class F>
    decltype(auto) with_hidden_downloads(F&& fn) {
        std::lock_guard lock(hidden_mutex_);
        return std::forward<F>(fn)(hidden_);
    }
    std::size_t hidden_download_browser_count();

    // ---- commands ----
    // Hands `url` to the pair's hidden download browser; nothing while the application shuts down.
    // A context or profile id that could not name its folder is refused, and logged.
    void new_download(std::string url, std::string context_id, std::string profile_id);
    void stop_download(std::string_view id);
    void pause_download(std::string_view id);
    void resume_download(std::string_view id);
    // Asks every registered download to stop and empties the hidden browsers' URL queues; answers
    // how many it asked.
    std::size_t cancel_all_downloads();
    bool has_active_downloads();
    bool active_downloads_for_context(std::string_view context_id);
    bool active_downloads_for_profile(std::string_view profile_id);

    // Closes the hidden browsers whatever they run; they close on the main thread.
    void close_all_download_browsers();

    // ---- registration and status (main thread: checked, bound by the first) ----
    void register_download(DownloadMeta meta, std::optional<std::string> tab_id);
    void finish_download(const DownloadMeta& meta);

    void emit_download_status(std::string_view profile_id, platform::engine::Ref<platform::engine::DownloadItem> item,
                              platform::engine::Ref<platform::engine::DownloadItemCallback> callback);
    void report_download_only_tab(std::string_view download_id);
    bool is_chrome_web_store_extension_download(std::string_view url) const;
    // The main thread as registration bound it; the tab handlers' callbacks check it too.
    const ThreadChecker& main_thread() const { return main_thread_; }

private:
    ThreadChecker main_thread_;
    enum class RecordOp { Stop, Pause, Resume };
    void record_command(RecordOp op, std::string_view command, std::string_view id);
    void run_record_op(RecordOp op, DownloadMeta copy);
    HiddenDownloadBrowsers current_hidden_browsers() const;

    const std::shared_ptr<const DownloadHost> host_;
    mutable std::mutex browsers_mutex_;
    HiddenDownloadBrowsers browsers_;
    std::mutex gate_;
    std::shared_ptr<files::DownloadNames> names_;
    std::mutex hidden_mutex_;
    std::map<HiddenKey, HiddenDownloadQueues> hidden_;
};

types::events::DownloadState download_state(const platform::engine::DownloadItem& item,
                                            std::optional<types::events::DownloadState> previous);

} // namespace merivane::browser::downloads
