/*
 * Shows, hides and closes tabs and drains them at exit, mostly in two steps. A TabVisibility call
 * changes the entry under the store's lock and returns what is left to do; TabService then does
 * that outside the lock, posting window work to the main thread. The entry's flags carry state
 * between calls: a show that comes too early leaves show_pending set, and show_if_ready picks it
 * up later. At exit the browsers are asked to close, the remaining ones are counted until a
 * deadline, and the store is then emptied.
 */
#include "support/log.hpp"

#include "plugins/browser/downloads/registry_state.hpp"
#include "plugins/browser/dialogs.hpp"
#include "plugins/browser/frame_probe.hpp"
#include "plugins/browser/tab_service.hpp"
#include "support/random.hpp"

namespace merivane::browser {

using types::events::CloseBrowserTabResult;
using types::events::CloseBrowserTabStatus;

// Copies what the main thread needs, so the show task never reads the entry itself. It also
// changes the entry: a due scroll restore is used up here, so a snapshot that is taken and dropped
// loses it.
ShowSnapshot TabVisibility::take_snapshot(TabEntry& e) {
    ShowSnapshot s{.id = e.id,
                   .browser = e.browser,
                   .window = e.window,
                   .anchor = e.anchor,
                   .rect = {e.rect_x, e.rect_y, e.rect_width, e.rect_height}};
    // While a pending_url is set the restore stays due for a later snapshot. Without one the flag
    // is cleared even at position 0,0, which needs no script.
    if (!e.pending_url && e.scroll_restore_pending) {
        e.scroll_restore_pending = false;
        if (e.scroll_x != 0 || e.scroll_y != 0) s.scroll_script = scroll_restore_script(e.scroll_y, e.scroll_x);
    }
    return s;
}

bool TabVisibility::show_window(const ShowSnapshot& snapshot) {
    main_thread_->assert_on_owner("TabVisibility::show_window");
    // The window may have closed between the snapshot and this task, so it is checked here on the
    // main thread before anything touches it.
    if (snapshot.window->is_closed()) return false;
    const PlacementInput input{snapshot.anchor, snapshot.rect.x, snapshot.rect.y, snapshot.rect.width,
                               snapshot.rect.height};
    geometry_place_browser(*snapshot.window, input, env_.placement);
    snapshot.window->show();
    // The same input is applied again now that the window is shown, so both placements must keep
    // using one PlacementInput.
    geometry_place_browser(*snapshot.window, input, env_.placement);
    env_.sync_window_decoration(snapshot.window->window_handle());
    env_.reassert_window_order();
    if (snapshot.scroll_script)
        if (auto frame = snapshot.browser->main_frame()) frame->execute_java_script(*snapshot.scroll_script, "", 0);
    return true;
}

void TabVisibility::hide_window(engine::Window& window) {
    main_thread_->assert_on_owner("TabVisibility::hide_window");
    if (window.is_closed()) return;
    // The foreground is handed back while the window is still visible; hiding comes after it.
    env_.return_foreground_to_owner(window.window_handle());
    window.hide();
    env_.sync_window_decoration(window.window_handle()); // its corner masks go with it
}

void TabService::run_show_task(ShowSnapshot snapshot) {
    // Holding self keeps the service alive until the posted task has run. Popups and the frame
    // probe follow only a window that was really shown, so a closed one ends the task early.
    dispatch_.post([this, self = shared_from_this(), snapshot = std::move(snapshot)]() mutable {
        if (!visibility_.show_window(snapshot)) return;
        set_tab_popups_visible(snapshot.id, true);
        frame_probe::request(*this, snapshot.id);
    });
}

// Changes only a suspended tab that is not closing; otherwise the default result lets show_tab
// carry on as usual. For a torn-down tab the entry is reset here and its address and profile are
// returned, because the rebuild has to happen after the lock is released. For a tab still being
// torn down only flags are set, and mark_hidden can take the request back.
TabVisibility::Resume TabVisibility::resume_for_show(std::string_view id) {
    return tabs_.with([&](auto& map) {
        Resume out;
        auto it = map.find(id);
        if (it == map.end()) return out;
        auto& e = it->second;
        if (!e.suspended || e.closing) return out;
        out.was_suspended = true;
        if (e.torn_down()) {
            reset_for_resume(e);
            out.rebuild.emplace(e.url, e.profile_id);
        } else {
            e.resume_requested = true;
            e.show_pending = true;
            e.hidden = false;
        }
        return out;
    });
}

TabVisibility::Show TabVisibility::mark_shown(std::string_view id) {
    return tabs_.with([&](auto& map) {
        Show out;
        auto it = map.find(id);
        if (it == map.end()) return out;
        auto& e = it->second;
        // A suspended tab passes even though it may be unusable, so that its show is recorded as
        // pending; only other unusable tabs are reported as tearing down.
        if (e.unusable() && !e.suspended) {
            out.found = Found::TearingDown;
            return out;
        }
        out.found = Found::Ok;
        // The awaited frame is registered under the same lock as the flags. Closing and take_all
        // drop it under that lock too, which keeps the two in step.
        awaited_frames_.await(id);
        e.hidden = false;
        e.last_used = Clock::now();
        e.clear_probe();
        // Exactly one path performs the show: either a snapshot is returned now and nothing stays
        // pending, or show_pending is set and take_pending_show returns the snapshot later.
        if (e.ready_to_show()) {
            e.show_pending = false;
            out.snapshot = take_snapshot(e);
        } else {
            e.show_pending = true;
        }
        return out;
    });
}

void TabService::show_tab(std::string_view id) {
    const auto resume = visibility_.resume_for_show(id);
    if (resume.was_suspended) log::info("show_tab: tab '{}' was suspended \u2014 resuming", id);
    // The rebuild comes before mark_shown, which then looks at the entry as the resume left it.
    if (resume.rebuild) resume_tab(std::string(id), resume.rebuild->first, resume.rebuild->second);

    emit_nav_state(id);

    using Found = TabVisibility::Found;
    auto [found, snapshot] = visibility_.mark_shown(id);
    if (found == Found::Missing) {
        log::error("show_tab: tab '{}' not found", id);
        return;
    }
    if (found == Found::TearingDown) {
        log::warn("show_tab: tab '{}' is tearing down", id);
        return;
    }
    // Undoes the mute that hide_tab_capture_scroll sets.
    set_mute_browser(id, false);
    if (snapshot) run_show_task(std::move(*snapshot));
}

// Testing and clearing show_pending happen under one lock, so when two callers race only one gets
// the snapshot and the show task is not posted twice.
std::optional<ShowSnapshot> TabVisibility::take_pending_show(std::string_view id) {
    return tabs_.with([&](auto& map) -> std::optional<ShowSnapshot> {
        auto it = map.find(id);
        if (it == map.end() || !it->second.show_pending || !it->second.ready_to_show()) return std::nullopt;
        it->second.show_pending = false;
        return take_snapshot(it->second);
    });
}

void TabService::show_if_ready(std::string_view id) {
    if (auto snapshot = visibility_.take_pending_show(id)) run_show_task(std::move(*snapshot));
}

TabVisibility::Hide TabVisibility::mark_hidden(std::string_view id) {
    return tabs_.with([&](auto& map) -> Hide {
        auto it = map.find(id);
        if (it == map.end()) return {};
        auto& e = it->second;
        // Hiding a suspended tab cancels what resume_for_show asked for. If a tab is shown and
        // then hidden before its teardown ends, resume_requested is false again. There is no
        // window work to do, hence Done.
        if (e.suspended) {
            e.resume_requested = false;
            e.hidden = true;
            e.show_pending = false;
            e.clear_probe();
            return {.outcome = Hidden::Done};
        }
        // An entry that is unusable without being suspended keeps its flags as they are.
        if (e.unusable()) return {.outcome = Hidden::Done};
        e.hidden = true;
        e.show_pending = false;
        e.clear_probe();
        return {.outcome = Hidden::Hide, .window = e.window};
    });
}

std::optional<types::args::ScrollPoint> TabVisibility::scroll_point(std::string_view id) const {
    return tabs_.with([&](const auto& map) -> std::optional<types::args::ScrollPoint> {
        auto it = map.find(id);
        if (it == map.end()) return std::nullopt;
        return types::args::ScrollPoint{it->second.scroll_x, it->second.scroll_y};
    });
}

void TabService::hide_tab(std::string_view id) {
    // Runs before the lookup, so an open file dialog is closed even if the tab turns out to be
    // missing or needs no hiding.
    dialogs_.close(env_.file_chooser.get(), std::string(id));
    using Hidden = TabVisibility::Hidden;
    auto [found, window] = visibility_.mark_hidden(id);
    if (found == Hidden::Missing) {
        log::error("hide_tab: tab '{}' not found", id);
        return;
    }
    if (found != Hidden::Hide) return;
    // The popups are told at once, while the tab's own window is hidden later in a posted task.
    set_tab_popups_visible(id, false);
    if (!window) return;
    dispatch_.post([this, self = shared_from_this(), window = std::move(window)]() mutable {
        visibility_.hide_window(*window);
    });
}

// Answers Closed although the tab is only hidden and muted: the entry stays in the store and
// show_tab can bring it back. The scroll point is read first, and its absence is also the test for
// a missing tab.
CloseBrowserTabResult TabService::hide_tab_capture_scroll(std::string_view id) {
    auto point = visibility_.scroll_point(id);
    if (!point) {
        log::warn("hide_tab_capture_scroll: tab '{}' not found", id);
        return {std::string(id), CloseBrowserTabStatus::Missing, std::nullopt};
    }
    hide_tab(id);
    set_mute_browser(id, true);
    return {std::string(id), CloseBrowserTabStatus::Closed, point};
}

// Picks how a tab ends and makes the whole state change under one lock. Depending on the state,
// the entry leaves the store, is marked closing, or goes on under a new id. Browser and window are
// returned only where the caller has work to do on them.
TabVisibility::Close TabVisibility::mark_closing(std::string_view id) {
    return tabs_.with([&](auto& map) -> Close {
        Close out;
        auto it = map.find(id);
        if (it == map.end()) return out;
        auto& e = it->second;
        if (e.suspended && !e.closing) {
            out.point = types::args::ScrollPoint{e.scroll_x, e.scroll_y};
            if (e.torn_down()) {
                // The entry is moved out so that its references are released by the caller,
                // outside the lock.
                out.removed = std::move(e);
                map.erase(it);
                awaited_frames_.forget(id);
                out.outcome = Closed::SuspendedRemoved;
                return out;
            }
            // The teardown is still running, so the mark is all that is needed here: it stops
            // resume_for_show from reviving the tab, and close_tab posts no work for this case.
            e.closing = true;
            e.show_pending = false;
            out.outcome = Closed::SuspendedMarked;
            return out;
        }
        // Reached by a second close of the same tab; close_tab reports it to its caller as
        // Missing.
        if (e.unusable()) {
            out.outcome = Closed::AlreadyClosing;
            return out;
        }
        out.point = types::args::ScrollPoint{e.scroll_x, e.scroll_y};
        out.downloads = e.downloads.size();
        // With two downloads, tab "t1" is erased and its entry put back under a fresh UUID in the
        // same locked step. Lookups of "t1" miss from then on, while the browser lives on for the
        // downloads.
        if (out.downloads > 0) {
            out.background_id = random::uuid_v4();
            auto entry = std::move(e);
            map.erase(it);
            awaited_frames_.forget(id);
            // The map key, entry.id and the value in shared_id must all be the new id, so that
            // code holding shared_id finds the moved entry.
            entry.id = out.background_id;
            entry.shared_id->set(out.background_id);
            entry.background_download = true;
            entry.hidden = true;
            // A show still waiting under the old id must not bring the background tab to the
            // screen.
            entry.show_pending = false;
            entry.clear_probe();
            out.browser = entry.browser;
            out.window = entry.window;
            map.emplace(out.background_id, std::move(entry));
            out.outcome = Closed::Background;
            return out;
        }
        e.closing = true;
        e.show_pending = false;
        out.browser = e.browser;
        out.window = e.window;
        out.outcome = Closed::Close;
        return out;
    });
}

CloseBrowserTabResult TabService::close_tab(std::string_view id) {
    // Waiters and dialogs are dropped before the state is looked at, so this happens for each
    // outcome, Missing included.
    load_waiters_.cancel(id);
    dialogs_.close(env_.file_chooser.get(), std::string(id));
    using Outcome = TabVisibility::Closed;
    auto step = visibility_.mark_closing(id);
    // The names bind to the fields of Close by position, so a change in that struct's field order
    // must be made here too. They refer to step itself, and the moves below empty it.
    auto& [outcome, point, removed, browser, window, downloads, background_id] = step;
    switch (outcome) {
    case Outcome::Missing:
        log::warn("close_tab: tab '{}' not found", id);
        return {std::string(id), CloseBrowserTabStatus::Missing, std::nullopt};
    case Outcome::AlreadyClosing:
        log::warn("close_tab: tab '{}' is already closing", id);
        return {std::string(id), CloseBrowserTabStatus::Missing, std::nullopt};
    case Outcome::SuspendedRemoved:
        wake_drain();
        removed.reset();
        log::info("close_tab: suspended tab '{}' removed", id);
        break;
    case Outcome::SuspendedMarked:
        break;
    case Outcome::Background:
        wake_drain(); // the old id left the store
        log::info("close_tab: tab '{}' has {} active download(s), moving to background", id, downloads);
        // The downloads are handed to the new id as well, because remove_tab_download later looks
        // the tab up by the id it is given.
        env_.downloads->reassign_tab_downloads(id, background_id);
        close_tab_popups(id);
        // The browser is hidden and sent to a blank page, not closed, so its downloads can go on.
        // remove_tab_download closes it after the last one.
        dispatch_.post([window = std::move(window), browser = std::move(browser)]() mutable {
            if (window && !window->is_closed()) window->hide();
            if (browser)
                if (auto frame = browser->main_frame()) frame->load_url("about:blank");
        });
        break;
    case Outcome::Close:
        if (!browser && !window) log::info("close_tab: tab '{}' closed before the engine built it", id);
        close_tab_popups(id);
        // Posted even when browser and window are both empty, which is the case of a tab closed
        // before it was built.
        dispatch_.post([this, self = shared_from_this(), browser = std::move(browser), window = std::move(window)]() mutable {
            close_task(std::move(browser), std::move(window));
        });
        break;
    }
    return {std::string(id), CloseBrowserTabStatus::Closed, point};
}

void TabVisibility::add_download(std::string_view id, std::string download_id) {
    tabs_.with([&](auto& map) {
        if (auto it = map.find(id); it != map.end()) it->second.downloads.push_back(std::move(download_id));
    });
}

// A background tab with downloads "a" and "b" stays open when "a" is removed; removing "b" empties
// the list, marks the entry closing and returns its browser and window. An ordinary tab stays open
// with an empty list. Since the mark makes a later call return nothing, the close is handed out
// once.
std::optional<TabVisibility::ToClose> TabVisibility::remove_download(std::string_view id, std::string_view download_id) {
    return tabs_.with([&](auto& map) -> std::optional<ToClose> {
        auto it = map.find(id);
        if (it == map.end()) return std::nullopt;
        auto& e = it->second;
        std::erase(e.downloads, download_id);
        if (!e.background_download || !e.downloads.empty() || e.unusable()) return std::nullopt;
        e.closing = true;
        e.show_pending = false;
        return ToClose{e.browser, e.window};
    });
}

void TabService::remove_tab_download(std::string_view id, std::string_view download_id) {
    auto close = visibility_.remove_download(id, download_id);
    if (!close) return;
    log::info("remove_tab_download: closing idle background tab '{}'", id);
    dispatch_.post([this, self = shared_from_this(), browser = std::move(close->browser),
                     window = std::move(close->window)]() mutable {
        close_task(std::move(browser), std::move(window));
    });
}

bool TabVisibility::mark_download_only(std::string_view id) {
    return tabs_.with([&](auto& map) {
        auto it = map.find(id);
        if (it == map.end()) return false;
        auto& e = it->second;
        // Only a tab that has not finished a first load qualifies. A repeated call answers false
        // because download_only is already set, so true means that this call made the change.
        if (e.first_load_done || e.download_only || e.background_download || e.agent_read) return false;
        e.download_only = true;
        return true;
    });
}

void TabService::notify_closed_tabs(const std::string& context_id, const std::vector<CloseBrowserTabResult>& results) {
    if (results.empty()) return;
    // A failed send is logged and not retried; the tabs stay closed either way.
    if (auto sent = events_->context_tabs_closed({.context_id = context_id, .closed_tabs = results}); !sent)
        log::warn("failed to notify frontend about closed CEF tabs: {}", sent.error().render());
}

std::vector<TabVisibility::ToClose> TabVisibility::open_browsers() const {
    return tabs_.with([](const auto& map) {
        std::vector<ToClose> out;
        // Applies the same test as live_browser_count, so an entry not yet built is included and
        // may carry an empty browser or window.
        for (const auto& [key, e] : map)
            if (!e.torn_down()) out.push_back({e.browser, e.window});
        return out;
    });
}

std::vector<engine::Ref<engine::Window>> TabVisibility::open_windows() const {
    return tabs_.with([](const auto& map) {
        std::vector<engine::Ref<engine::Window>> out;
        for (const auto& [key, e] : map)
            if (e.window && !e.torn_down()) out.push_back(e.window);
        return out;
    });
}

std::size_t TabVisibility::live_browser_count() const {
    return tabs_.with([](const auto& map) {
        std::size_t n = 0;
        for (const auto& [key, e] : map) n += e.torn_down() ? 0 : 1;
        return n;
    });
}

std::vector<TabEntry> TabVisibility::take_all() {
    return tabs_.with([this](auto& map) {
        std::vector<TabEntry> out;
        // Moving the entries out before clearing keeps their references from being released under
        // the lock.
        for (auto& [key, e] : map) out.push_back(std::move(e));
        map.clear();
        awaited_frames_.clear();
        return out;
    });
}

void TabService::close_all_tab_browsers() {
    auto pairs = visibility_.open_browsers();
    if (pairs.empty()) return;
    dispatch_.run_on_main([pairs = std::move(pairs)]() mutable {
        for (auto& [browser, window] : pairs) {
            // The window is closed directly only when there is no browser to ask.
            if (browser) {
                if (auto host = browser->host()) host->close_browser(true);
            } else if (window && !window->is_closed()) {
                window->close();
            }
        }
        // Clearing here releases the last references held by the task on the main thread.
        pairs.clear();
    });
}

void TabService::close_all_tab_windows() {
    auto windows = visibility_.open_windows();
    if (windows.empty()) return;
    dispatch_.run_on_main([windows = std::move(windows)]() mutable {
        for (auto& w : windows)
            if (!w->is_closed()) w->close();
        windows.clear();
    });
}

// Adds up tabs that are not torn down, popups and hidden download queues. A queue counts once
// however many of its three conditions hold, and one that is still spawning counts before it has a
// browser. With two tabs, one popup and one queue the answer is 4.
std::size_t TabService::open_browser_count() const {
    const std::size_t hidden = env_.downloads->with_hidden_downloads([](const auto& entries) {
        std::size_t n = 0;
        for (const auto& [key, queue] : entries) n += queue.browser || queue.spawning || queue.closing ? 1 : 0;
        return n;
    });
    return live_browser_count() + popups_.size() + hidden;
}

void TabService::take_all_tabs_for_exit() {
    auto all = visibility_.take_all();
    wake_drain();
    if (all.empty()) return;
    // The entries are cleared inside the task so that their browsers and windows are released on
    // the main thread.
    dispatch_.run_on_main([all = std::move(all)]() mutable { all.clear(); });
}

bool TabService::wait_browsers_closed(std::chrono::milliseconds limit) {
    return wait_browsers_closed_until(std::chrono::steady_clock::now() + limit) == 0;
}

std::size_t TabService::wait_browsers_closed_until(std::chrono::steady_clock::time_point deadline) {
    // The count is taken with drain_mutex_ held, so code holding a lock that the count needs must
    // not wait for this mutex.
    std::unique_lock lock(drain_mutex_);
    for (;;) {
        const auto open = open_browser_count();
        const auto now = std::chrono::steady_clock::now();
        // The count comes before the deadline test, so a deadline already past still gives one
        // true count. With 100 ms left the wait below lasts at most 100 ms, with 2 s left at most
        // 250 ms.
        if (open == 0 || now >= deadline) return open;
        // A wake may come from a removal the count does not see yet: look again at least every 250 ms.
        drain_wake_.wait_for(lock, std::min<std::chrono::steady_clock::duration>(deadline - now, std::chrono::milliseconds(250)));
    }
}

bool TabService::drain_for_exit(std::chrono::steady_clock::time_point deadline) {
    // This thread blocks while the closes run on the main thread, so calling it there would keep
    // them from running.
    main_thread_->assert_not_on_owner("TabService::drain_for_exit");
    close_all_popups();
    if (const auto count = open_browser_count(); count > 0) {
        log::info("drain_for_app_exit: closing {} browser(s)", count);
        close_all_tab_browsers();
        const auto now = std::chrono::steady_clock::now();
        // Half of the remaining time goes to the normal close and the rest to the forced one: with
        // 10 s left, windows are force-closed after 5 s. A deadline already past gives no waiting,
        // just one count.
        const auto half = now < deadline ? now + (deadline - now) / 2 : now;
        if (const auto left = wait_browsers_closed_until(half); left == 0) {
            log::info("drain_for_app_exit: all browsers closed");
        } else {
            log::warn("drain_for_app_exit: {} browser(s) did not close in time; force-closing windows", left);
            close_all_tab_windows();
            if (const auto still = wait_browsers_closed_until(deadline); still > 0)
                log::error("drain_for_app_exit: {} browser(s) still alive at the exit deadline", still);
        }
    }
    // Must be counted before the store is emptied, because the tabs taken out no longer count and
    // a live browser would be missed.
    const auto open = open_browser_count();
    take_all_tabs_for_exit();
    if (open > 0) {
        log::error("drain_for_app_exit: {} browser(s) alive \u2014 keeping request contexts", open);
        return false;
    }
    std::weak_ptr<TabService> weak = weak_from_this();
    // The task holds only a weak reference, so it does nothing if the service is gone by the time
    // it runs.
    dispatch_.run_on_main([weak] {
        if (auto self = weak.lock()) self->release_request_contexts_for_exit();
    });
    return true;
}

} // namespace merivane::browser
