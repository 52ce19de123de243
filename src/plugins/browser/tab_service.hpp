#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "framework/thread_checker.hpp"
#include "plugins/browser/agent_read/load_waiters.hpp"
#include "plugins/browser/awaited_frames.hpp"
#include "plugins/browser/dialogs.hpp"
#include "plugins/browser/environment.hpp"
#include "plugins/browser/popups/registry.hpp"
#include "plugins/browser/profile_contexts.hpp"
#include "plugins/browser/state_map.hpp"
#include "plugins/browser/store.hpp"
#include "plugins/browser/suspension.hpp"
#include "plugins/browser/tab_entries.hpp"
#include "plugins/browser/main_dispatch.hpp"
#include "plugins/browser/visibility.hpp"
#include "types/args/screen_geometry.hpp"
#include "types/browser/browser_command_records.hpp"
#include "types/browser/browser_events.hpp"

namespace merivane::browser {

// What the tab store tells the pages. Any thread. The program's form sends the events through the
// application the engine's start was given; tests record them.
class TabEvents {
public:
    virtual ~TabEvents() = default;
    virtual void tab_in_memory(const std::string& id) = 0;
    virtual void suspend_tab(const std::string& id) = 0;
    virtual void close_tab(const std::string& id) = 0;
    virtual void nav_state(const types::events::EventNavStateData& data) = 0;
    virtual Result<> context_tabs_closed(const types::events::EventContextCefTabsClosedData& data) = 0;

    // ---- what the tab browsers' handlers tell the pages ----
    virtual void browser_title(const types::events::EventBrowserTitleData&) {}
    virtual void address_change(const types::events::EventAddressChangeData&) {}
    virtual void end_load(const types::events::EventEndLoadData&) {}
    virtual void error_loading(const types::events::EventErrorLoadingData&) {}
    virtual void browser_loading(const types::events::EventBrowserLoadingData&) {}
    virtual void open_new_tab(const types::events::EventOpenNewTabData&) {}
    virtual void popup_header(const types::events::EventPopupHeaderData&) {}
    // The bare address of an external-protocol link handed to the system.
    virtual void external_protocol(const std::string& /*url*/) {}
    // "text-selection-action-event", to the main window; false when it could not be sent.
    virtual Result<> text_selection_action(const types::events::EventTextSelectionActionData&) { return {}; }
    // "browser-file-dialog-event": a tab's file chooser opened or closed.
    virtual void file_dialog_state(const std::string& /*tab_id*/, bool /*open*/) {}
    // "frame-presented-event": a shown tab painted its first frame.
    virtual void frame_presented(const std::string& /*tab_id*/) {}
};

// The arguments of `create_tab`.
struct CreateTabArgs {
    std::string id;
    std::string url;
    std::string profile_id;
    std::optional<std::string> context_id;
    std::optional<types::args::BrowserPositionAnchor> anchor;
    std::int32_t x = 0, y = 0, width = 0, height = 0;
    std::int32_t scroll_x = 0, scroll_y = 0;
    std::optional<std::string> user_agent;
    std::optional<std::string> attach_to;
    std::vector<types::args::TabScript> scripts;
};

// The process's browser tabs: the tab store and everything that creates, limits, shows, hides and
// closes them. Its store's parts (the entries, the live-tab limit, showing and hiding) work on the
// one store under its one lock, the request contexts are a part of their own; the service forwards
// to them and does what calls out. Operations are callable from any thread unless they say "main thread"; the store
// lock is never held across an engine call (other than counting references and reading
// identifiers), a hand-over to another thread or an event.
class TabService : public std::enable_shared_from_this<TabService> {
public:
    // An environment with a member unset is a panic naming it.
    TabService(platform::engine::Engine& engine, BrowserEnvironment env, std::shared_ptr<TabEvents> events,
               std::uint64_t live_tab_limit);

    const MainDispatch& main_dispatch() const { return dispatch_; }
    platform::engine::Engine& engine() const { return engine_; }
    const BrowserEnvironment& environment() const { return env_; }
    TabEvents& events() const { return *events_; }

    // ---- store queries and small mutations (the store's entries) ----
    using UserAgent = TabUserAgent;
    using TabProfile = browser::TabProfile;
    bool contains_tab(std::string_view id) const { return entries_.contains_tab(id); }
    engine::Ref<engine::Browser> tab_browser(std::string_view id) const { return entries_.tab_browser(id); }
    engine::Ref<engine::Window> tab_window(std::string_view id) const { return entries_.tab_window(id); }
    bool is_priming(std::string_view id) const { return entries_.is_priming(id); }
    // The main thread's checker, for the pieces that run there (the tab client, the frame probe).
    const framework::ThreadChecker& main_thread() const { return *main_thread_; }
    bool is_agent_read_tab(std::string_view id) const { return entries_.is_agent_read_tab(id); }
    bool is_tab_visible(std::string_view id) const { return entries_.is_tab_visible(id); }
    std::optional<std::string> tab_url(std::string_view id) const { return entries_.tab_url(id); }
    std::optional<UserAgent> tab_user_agent(std::string_view id) const { return entries_.tab_user_agent(id); }
    std::optional<TabProfile> tab_context_and_profile(std::string_view id) const {
        return entries_.tab_context_and_profile(id);
    }
    std::optional<std::string> tab_id_for_browser(std::int32_t browser_id) const {
        return entries_.tab_id_for_browser(browser_id);
    }
    std::optional<TabProfile> tab_profile_for_browser(std::int32_t browser_id) const {
        return entries_.tab_profile_for_browser(browser_id);
    }
    // The tab's script whose channel is `channel` ("scroll.position", "telegram"); nothing when it has none.
    std::optional<types::args::TabScript> tab_script_for_channel(std::string_view id, std::string_view channel) const {
        return entries_.tab_script_for_channel(id, channel);
    }
    // The origin the tab was created on ("null" for an opaque one); nothing for a tab not in the store.
    std::optional<std::string> tab_script_origin(std::string_view id) const { return entries_.tab_script_origin(id); }
    // Stores a DevTools observer registration, releasing the one held before; for a tab not in the
    // store the given one is released.
    void set_priming_observer(std::string_view id, engine::Ref<Registration> registration) {
        entries_.set_priming_observer(id, std::move(registration));
    }
    void set_probe_observer(std::string_view id, engine::Ref<Registration> registration) {
        entries_.set_probe_observer(id, std::move(registration));
    }
    // Asks the tab's browser (in any state) to close without forcing: the user closed its window.
    void close_tab_browser_gracefully(std::string_view id);
    std::optional<TabIdentity> tab_identity_for_browser(std::int32_t browser_id) const;
    std::vector<TabIdentity> tabs_with_url_prefix(std::string_view prefix) const {
        return entries_.tabs_with_url_prefix(prefix);
    }
    std::vector<std::string> tabs_in_memory() const { return entries_.tabs_in_memory(); }
    void set_tab_url(std::string_view id, std::string url) { entries_.set_tab_url(id, std::move(url)); }
    void set_tab_scroll(std::string_view id, std::int32_t x, std::int32_t y) { entries_.set_tab_scroll(id, x, y); }
    void mark_first_load_done(std::string_view id) { entries_.mark_first_load_done(id); }
    bool take_primed(std::string_view id) { return entries_.take_primed(id); }
    bool tab_close_allowed(std::string_view id) const { return entries_.tab_close_allowed(id); }
    bool tab_has_no_live_browser(std::string_view id) const { return entries_.tab_has_no_live_browser(id); }
    void execute_script_in_tab(std::string_view id, std::string script, std::string script_url);
    std::size_t tab_count() const { return entries_.tab_count(); }

    // ---- closing selections of tabs (context tabs, profile removal) ----
    struct SelectedTab {
        std::string id;
        bool agent_read = false;
        std::optional<std::string> context_id;
    };
    // Tabs matching `keep` that are neither closing nor kept for downloads, in store order.
    std::vector<SelectedTab> select_tabs(const std::function<bool(const TabEntry&)>& keep) const;
    // True once none of `ids` is in the store, false when `limit` ran out first.
    bool wait_tabs_closed(const std::vector<std::string>& ids, std::chrono::milliseconds limit);

    // ---- commands of the pages ----
    void navigate_tab(std::string_view id, std::string url);
    void set_tab_rect(std::string_view id, std::optional<types::args::BrowserPositionAnchor> anchor, std::int32_t x,
                      std::int32_t y, std::int32_t width, std::int32_t height);
    void set_mute_browser(std::string_view id, bool mute);
    void go_back(std::string_view id);
    void go_forward(std::string_view id);
    void reload(std::string_view id);
    void stop_load(std::string_view id);
    void emit_nav_state(std::string_view id);

    // ---- creation and priming ----
    bool create_tab(CreateTabArgs args);
    bool create_agent_read_tab(std::string id, std::string url, std::string profile_id,
                               std::optional<std::string> context_id,
                               std::optional<types::args::BrowserPositionAnchor> anchor, std::int32_t x,
                               std::int32_t y, std::int32_t width, std::int32_t height);
    void build_tab(const std::string& id, const std::string& url, engine::Ref<engine::RequestContext> context); // main thread
    void register_tab_browser(const std::string& id, engine::Ref<engine::Browser> browser);                     // main thread
    using PendingPriming = browser::PendingPriming;
    std::optional<PendingPriming> take_pending_priming(std::string_view id) {
        return entries_.take_pending_priming(id);
    }
    void finish_priming(const std::string& id, std::string_view reason); // main thread
    void restore_scroll_on_load_end(std::string_view id);
    void abandon_tab_build(const std::string& id, std::string_view reason);

    // ---- live-tab limit and suspension ----
    std::uint64_t live_tab_limit() const { return suspension_.live_tab_limit(); }
    void enforce_live_tab_limit();
    void suspend_tab(const std::string& id, std::uint64_t counted, std::uint64_t limit);
    void on_tab_browser_closed(const std::string& id);   // main thread
    void on_tab_window_destroyed(const std::string& id); // main thread
    void remove_if_torn_down(const std::string& id);
    void resume_tab(const std::string& id, const std::string& url, const std::string& profile_id);
    LiveTabSnapshot live_tab_snapshot() const { return suspension_.live_tab_snapshot(); }
    CanvasTabReadState canvas_tab_read_state(std::string_view id) const {
        return suspension_.canvas_tab_read_state(id);
    }
    void log_tab_lru_state(std::string_view reason) const { suspension_.log_lru_state(reason); }

    // ---- showing, hiding, closing ----
    void show_tab(std::string_view id);
    void show_if_ready(std::string_view id);
    void hide_tab(std::string_view id);
    types::events::CloseBrowserTabResult hide_tab_capture_scroll(std::string_view id);
    types::events::CloseBrowserTabResult close_tab(std::string_view id);
    void add_tab_download(std::string_view id, std::string download_id) {
        visibility_.add_download(id, std::move(download_id));
    }
    void remove_tab_download(std::string_view id, std::string_view download_id);
    bool mark_download_only(std::string_view id) { return visibility_.mark_download_only(id); }
    void notify_closed_tabs(const std::string& context_id,
                            const std::vector<types::events::CloseBrowserTabResult>& results);
    // Exit drain.
    void close_all_tab_browsers();
    void close_all_tab_windows();
    std::size_t live_browser_count() const { return visibility_.live_browser_count(); }
    // What the drain waits for: tab browsers not closed yet, popups, hidden download browsers.
    std::size_t open_browser_count() const;
    void take_all_tabs_for_exit();
    // Waits until no tab is left that is not torn down, or the time is up; true when none is left.
    bool wait_browsers_closed(std::chrono::milliseconds limit);
    // The same until a deadline; answers how many are still open.
    std::size_t wait_browsers_closed_until(std::chrono::steady_clock::time_point deadline);
    // The exit's drain: closes every tab browser, then after half the time left every window that
    // remains, waits for them until the deadline, takes every tab and, when none is left open,
    // releases the request contexts. True when no browser was left open. Not on the main thread
    // (checked).
    bool drain_for_exit(std::chrono::steady_clock::time_point deadline);

    // ---- frame probe ----
    // Whether the tab was shown and has not presented a frame since.
    bool awaits_first_frame(std::string_view id) const { return awaited_frames_.awaits(id); }
    using FrameProbeJob = browser::FrameProbeJob;
    // Marks probe `number` outstanding; nothing for a tab that is hidden, suspended, tearing down
    // or lacks its browser or window.
    std::optional<FrameProbeJob> begin_frame_probe(std::string_view id, std::int32_t number) {
        return entries_.begin_frame_probe(id, number);
    }
    FrameProbeOutcome record_frame_probe_result(std::string_view id, std::int32_t number, bool failed) {
        return entries_.record_frame_probe_result(id, number, failed);
    }
    // The service's probe message counter from 1000000 (the engine's DevTools ids); each probe takes one.
    std::int32_t next_probe_message_id() { return awaited_frames_.next_message_id(); }

    // The agent's waiters for a tab's first real load; closing a tab cancels its waiter.
    LoadWaiters& load_waiters() { return load_waiters_; }
    // The tabs' open file choosers; hiding or closing a tab closes its own.
    TabDialogs& dialogs() { return dialogs_; }

    // ---- popup windows of the tabs ----
    PopupRegistry& popups() { return popups_; }
    const PopupRegistry& popups() const { return popups_; }
    // Closes every open popup of the tab: its window hidden, its browser force-closed.
    void close_tab_popups(std::string_view id);
    // Shows or hides the tab's popup windows; shown ones are laid over the tab's window.
    void set_tab_popups_visible(std::string_view id, bool visible);
    // Lays the tab's popup windows over `window`. Main thread.
    void relayout_tab_popups(std::string_view id, engine::Window& window);
    // After a DPI change of the native window `window` known under `tab_id`: the tab's window is
    // placed again at its anchor and its popups laid over it. Main thread.
    void place_tab_window_after_dpi_change(const std::string& tab_id, std::uint64_t window);
    // Closes every popup that is not closing yet (the exit's drain).
    void close_all_popups();
    // Wakes the exit drain's waiter: a popup or another browser beside the tabs went.
    void notify_browser_gone() { wake_drain(); }

    // ---- request contexts (one per profile) ----
    // `ready` runs on the main thread with the profile's context, or with nothing when it cannot be
    // made. Main thread.
    void with_request_context(const std::string& profile_id,
                              std::function<void(engine::Ref<engine::RequestContext>)> ready) {
        profiles_->with_request_context(profile_id, std::move(ready));
    }
    void release_request_contexts_for_exit() { profiles_->release_for_exit(); } // main thread
    // Forgets the profile's cached request context and answers it with the profile's folder; no
    // new context of the profile is made until `profile_removed`. Main thread.
    ProfileContexts::Released release_profile_request_context(const std::string& profile_id);
    void profile_removed(const std::string& profile_id);

private:
    void run_show_task(ShowSnapshot snapshot);
    // Hands the build to the main thread. A refused hand-over would leave an entry that no build
    // completes and no one can close or reuse: it is removed, with an error line, and false returned.
    bool hand_build_task(const std::string& id, const std::string& url, const std::string& profile_id);
    void close_task(engine::Ref<engine::Browser> browser, engine::Ref<engine::Window> window);
    std::optional<TabEntry> remove_tab(std::string_view id);
    void wake_drain();

    MainDispatch dispatch_;
    // Bound to the main thread; the operations marked "main thread" assert they run there.
    std::shared_ptr<framework::ThreadChecker> main_thread_;
    platform::engine::Engine& engine_;
    BrowserEnvironment env_;
    std::shared_ptr<TabEvents> events_;

    mutable StateMap<TabEntry> tabs_;
    AwaitedFrames awaited_frames_;
    // The parts on `tabs_`, under its one lock.
    TabEntries entries_;
    TabSuspension suspension_;
    TabVisibility visibility_;
    PopupRegistry popups_;
    LoadWaiters load_waiters_;
    TabDialogs dialogs_;

    std::mutex drain_mutex_;
    std::condition_variable drain_wake_;

    std::shared_ptr<ProfileContexts> profiles_;
};

// The serialised origin of an address; "null" for one without a tuple origin or that does not parse.
std::string origin_of_address(std::string_view address);

// The channel of a tab script's page messages.
std::string_view tab_script_channel(types::args::TabScript script);

// The scroll-restore script run in a tab's main frame.
std::string scroll_restore_script(std::int32_t top, std::int32_t left);

// The initial document of a tab that is primed.
inline constexpr std::string_view kPrimingPageUrl =
    "data:text/html;charset=utf-8,%3C!doctype%20html%3E%3Chtml%20data-merivane-internal%3D%22tab-priming%22%3E%3C%2Fhtml%3E";

} // namespace merivane::browser
