/*
 * Counts the tabs that fall under the live-tab limit, puts hidden ones to sleep by closing their
 * browser and window, and rebuilds them later from the same entry. The limit works on a snapshot,
 * so the choice is tested again under the store's lock before a tab is marked. Closing is then
 * posted, and the engine's two reports, browser closed and window destroyed, come back on the main
 * thread. Both lead to remove_if_torn_down, which keeps a suspended entry, resumes it when asked,
 * or erases a torn-down one. Engine calls and events happen after the lock is released.
 */
#include <fmt/format.h>
#include "support/log.hpp"

#include <algorithm>

#include "plugins/browser/suspension.hpp"
#include "plugins/browser/tab_limit.hpp"
#include "plugins/browser/tab_service.hpp"

namespace merivane::browser {

namespace {

// Suspendable, without the popup test.
bool suspension_allowed(const TabEntry& e) {
    // A set pending_url means the tab still waits for its real address after priming, and without
    // a browser there is nothing to close yet.
    return e.ordinary_live() && e.hidden && e.browser && !e.pending_url && e.downloads.empty();
}

// The limit's view of the store and the popup registry.
class ServiceLimitStore final : public TabStore {
public:
    explicit ServiceLimitStore(TabService& service) : service_(service) {}
    TabSnapshot tab_snapshot() override {
        auto snapshot = service_.live_tab_snapshot();
        TabSnapshot out{.live_count = snapshot.live_count};
        // The ids are moved out of the local snapshot; live_count may exceed the number of
        // candidates, since visible or still loading tabs count too.
        for (auto& c : snapshot.candidates) out.candidates.push_back({std::move(c.id), c.last_used});
        return out;
    }
    bool tab_has_popup(std::string_view id) override { return service_.popups().tab_has_popup(id); }
    void suspend_tab(std::string_view id, std::uint64_t live_count, std::uint64_t limit) override {
        service_.suspend_tab(std::string(id), live_count, limit);
    }

private:
    TabService& service_;
};

} // namespace

// Run this under the store's lock on a torn-down entry. The address, profile, scripts, rectangle
// and scroll offsets stay, as the rebuild reads them again.
void reset_for_resume(TabEntry& e) {
    e.suspended = false;
    e.resume_requested = false;
    e.browser_closed = false;
    e.window_destroyed = false;
    e.primed = false;
    e.browser_identifier.reset();
    e.clear_probe();
    e.browser.reset();
    e.window.reset();
    e.priming_observer.reset();
    e.probe_observer.reset();
    e.scroll_restore_pending = true;
    e.last_used = Clock::now();
    // Scripts must be primed anew in the new browser: with a pending address build_tab opens the
    // priming page first, and finish_priming loads the real one.
    if (!e.scripts.empty()) e.pending_url = e.url;
}

void TabService::enforce_live_tab_limit() {
    ServiceLimitStore store(*this);
    apply_live_tab_limit(store, suspension_.live_tab_limit());
}

std::optional<TabSuspension::ToClose> TabSuspension::mark_suspended(const std::string& id, std::uint64_t counted,
                                                                    std::uint64_t limit) {
    return tabs_.with([&](auto& map) -> std::optional<ToClose> {
        auto it = map.find(id);
        // The snapshot was taken under an earlier lock, so the tab may since have been shown,
        // started a download or gone.
        if (it == map.end() || !suspension_allowed(it->second)) return std::nullopt;
        auto& e = it->second;
        log::info("[tab-lru] suspending tab {} ({}): {} live tabs over limit {}", id, e.url, counted, limit);
        // This takes the tab out of ordinary_live at once: with 11 live tabs and a limit of 10,
        // the next snapshot counts 10 although the browser is still open.
        e.suspended = true;
        e.show_pending = false;
        e.scroll_restore_pending = true;
        // The references are copied, not moved: the entry keeps its own until the browser and
        // window reports arrive.
        return ToClose{e.browser, e.window};
    });
}

engine::Ref<engine::Window> TabSuspension::mark_browser_closed(const std::string& id) {
    main_thread_->assert_on_owner("TabSuspension::mark_browser_closed");
    // Declared outside the lambda so that the reference outlives the locked section; dropping it
    // inside could run the browser's teardown with the lock held.
    engine::Ref<engine::Browser> released;
    auto window = tabs_.with([&](auto& map) -> engine::Ref<engine::Window> {
        auto it = map.find(id);
        if (it == map.end()) return {};
        auto& e = it->second;
        e.browser_closed = true;
        released = std::move(e.browser);
        // A suspended entry outlives its browser and must not go on carrying the identifier of one
        // that is gone.
        if (e.suspended) e.browser_identifier.reset();
        return e.window;
    });
    released.reset();
    return window;
}

void TabSuspension::mark_window_destroyed(const std::string& id) {
    main_thread_->assert_on_owner("TabSuspension::mark_window_destroyed");
    engine::Ref<engine::Window> released;
    tabs_.with([&](auto& map) {
        auto it = map.find(id);
        if (it == map.end()) return;
        it->second.window_destroyed = true;
        // Flag and reference change in one locked step, so a destroyed window is not seen in the
        // slot.
        released = std::move(it->second.window);
    });
    released.reset();
}

void TabService::suspend_tab(const std::string& id, std::uint64_t counted, std::uint64_t limit) {
    auto chosen = suspension_.mark_suspended(id, counted, limit);
    if (!chosen) return;
    events_->suspend_tab(id);
    // Holding self keeps the service alive until the task has run, which is what makes the
    // captured this valid.
    dispatch_.post([this, self = shared_from_this(), browser = std::move(chosen->browser),
                     window = std::move(chosen->window)]() mutable {
        close_task(std::move(browser), std::move(window));
    });
}

void TabService::on_tab_browser_closed(const std::string& id) {
    main_thread_->assert_on_owner("TabService::on_tab_browser_closed");
    auto window = suspension_.mark_browser_closed(id);
    // The window is closed after the lock is released, and the is_closed test avoids closing it
    // twice.
    if (window && !window->is_closed()) window->close();
    window.reset();
    remove_if_torn_down(id);
    wake_drain();
}

void TabService::on_tab_window_destroyed(const std::string& id) {
    main_thread_->assert_on_owner("TabService::on_tab_window_destroyed");
    env_.forget_native_window(id);
    suspension_.mark_window_destroyed(id);
    remove_if_torn_down(id);
    wake_drain();
}

void TabService::remove_if_torn_down(const std::string& id) {
    if (popups_.tab_has_popup(id)) return; // the popup's own teardown asks again
    struct State {
        bool found = false, suspended = false, closing = false;
    };
    // This copy only picks the branch. The lock is released in between, so both branches look the
    // tab up again before changing it.
    const auto state = tabs_.with([&](const auto& map) {
        auto it = map.find(id);
        if (it == map.end()) return State{};
        return State{true, it->second.suspended, it->second.closing};
    });
    if (!state.found) return;
    // A suspended tab stays in the store even when fully torn down. If a resume was requested
    // while just the browser had closed, torn_down() is still false and nothing happens; the
    // window's report then starts the rebuild.
    if (state.suspended && !state.closing) {
        std::optional<std::pair<std::string, std::string>> resume; // url, profile
        tabs_.with([&](auto& map) {
            auto it = map.find(id);
            if (it == map.end()) return;
            auto& e = it->second;
            if (e.suspended && e.resume_requested && e.torn_down() && !e.closing) {
                // Resetting in the same locked step as the test clears resume_requested, so a
                // second call cannot resume the tab twice.
                reset_for_resume(e);
                resume.emplace(e.url, e.profile_id);
            }
        });
        if (resume) resume_tab(id, resume->first, resume->second);
        return;
    }
    // The entry is moved out and returned, so the references it still holds are released after the
    // lock.
    auto removed = tabs_.with([&](auto& map) -> std::optional<TabEntry> {
        auto it = map.find(id);
        if (it == map.end() || !it->second.torn_down()) return std::nullopt;
        auto entry = std::move(it->second);
        map.erase(it);
            awaited_frames_.forget(id);
        return entry;
    });
    if (!removed) return;
    wake_drain();
    log::info("remove_if_torn_down: tab '{}' fully closed", id);
    if (log::enabled(log::Level::debug)) log_tab_lru_state("finalize " + id);
}

void TabService::resume_tab(const std::string& id, const std::string& url, const std::string& profile_id) {
    if (env_.shutting_down()) {
        log::warn("[tab-lru] app exit shutdown is active \u2014 dropping resumed tab {}", id);
        // The entry was reset before this call and holds no browser or window, so dropping it is
        // enough.
        remove_tab(id);
        return;
    }
    log::info("[tab-lru] resuming tab {} at {}", id, url);
    // On refusal hand_build_task has already removed the entry.
    if (!hand_build_task(id, url, profile_id)) return;
    // The tab counts as live again, so a store at 10 of 10 is now at 11 and another tab may have
    // to sleep.
    enforce_live_tab_limit();
    if (log::enabled(log::Level::debug)) log_tab_lru_state("resume " + id);
}

// With three ordinary tabs, one visible, one without a browser yet and one hidden and idle, the
// count is 3 and the candidates are 1.
LiveTabSnapshot TabSuspension::live_tab_snapshot() const {
    return tabs_.with([](const auto& map) {
        LiveTabSnapshot out;
        for (const auto& [key, e] : map) {
            if (!e.ordinary_live()) continue;
            ++out.live_count;
            if (suspension_allowed(e)) out.candidates.push_back({e.id, e.last_used});
        }
        return out;
    });
}

CanvasTabReadState TabSuspension::canvas_tab_read_state(std::string_view id) const {
    return tabs_.with([&](const auto& map) {
        auto it = map.find(id);
        if (it == map.end()) return CanvasTabReadState::NotLive;
        const auto& e = it->second;
        if (e.background_download || e.closing) return CanvasTabReadState::Closing;
        // A suspended tab's browser is closed on purpose: it reads as not live, not as closing.
        if (e.suspended) return CanvasTabReadState::NotLive;
        // Tested before the browser, because a tab whose window went first can still hold its
        // browser reference.
        if (e.browser_closed || e.window_destroyed) return CanvasTabReadState::Closing;
        if (e.browser) return CanvasTabReadState::Live;
        return CanvasTabReadState::BeingCreated;
    });
}

void TabSuspension::log_lru_state(std::string_view reason) const {
    tabs_.with([&](const auto& map) {
        std::size_t live = 0, suspended = 0;
        for (const auto& [key, e] : map) {
            live += e.ordinary_live() ? 1 : 0;
            suspended += e.suspended ? 1 : 0;
        }
        // No entry is counted twice, since ordinary_live excludes suspended tabs, so this cannot
        // wrap below zero: 12 entries with 8 live and 3 suspended leave 1.
        const auto off_limit = map.size() - live - suspended;
        if (!log::enabled(log::Level::debug)) return;
        log::debug("[tab-lru] tabs after {}: live {}/{}, suspended {}, off-limit {} "
                   "(messenger/downloads/closing/agent-read)",
                   reason, live, live_tab_limit_, suspended, off_limit);
        // These pointers lead into the map and are valid just while the lock is held, so sorting
        // and logging stay inside it.
        std::vector<const TabEntry*> entries;
        for (const auto& [key, e] : map) entries.push_back(&e);
        std::ranges::stable_sort(entries, {}, [](const TabEntry* e) { return e->last_used; });
        const auto now = Clock::now();
        for (const auto* e : entries) {
            if (!log::enabled(log::Level::debug)) return;
            // Suspended is tested first, as such an entry can still hold its browser until the
            // close is reported.
            const char* state = e->suspended ? "suspended" : e->closing ? "closing" : e->browser ? "live" : "creating";
            const char* tag = e->is_messenger()          ? " [messenger]"
                              : e->background_download ? " [download]"
                              : e->agent_read          ? " [agent-read]"
                                                       : "";
            log::debug("[tab-lru]   {:<9} {:<7} last_used={}s ago id={} url={}{}", state,
                       e->hidden ? "hidden" : "visible",
                       std::chrono::duration_cast<std::chrono::seconds>(now - e->last_used).count(), e->id, e->url,
                       tag);
        }
    });
}

} // namespace merivane::browser
