#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/thread_checker.hpp"
#include "plugins/browser/awaited_frames.hpp"
#include "plugins/browser/geometry.hpp"
#include "plugins/browser/state_map.hpp"
#include "plugins/browser/store.hpp"

namespace merivane::browser {

// What the probe of a shown tab's first frame needs of its entry.
struct FrameProbeJob {
    std::shared_ptr<SharedTabId> tab_id;
    engine::Ref<engine::Browser> browser;
    engine::Ref<engine::Window> window;
};

// What a frame probe's answer did: ignored (not the probe outstanding), presented, to be retried
// or given up.
enum class FrameProbeOutcome { Stale, Presented, Retry, GiveUp };

// A primed tab's browser and the address it loads once primed.
struct PendingPriming {
    engine::Ref<engine::Browser> browser;
    std::string url;
};

struct TabUserAgent {
    std::optional<std::string> user_agent;
    bool agent_read = false;
};

struct TabProfile {
    std::string profile_id;
    std::optional<std::string> context_id;
    friend bool operator==(const TabProfile&, const TabProfile&) = default;
};

// The tab store's entries: adding and removing them, what is asked of one and the small changes
// to one. Works on the service's store under that store's one lock, never calling out while it
// holds it (references it hands out are released by the caller). Any thread, except the
// operations marked "main thread", which assert it.
class TabEntries {
public:
    TabEntries(StateMap<TabEntry>& tabs, AwaitedFrames& awaited_frames,
               std::shared_ptr<framework::ThreadChecker> main_thread)
        : tabs_(tabs), awaited_frames_(awaited_frames), main_thread_(std::move(main_thread)) {}

    // False when the id is taken.
    bool insert(TabEntry entry);
    // Takes the entry out of the store; it no longer awaits a frame.
    std::optional<TabEntry> remove(std::string_view id);

    std::size_t tab_count() const;
    bool contains_tab(std::string_view id) const;
    struct BrowserLookup {
        bool found = false;
        engine::Ref<engine::Browser> browser; // none while the tab is tearing down
    };
    BrowserLookup find_usable_browser(std::string_view id) const;
    // The usable browser; a tab not in the store is logged.
    engine::Ref<engine::Browser> tab_browser(std::string_view id) const;
    // The browser in any state, also one tearing down.
    engine::Ref<engine::Browser> any_browser(std::string_view id) const;
    engine::Ref<engine::Window> tab_window(std::string_view id) const;
    bool is_priming(std::string_view id) const;
    bool is_agent_read_tab(std::string_view id) const;
    bool is_tab_visible(std::string_view id) const;
    std::optional<std::string> tab_url(std::string_view id) const;
    std::optional<TabUserAgent> tab_user_agent(std::string_view id) const;
    std::optional<TabProfile> tab_context_and_profile(std::string_view id) const;
    std::optional<std::string> tab_id_for_browser(std::int32_t browser_id) const;
    std::optional<TabProfile> tab_profile_for_browser(std::int32_t browser_id) const;
    std::optional<types::args::TabScript> tab_script_for_channel(std::string_view id, std::string_view channel) const;
    std::optional<std::string> tab_script_origin(std::string_view id) const;
    // The tab of the browser, else the tab `popup_parent` names (the browser is one of its popups).
    std::optional<TabIdentity> tab_identity_for_browser(std::int32_t browser_id,
                                                        const std::optional<std::string>& popup_parent) const;
    std::vector<TabIdentity> tabs_with_url_prefix(std::string_view prefix) const;
    std::vector<std::string> tabs_in_memory() const;
    bool tab_close_allowed(std::string_view id) const;
    bool tab_has_no_live_browser(std::string_view id) const;

    void set_priming_observer(std::string_view id, engine::Ref<Registration> registration);
    void set_probe_observer(std::string_view id, engine::Ref<Registration> registration);
    void set_tab_url(std::string_view id, std::string url);
    void set_tab_scroll(std::string_view id, std::int32_t x, std::int32_t y);
    void mark_first_load_done(std::string_view id);
    bool take_primed(std::string_view id);
    std::optional<PendingPriming> take_pending_priming(std::string_view id);

    struct RectChange {
        bool found = false;
        engine::Ref<engine::Window> window; // to place; none while the tab is closing or torn down
    };
    // Stores the tab's anchor and rectangle.
    RectChange set_rect(std::string_view id, const PlacementInput& input);
    struct Placement {
        engine::Ref<engine::Window> window;
        PlacementInput input;
    };
    // The usable tab's window and where it goes; nothing for a tab without an anchor or window.
    std::optional<Placement> anchored_placement(std::string_view id) const;

    // Marks probe `number` outstanding; nothing for a tab that is hidden, suspended, tearing down
    // or lacks its browser or window.
    std::optional<FrameProbeJob> begin_frame_probe(std::string_view id, std::int32_t number);
    FrameProbeOutcome record_frame_probe_result(std::string_view id, std::int32_t number, bool failed);

    enum class BrowserStored { Stored, Late, Orphan };
    struct StoredBrowser {
        BrowserStored outcome = BrowserStored::Orphan;
        // Set when the stored browser is to be primed.
        std::shared_ptr<SharedTabId> priming_id;
        std::vector<types::args::TabScript> scripts;
    };
    // The engine's browser of the tab: the first one wins, a late one is not stored; Orphan when
    // the tab left the store. Main thread.
    StoredBrowser store_browser(std::string_view id, const engine::Ref<engine::Browser>& browser);
    enum class WindowStored { Gone, Closing, Open };
    // The window built for the tab; Closing when the tab was closed meanwhile. Main thread.
    WindowStored store_window(std::string_view id, engine::Ref<engine::Window> window);

private:
    StateMap<TabEntry>& tabs_;
    AwaitedFrames& awaited_frames_;
    std::shared_ptr<framework::ThreadChecker> main_thread_;
};

} // namespace merivane::browser
