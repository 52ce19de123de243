/*
 * Creates tabs and carries them from a stored entry to a loaded, placed window. The entry goes
 * into the store first; the build then runs on the main thread, waits for the profile's request
 * context, and makes the view and the window. The browser is reported separately through
 * register_tab_browser, so both paths end in show_if_ready. The lock is not held across engine
 * calls, so the tab can vanish between steps, and the code looks it up by id again after them. A
 * failed build removes the entry and closes what the engine had already made.
 */
#include "support/log.hpp"

#include "plugins/browser/client.hpp"
#include "plugins/browser/tab_service.hpp"
#include "plugins/browser/scripts/priming.hpp"

namespace merivane::browser {

namespace {

bool tab_service_shutting_down(const BrowserEnvironment& env) { return env.shutting_down(); }

} // namespace

// True means the build was handed over, not that a window exists; a later failure shows up through
// abandon_tab_build. False covers shutdown, an id already in use and a refused build.
bool TabService::create_tab(CreateTabArgs args) {
    if (tab_service_shutting_down(env_)) {
        log::warn("create_tab: shutdown active, refusing to create '{}'", args.id);
        return false;
    }
    // The entry must be in the store before the build is handed over, because build_tab gives up
    // when it does not find the id.
    const bool inserted = [&] {
        TabEntry e;
        e.id = args.id;
        e.profile_id = args.profile_id;
        e.context_id = args.context_id;
        e.url = args.url;
        e.attach_to = args.attach_to.value_or("main");
        e.scripts = args.scripts;
        e.script_origin = origin_of_address(args.url);
        e.anchor = args.anchor;
        e.rect_x = args.x;
        e.rect_y = args.y;
        e.rect_width = args.width;
        e.rect_height = args.height;
        e.scroll_x = args.scroll_x;
        e.scroll_y = args.scroll_y;
        e.user_agent = args.user_agent;
        // Marks the tab as needing priming: build_tab opens the priming page while this is set,
        // and the real address waits here.
        if (!e.scripts.empty()) e.pending_url = args.url;
        e.shared_id = std::make_shared<SharedTabId>(args.id);
        return entries_.insert(std::move(e));
    }();
    if (!inserted) {
        log::info("create_tab: tab '{}' already exists", args.id);
        return false;
    }
    if (!hand_build_task(args.id, args.url, args.profile_id)) return false;
    // Enforced after the insert so that the new tab is included in the count.
    enforce_live_tab_limit();
    if (log::enabled(log::Level::debug)) log_tab_lru_state("create " + args.id);
    return true;
}

// Such a tab gets no scripts, so it loads its address without priming. It is not ordinary_live,
// which is why the live-tab limit is not enforced here.
bool TabService::create_agent_read_tab(std::string id, std::string url, std::string profile_id,
                                       std::optional<std::string> context_id,
                                       std::optional<types::args::BrowserPositionAnchor> anchor, std::int32_t x,
                                       std::int32_t y, std::int32_t width, std::int32_t height) {
    if (tab_service_shutting_down(env_)) {
        log::warn("create_agent_read_tab: shutdown active, refusing to create '{}'", id);
        return false;
    }
    const bool inserted = [&] {
        TabEntry e;
        e.id = id;
        e.profile_id = profile_id;
        e.context_id = std::move(context_id);
        e.url = url;
        e.anchor = std::move(anchor);
        e.rect_x = x;
        e.rect_y = y;
        e.rect_width = width;
        e.rect_height = height;
        e.agent_read = true;
        e.shared_id = std::make_shared<SharedTabId>(id);
        return entries_.insert(std::move(e));
    }();
    if (!inserted) {
        log::info("create_agent_read_tab: tab '{}' already exists", id);
        return false;
    }
    if (!hand_build_task(id, url, profile_id)) return false;
    if (log::enabled(log::Level::debug)) log_tab_lru_state("create agent-read " + id);
    return true;
}

bool TabService::hand_build_task(const std::string& id, const std::string& url, const std::string& profile_id) {
    // Waiting steps hold a weak reference, so a queued build or a late request context does not
    // keep the service alive and does nothing once it is gone.
    std::weak_ptr<TabService> weak = weak_from_this();
    const bool handed = dispatch_.run_on_main([weak, id, url, profile_id] {
        auto self = weak.lock();
        if (!self) return;
        self->with_request_context(profile_id, [weak, id, url](engine::Ref<engine::RequestContext> context) {
            if (auto self = weak.lock()) self->build_tab(id, url, std::move(context));
        });
    });
    // This says just that the task was accepted; failures inside the build are handled there. On
    // refusal the entry is removed here, so callers simply return.
    if (handed) return true;
    log::error("build_tab: dropping tab '{}': the engine refused its build", id);
    remove_tab(id); // nothing of the engine's yet
    return false;
}

void TabService::build_tab(const std::string& id, const std::string& url, engine::Ref<engine::RequestContext> context) {
    main_thread_->assert_on_owner("TabService::build_tab");
    if (!context) {
        abandon_tab_build(id, "request context of the profile is unavailable");
        return;
    }
    enum class Found { Gone, TearingDown, Ok };
    const auto found = tabs_.with([&](auto& map) {
        auto it = map.find(id);
        if (it == map.end()) return Found::Gone;
        // The tab was closed before its build began. With no browser or window to report back, the
        // entry has to be erased here.
        if (it->second.unusable()) {
            map.erase(it); // nothing of the engine's yet
            awaited_frames_.forget(id);
            return Found::TearingDown;
        }
        return Found::Ok;
    });
    // The drain is woken after the lock is released, and just for the path that took an entry out.
    if (found == Found::TearingDown) wake_drain();
    if (found != Found::Ok) return;
    // Shutdown may have begun while the request context was being fetched.
    if (tab_service_shutting_down(env_)) {
        remove_tab(id);
        return;
    }
    std::shared_ptr<SharedTabId> shared_id;
    bool priming = false;
    const bool present = tabs_.with([&](auto& map) {
        auto it = map.find(id);
        if (it == map.end()) return false;
        shared_id = it->second.shared_id;
        priming = it->second.pending_url.has_value();
        return true;
    });
    if (!present) return;

    auto client = make_tab_client(weak_from_this(), shared_id, env_.downloads);
    // With scripts and the address X, pending_url is X and the view opens the priming page;
    // without scripts it opens X directly.
    const std::string initial = priming ? std::string(kPrimingPageUrl) : url;
    engine::BrowserSettings settings;
    settings.status_bubble = false;
    auto view = dispatch_.engine().create_browser_view(client, initial, settings, context);
    if (!view) {
        abandon_tab_build(id, "browser_view_create returned None");
        return;
    }

    // Creating the view ran outside the lock, so the entry may be gone. Reading the rectangle this
    // late also picks up changes made since the build was handed over.
    auto placement = tabs_.with([&](const auto& map) -> std::optional<PlacementInput> {
        auto it = map.find(id);
        if (it == map.end()) return std::nullopt;
        const auto& e = it->second;
        return PlacementInput{e.anchor, e.rect_x, e.rect_y, e.rect_width, e.rect_height};
    });
    if (!placement) {
        // The view may not have a browser yet; a later one is closed by register_tab_browser when
        // it finds no tab.
        if (auto browser = view->browser())
            if (auto host = browser->host()) host->close_browser(true);
        return;
    }

    auto delegate = make_tab_window_delegate(weak_from_this(), shared_id);
    auto window = dispatch_.engine().create_top_level_window(delegate, view, geometry_browser_bounds(*placement, env_.placement));
    if (!window) {
        abandon_tab_build(id, "window_create_top_level returned None");
        // The view's browser has no tab any more; its late report closes it (register_tab_browser).
        return;
    }
    const auto attach_to = tabs_.with([&](const auto& map) -> std::optional<std::string> {
        auto it = map.find(id);
        if (it == map.end() || it->second.agent_read) return std::nullopt; // agent-read tabs are never attached
        return it->second.attach_to;
    });
    // The task captures copies of the callback, id, handle and parent, so it does not need the
    // service to be alive when it runs.
    if (attach_to)
        dispatch_.post([attach = env_.attach_native_window, id, handle = window->window_handle(), parent = *attach_to] {
            attach(id, handle, parent);
        });

    using Stored = TabEntries::WindowStored;
    // The tab may have started closing or left the store while the window was created, so the
    // store decides whether the window is kept.
    switch (entries_.store_window(id, window)) {
    case Stored::Open:
        // Hidden before it is placed, so that the window does not appear before show_if_ready
        // decides.
        window->hide();
        geometry_place_browser(*window, *placement, env_.placement);
        // Browser and window can arrive in either order, and ready_to_show needs both, so
        // register_tab_browser makes the same call.
        show_if_ready(id);
        break;
    case Stored::Closing:
        window->close();
        break;
    case Stored::Gone:
        if (!window->is_closed()) window->close();
        break;
    }
}

void TabService::register_tab_browser(const std::string& id, engine::Ref<engine::Browser> browser) {
    main_thread_->assert_on_owner("TabService::register_tab_browser");
    auto stored = entries_.store_browser(id, browser);
    if (stored.outcome != TabEntries::BrowserStored::Stored) {
        // A browser whose tab left the store (its build was abandoned, or it closed before the
        // engine reported) belongs to no one: close it rather than leave it running unseen.
        if (stored.outcome == TabEntries::BrowserStored::Orphan && browser)
            if (auto host = browser->host()) {
                log::info("register_tab_browser: tab '{}' is gone, closing its late browser", id);
                host->close_browser(true);
            }
        return;
    }
    // The test runs under the lock and the event is sent after it. Messenger, agent-read,
    // background-download, suspended and closing tabs are not announced.
    const bool announce = tabs_.with([&](const auto& map) {
        auto it = map.find(id);
        return it != map.end() && it->second.browser && it->second.ordinary_live();
    });
    if (announce) events_->tab_in_memory(id);
    if (stored.priming_id) scripts::prime_browser(*this, browser, stored.priming_id, stored.scripts);
    show_if_ready(id);
}

void TabService::finish_priming(const std::string& id, std::string_view reason) {
    main_thread_->assert_on_owner("TabService::finish_priming");
    auto pending = take_pending_priming(id);
    // With nothing pending the call ends here and starts no load.
    if (!pending) return;
    log::debug("finish_priming: tab '{}' ({})", id, reason);
    if (pending->browser)
        if (auto frame = pending->browser->main_frame()) frame->load_url(pending->url);
}

void TabService::restore_scroll_on_load_end(std::string_view id) {
    std::optional<std::string> script;
    auto browser = tabs_.with([&](auto& map) -> engine::Ref<engine::Browser> {
        auto it = map.find(id);
        if (it == map.end()) return {};
        auto& e = it->second;
        // While an address is pending, the load that ended was the priming page's; the flag stays
        // set for the real page.
        if (e.pending_url || !e.scroll_restore_pending) return {};
        // Cleared before the offsets are tested, so the restore happens once per build. With
        // scroll_y at 800 the first real load scrolls and later ones keep their own position; at
        // 0, 0 no script is run.
        e.scroll_restore_pending = false;
        if (e.scroll_x == 0 && e.scroll_y == 0) return {};
        // The vertical offset goes first.
        script = scroll_restore_script(e.scroll_y, e.scroll_x);
        return e.browser;
    });
    if (!browser || !script) return;
    if (auto frame = browser->main_frame()) frame->execute_java_script(*script, "", 0);
}

void TabService::abandon_tab_build(const std::string& id, std::string_view reason) {
    log::error("build_tab: dropping tab '{}': {}", id, reason);
    auto removed = remove_tab(id);
    // If the entry was already removed elsewhere, there is nothing to close and no event is sent
    // from here.
    if (!removed) return;
    if (removed->browser || removed->window) {
        // Both references are moved into the posted task, which closes them later on the service
        // kept alive by self.
        auto browser = std::move(removed->browser);
        auto window = std::move(removed->window);
        dispatch_.post([this, self = shared_from_this(), browser = std::move(browser), window = std::move(window)]() mutable {
            close_task(std::move(browser), std::move(window));
        });
    }
    // Saved before the reset, which destroys the entry and its remaining references ahead of the
    // event.
    const bool agent_read = removed->agent_read;
    removed.reset();
    if (!agent_read) events_->close_tab(id);
}

// A browser takes precedence, and the window is closed directly just when there is none. For a
// suspended tab, on_tab_browser_closed closes the window once the browser has reported.
void TabService::close_task(engine::Ref<engine::Browser> browser, engine::Ref<engine::Window> window) {
    if (browser) {
        if (auto host = browser->host()) host->close_browser(true);
    } else if (window && !window->is_closed()) {
        window->close();
    }
}

} // namespace merivane::browser
