#include <fmt/format.h>
#include "support/log.hpp"

#include "plugins/browser/tab_service.hpp"
#include "plugins/browser/scripts/compose.hpp"
#include "support/url/url.hpp"
#include "plugins/browser/view_utils.hpp"

namespace merivane::browser {

void set_tab_window(TabEntry& entry, engine::Ref<engine::Window> window) {
    if (entry.window_destroyed) return; // `window` releases the given reference here
    entry.window = std::move(window);   // the held one, if any, is released by the assignment
}

std::string scroll_restore_script(std::int32_t top, std::int32_t left) {
    return scripts::scroll_restore_script(top, left);
}

TabService::TabService(platform::engine::Engine& engine, BrowserEnvironment env, std::shared_ptr<TabEvents> events,
                       std::uint64_t live_tab_limit)
    : dispatch_(engine), main_thread_(dispatch_.main_thread_checker()), engine_(engine),
      env_(commands::whole_host(std::move(env))), events_(std::move(events)),
      entries_(tabs_, awaited_frames_, main_thread_), suspension_(tabs_, live_tab_limit, main_thread_),
      visibility_(tabs_, awaited_frames_, env_, main_thread_), profiles_(std::make_shared<ProfileContexts>(dispatch_, env_)) {}

std::optional<TabEntry> TabService::remove_tab(std::string_view id) {
    auto removed = entries_.remove(id);
    if (removed) wake_drain();
    return removed;
}

bool TabEntries::insert(TabEntry entry) {
    return tabs_.with([&](auto& map) {
        if (map.contains(entry.id)) return false;
        auto key = entry.id;
        map.emplace(std::move(key), std::move(entry));
        return true;
    });
}

std::optional<TabEntry> TabEntries::remove(std::string_view id) {
    return tabs_.with([&](auto& map) -> std::optional<TabEntry> {
        auto it = map.find(id);
        if (it == map.end()) return std::nullopt;
        auto entry = std::move(it->second);
        map.erase(it);
        awaited_frames_.forget(id);
        return entry;
    });
}

std::optional<FrameProbeJob> TabEntries::begin_frame_probe(std::string_view id, std::int32_t number) {
    return tabs_.with([&](auto& map) -> std::optional<FrameProbeJob> {
        auto it = map.find(id);
        if (it == map.end()) return std::nullopt;
        auto& e = it->second;
        if (e.hidden || e.suspended || e.unusable() || !e.browser || !e.window) return std::nullopt;
        e.probe_pending = true;
        e.probe_sequence = number;
        return FrameProbeJob{e.shared_id, e.browser, e.window};
    });
}

FrameProbeOutcome TabEntries::record_frame_probe_result(std::string_view id, std::int32_t number, bool failed) {
    return tabs_.with([&](auto& map) {
        auto it = map.find(id);
        if (it == map.end()) return FrameProbeOutcome::Stale;
        auto& e = it->second;
        if (!e.probe_pending || e.probe_sequence != number) return FrameProbeOutcome::Stale;
        e.probe_pending = false;
        if (failed) {
            if (e.probe_attempts > 2) return FrameProbeOutcome::GiveUp;
            ++e.probe_attempts;
            return FrameProbeOutcome::Retry;
        }
        awaited_frames_.forget(id);
        return FrameProbeOutcome::Presented;
    });
}

void TabService::wake_drain() {
    { std::lock_guard lock(drain_mutex_); }
    drain_wake_.notify_all();
}

std::size_t TabEntries::tab_count() const {
    return tabs_.with([](const auto& map) { return map.size(); });
}

bool TabEntries::contains_tab(std::string_view id) const {
    return tabs_.with([&](const auto& map) { return map.contains(id); });
}

TabEntries::BrowserLookup TabEntries::find_usable_browser(std::string_view id) const {
    return tabs_.with([&](const auto& map) -> BrowserLookup {
        auto it = map.find(id);
        if (it == map.end()) return {};
        if (it->second.unusable()) return {.found = true};
        return {.found = true, .browser = it->second.browser};
    });
}

engine::Ref<engine::Browser> TabEntries::tab_browser(std::string_view id) const {
    auto lookup = find_usable_browser(id);
    if (!lookup.found) log::warn("tab_browser: tab '{}' not found", id);
    return std::move(lookup.browser);
}

engine::Ref<engine::Browser> TabEntries::any_browser(std::string_view id) const {
    return tabs_.with([&](const auto& map) -> engine::Ref<engine::Browser> {
        auto it = map.find(id);
        return it == map.end() ? engine::Ref<engine::Browser>() : it->second.browser;
    });
}

engine::Ref<engine::Window> TabEntries::tab_window(std::string_view id) const {
    return tabs_.with([&](const auto& map) -> engine::Ref<engine::Window> {
        auto it = map.find(id);
        return it == map.end() ? engine::Ref<engine::Window>() : it->second.window;
    });
}

bool TabEntries::is_priming(std::string_view id) const {
    return tabs_.with([&](const auto& map) {
        auto it = map.find(id);
        return it != map.end() && it->second.pending_url.has_value();
    });
}

bool TabEntries::is_agent_read_tab(std::string_view id) const {
    return tabs_.with([&](const auto& map) {
        auto it = map.find(id);
        return it != map.end() && it->second.agent_read;
    });
}

bool TabEntries::is_tab_visible(std::string_view id) const {
    return tabs_.with([&](const auto& map) {
        auto it = map.find(id);
        return it != map.end() && !it->second.unusable() && !it->second.hidden;
    });
}

std::optional<std::string> TabEntries::tab_url(std::string_view id) const {
    auto url = tabs_.with([&](const auto& map) -> std::optional<std::string> {
        auto it = map.find(id);
        if (it == map.end()) return std::nullopt;
        return it->second.url;
    });
    if (!url) log::warn("tab_url: tab '{}' not found", id);
    return url;
}

std::string_view tab_script_channel(types::args::TabScript script) {
    switch (script) {
    case types::args::TabScript::ScrollProbe: return "scroll.position";
    case types::args::TabScript::TelegramProbe: return "telegram";
    }
    return {};
}

std::optional<TabUserAgent> TabEntries::tab_user_agent(std::string_view id) const {
    return tabs_.with([&](const auto& map) -> std::optional<TabUserAgent> {
        auto it = map.find(id);
        if (it == map.end()) return std::nullopt;
        return TabUserAgent{it->second.user_agent, it->second.agent_read};
    });
}

std::optional<TabProfile> TabEntries::tab_context_and_profile(std::string_view id) const {
    return tabs_.with([&](const auto& map) -> std::optional<TabProfile> {
        auto it = map.find(id);
        if (it == map.end()) return std::nullopt;
        return TabProfile{it->second.profile_id, it->second.context_id};
    });
}

std::optional<std::string> TabEntries::tab_id_for_browser(std::int32_t browser_id) const {
    return tabs_.with([&](const auto& map) -> std::optional<std::string> {
        for (const auto& [key, e] : map)
            if (e.browser_identifier == browser_id) return e.id;
        return std::nullopt;
    });
}

std::optional<TabProfile> TabEntries::tab_profile_for_browser(std::int32_t browser_id) const {
    return tabs_.with([&](const auto& map) -> std::optional<TabProfile> {
        for (const auto& [key, e] : map)
            if (e.browser_identifier == browser_id) return TabProfile{e.profile_id, e.context_id};
        return std::nullopt;
    });
}

std::optional<types::args::TabScript> TabEntries::tab_script_for_channel(std::string_view id, std::string_view channel) const {
    return tabs_.with([&](const auto& map) -> std::optional<types::args::TabScript> {
        auto it = map.find(id);
        if (it == map.end()) return std::nullopt;
        for (const auto script : it->second.scripts)
            if (tab_script_channel(script) == channel) return script;
        return std::nullopt;
    });
}

std::optional<std::string> TabEntries::tab_script_origin(std::string_view id) const {
    return tabs_.with([&](const auto& map) -> std::optional<std::string> {
        auto it = map.find(id);
        if (it == map.end()) return std::nullopt;
        return it->second.script_origin;
    });
}

std::string origin_of_address(std::string_view address) {
    const auto parsed = url::parse(address);
    return parsed ? parsed->origin() : std::string("null");
}

void TabEntries::set_priming_observer(std::string_view id, engine::Ref<Registration> registration) {
    tabs_.with([&](auto& map) {
        if (auto it = map.find(id); it != map.end()) std::swap(it->second.priming_observer, registration);
    });
    registration.reset(); // the one replaced, or the one given for a tab not in the store: outside the lock
}

void TabEntries::set_probe_observer(std::string_view id, engine::Ref<Registration> registration) {
    tabs_.with([&](auto& map) {
        if (auto it = map.find(id); it != map.end()) std::swap(it->second.probe_observer, registration);
    });
    registration.reset();
}

void TabService::close_tab_browser_gracefully(std::string_view id) {
    auto browser = entries_.any_browser(id);
    if (!browser) return;
    dispatch_.run_on_main([browser = std::move(browser)] {
        if (auto host = browser->host()) host->close_browser(false);
    });
}

std::optional<TabIdentity> TabService::tab_identity_for_browser(std::int32_t browser_id) const {
    return entries_.tab_identity_for_browser(browser_id, popups_.popup_parent_tab(browser_id)); // before the store's lock
}

std::optional<TabIdentity> TabEntries::tab_identity_for_browser(std::int32_t browser_id,
                                                                const std::optional<std::string>& popup_parent) const {
    return tabs_.with([&](const auto& map) -> std::optional<TabIdentity> {
        for (const auto& [key, e] : map)
            if (e.browser_identifier == browser_id) return TabIdentity{e.id, e.profile_id, e.context_id};
        if (popup_parent)
            if (auto it = map.find(*popup_parent); it != map.end())
                return TabIdentity{it->second.id, it->second.profile_id, it->second.context_id};
        return std::nullopt;
    });
}

std::vector<TabIdentity> TabEntries::tabs_with_url_prefix(std::string_view prefix) const {
    return tabs_.with([&](const auto& map) {
        std::vector<TabIdentity> out;
        for (const auto& [key, e] : map)
            if (e.url.starts_with(prefix) && !e.suspended && !e.unusable())
                out.push_back({e.id, e.profile_id, e.context_id});
        return out;
    });
}

std::vector<std::string> TabEntries::tabs_in_memory() const {
    return tabs_.with([](const auto& map) {
        std::vector<std::string> out;
        for (const auto& [key, e] : map)
            if (e.ordinary_live() && e.browser) out.push_back(e.id);
        return out;
    });
}

void TabEntries::set_tab_url(std::string_view id, std::string url) {
    tabs_.with([&](auto& map) {
        if (auto it = map.find(id); it != map.end()) it->second.url = std::move(url);
    });
}

void TabEntries::set_tab_scroll(std::string_view id, std::int32_t x, std::int32_t y) {
    tabs_.with([&](auto& map) {
        if (auto it = map.find(id); it != map.end()) {
            it->second.scroll_x = x;
            it->second.scroll_y = y;
        }
    });
}

void TabEntries::mark_first_load_done(std::string_view id) {
    tabs_.with([&](auto& map) {
        if (auto it = map.find(id); it != map.end()) it->second.first_load_done = true;
    });
}

bool TabEntries::take_primed(std::string_view id) {
    return tabs_.with([&](auto& map) {
        auto it = map.find(id);
        return it != map.end() && std::exchange(it->second.primed, false);
    });
}

bool TabEntries::tab_close_allowed(std::string_view id) const {
    return tabs_.with([&](const auto& map) {
        auto it = map.find(id);
        return it == map.end() || it->second.browser_closed;
    });
}

bool TabEntries::tab_has_no_live_browser(std::string_view id) const {
    return tabs_.with([&](const auto& map) {
        auto it = map.find(id);
        if (it == map.end()) return true;
        const auto& e = it->second;
        if (e.closing || e.suspended || e.background_download) return true;
        return !e.browser;
    });
}

std::optional<PendingPriming> TabEntries::take_pending_priming(std::string_view id) {
    engine::Ref<Registration> observer;
    auto pending = tabs_.with([&](auto& map) -> std::optional<PendingPriming> {
        auto it = map.find(id);
        if (it == map.end() || !it->second.pending_url) return std::nullopt;
        auto& e = it->second;
        PendingPriming out{e.browser, std::move(*e.pending_url)};
        e.pending_url.reset();
        e.primed = true;
        observer = std::move(e.priming_observer);
        return out;
    });
    observer.reset(); // ends the observer, outside the lock
    return pending;
}

TabEntries::StoredBrowser TabEntries::store_browser(std::string_view id, const engine::Ref<engine::Browser>& browser) {
    main_thread_->assert_on_owner("TabEntries::store_browser");
    return tabs_.with([&](auto& map) -> StoredBrowser {
        auto it = map.find(id);
        if (it == map.end()) return {.outcome = BrowserStored::Orphan};
        auto& e = it->second;
        if (e.browser || e.browser_closed) return {.outcome = BrowserStored::Late}; // the first browser wins
        e.browser_identifier = browser->identifier();
        e.browser = browser;
        StoredBrowser out{.outcome = BrowserStored::Stored};
        if (e.pending_url) {
            out.priming_id = e.shared_id;
            out.scripts = e.scripts;
        }
        return out;
    });
}

TabEntries::WindowStored TabEntries::store_window(std::string_view id, engine::Ref<engine::Window> window) {
    main_thread_->assert_on_owner("TabEntries::store_window");
    return tabs_.with([&](auto& map) {
        auto it = map.find(id);
        if (it == map.end()) return WindowStored::Gone;
        set_tab_window(it->second, std::move(window));
        return it->second.closing ? WindowStored::Closing : WindowStored::Open;
    });
}

void TabService::execute_script_in_tab(std::string_view id, std::string script, std::string script_url) {
    auto browser = tab_browser(id);
    if (!browser) {
        log::warn("execute_script_in_tab: tab '{}' has no browser, dropping '{}'", id, script_url);
        return;
    }
    dispatch_.run_on_main([browser = std::move(browser), id = std::string(id), script = std::move(script),
                       script_url = std::move(script_url)]() mutable {
        auto frame = browser->main_frame();
        if (!frame) {
            log::warn("execute_script_in_tab: tab '{}' has no main frame", id);
            return;
        }
        frame->execute_java_script(script, script_url, 0);
    });
}

void TabService::navigate_tab(std::string_view id, std::string url) {
    if (popups_.tab_has_open_popup(id)) return;
    auto [found, browser] = entries_.find_usable_browser(id);
    if (!found) {
        log::warn("navigate_tab: tab '{}' not found", id);
        return;
    }
    if (!browser) return;
    dispatch_.run_on_main([browser = std::move(browser), url = std::move(url)]() mutable {
        if (auto frame = browser->main_frame()) frame->load_url(url);
    });
}

void TabService::set_tab_rect(std::string_view id, std::optional<types::args::BrowserPositionAnchor> anchor,
                              std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height) {
    PlacementInput input{std::move(anchor), x, y, width, height};
    auto [found, window] = entries_.set_rect(id, input);
    if (!found) {
        log::error("set_tab_rect: tab '{}' not found", id);
        return;
    }
    if (!window) return;
    dispatch_.post([this, self = shared_from_this(), id = std::string(id), window = std::move(window),
                     input = std::move(input)]() mutable {
        if (window->is_closed()) return;
        geometry_place_browser(*window, input, env_.placement);
        relayout_tab_popups(id, *window);
        env_.sync_window_decoration(window->window_handle());
    });
}

TabEntries::RectChange TabEntries::set_rect(std::string_view id, const PlacementInput& input) {
    return tabs_.with([&](auto& map) -> RectChange {
        auto it = map.find(id);
        if (it == map.end()) return {};
        auto& e = it->second;
        if (e.closing || ((e.browser_closed || e.window_destroyed) && !e.suspended)) return {.found = true};
        e.anchor = input.anchor;
        e.rect_x = input.rect_x;
        e.rect_y = input.rect_y;
        e.rect_width = input.rect_width;
        e.rect_height = input.rect_height;
        return {.found = true, .window = e.window};
    });
}

std::optional<TabEntries::Placement> TabEntries::anchored_placement(std::string_view id) const {
    return tabs_.with([&](const auto& map) -> std::optional<Placement> {
        auto it = map.find(id);
        if (it == map.end()) return std::nullopt;
        const auto& e = it->second;
        if (e.unusable() || !e.anchor || !e.window) return std::nullopt;
        return Placement{e.window, PlacementInput{e.anchor, e.rect_x, e.rect_y, e.rect_width, e.rect_height}};
    });
}

void TabService::place_tab_window_after_dpi_change(const std::string& tab_id, std::uint64_t handle) {
    main_thread_->assert_on_owner("TabService::place_tab_window_after_dpi_change");
    auto placement = entries_.anchored_placement(tab_id);
    if (!placement) return;
    auto& window = placement->window;
    if (window->is_closed() || window->window_handle() != handle) return;
    geometry_place_browser(*window, placement->input, env_.placement);
    relayout_tab_popups(tab_id, *window);
    env_.sync_window_decoration(handle);
}

void TabService::set_mute_browser(std::string_view id, bool mute) {
    auto browser = tab_browser(id);
    if (!browser) return;
    dispatch_.run_on_main([browser = std::move(browser), mute]() mutable {
        if (auto host = browser->host()) host->set_audio_muted(mute);
    });
}

void TabService::go_back(std::string_view id) {
    if (popups_.tab_has_open_popup(id)) {
        close_tab_popups(id);
        return;
    }
    // The engine steps from its history as it stands then; what it last reported may lag a commit.
    if (auto browser = tab_browser(id)) dispatch_.run_on_main([browser = std::move(browser)] { browser->go_back(); });
}

void TabService::go_forward(std::string_view id) {
    if (popups_.tab_has_open_popup(id)) return;
    if (auto browser = tab_browser(id)) dispatch_.run_on_main([browser = std::move(browser)] { browser->go_forward(); });
}

void TabService::reload(std::string_view id) {
    if (popups_.tab_has_open_popup(id)) return;
    if (auto browser = tab_browser(id)) dispatch_.run_on_main([browser = std::move(browser)] { browser->reload(); });
}

void TabService::stop_load(std::string_view id) {
    if (auto browser = tab_browser(id)) dispatch_.run_on_main([browser = std::move(browser)] { browser->stop_load(); });
}

void TabService::emit_nav_state(std::string_view id) {
    auto browser = tab_browser(id);
    if (!browser) return;
    const bool popup_open = popups_.tab_has_open_popup(id);
    dispatch_.run_on_main([browser = std::move(browser), id = std::string(id), events = events_, popup_open] {
        events->nav_state({.id = id,
                           .is_loading = !popup_open && browser->is_loading(),
                           .can_back = popup_open || browser->can_go_back(),
                           .can_forward = !popup_open && browser->can_go_forward(),
                           .popup_open = popup_open});
    });
}

void TabService::close_tab_popups(std::string_view id) {
    auto closing = popups_.start_closing_tab(id);
    if (closing.empty()) return;
    dispatch_.run_on_main([closing = std::move(closing)]() mutable {
        for (auto& popup : closing) {
            if (popup.window && !popup.window->is_closed()) popup.window->hide();
            if (popup.browser)
                if (auto host = popup.browser->host()) host->close_browser(true);
        }
        closing.clear();
    });
}

void TabService::close_all_popups() {
    auto closing = popups_.start_closing_all();
    if (closing.empty()) return;
    dispatch_.run_on_main([closing = std::move(closing)]() mutable {
        for (auto& popup : closing) {
            auto host = popup.browser ? popup.browser->host() : engine::Ref<engine::BrowserHost>();
            if (host) host->close_browser(true);
            else if (popup.window && !popup.window->is_closed()) popup.window->close();
        }
        closing.clear();
    });
}

void TabService::set_tab_popups_visible(std::string_view id, bool visible) {
    auto windows = popups_.popup_windows_of_tab(id);
    if (windows.empty()) return;
    auto parent = tab_window(id);
    dispatch_.run_on_main([windows = std::move(windows), parent = std::move(parent), visible,
                       decoration = env_.sync_window_decoration]() mutable {
        for (auto& w : windows) {
            if (w->is_closed()) continue;
            if (visible) w->show();
            else w->hide();
            if (decoration) decoration(w->window_handle()); // the corner masks with the window
        }
        if (visible && parent) fill_child_views(*parent, windows, decoration);
        windows.clear();
        parent.reset();
    });
}

void TabService::relayout_tab_popups(std::string_view id, engine::Window& window) {
    main_thread_->assert_on_owner("TabService::relayout_tab_popups");
    auto windows = popups_.popup_windows_of_tab(id);
    if (!windows.empty()) fill_child_views(window, windows, env_.sync_window_decoration);
}

} // namespace merivane::browser
