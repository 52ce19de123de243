#include "plugins/browser/popups/lifecycle.hpp"

#include "support/log.hpp"

#include <algorithm>

#include "plugins/browser/tab_service.hpp"
#include "plugins/browser/view_utils.hpp"

namespace merivane::browser::popups {

namespace {

void close_popup_browser(const engine::Ref<engine::Browser>& browser) {
    if (!browser) return;
    if (auto host = browser->host()) host->close_browser(true);
}

class PopupWindowDelegate final : public engine::WindowDelegate {
public:
    PopupWindowDelegate(std::weak_ptr<TabService> service, engine::Ref<engine::BrowserHost> host,
                        engine::Ref<engine::BrowserView> view, std::int32_t width, std::int32_t height,
                        engine::Ref<engine::Window> parent, std::int32_t id)
        : service_(std::move(service)), host_(std::move(host)), view_(std::move(view)), width_(width),
          height_(height), parent_(std::move(parent)), id_(id) {}

    void on_window_created(engine::Ref<engine::Window> window) override {
        if (!window) return;
        auto service = service_.lock();
        if (service) service->environment().configure_window_decoration(window->window_handle());
        const auto verdict = service ? popup_window_created(*service, id_, window) : PopupWindowVerdict::Close;
        if (view_) view_->set_bounds({0, 0, std::max(width_, 1), std::max(height_, 1)});
        switch (verdict) {
        case PopupWindowVerdict::Show:
            if (parent_) fill_child_views(*parent_, {window});
            window->show();
            if (view_) view_->request_focus();
            if (host_) host_->set_focus(true);
            break;
        case PopupWindowVerdict::KeepHidden:
            // The popup of a tab that is not on screen is not kept: its browser goes, and its
            // close report closes the window.
            window->hide();
            if (host_) host_->close_browser(true);
            break;
        case PopupWindowVerdict::Close:
            window->hide();
            if (host_) host_->close_browser(true);
            if (!window->is_closed()) window->close();
            break;
        }
    }

    void on_window_destroyed(engine::Ref<engine::Window> window) override {
        auto service = service_.lock();
        if (!service) return;
        if (window) service->environment().release_window_decoration(window->window_handle());
        const bool parent_visible = popup_window_destroyed(*service, id_);
        if (parent_visible && parent_ && !parent_->is_closed()) parent_->activate();
        // The window is gone: what it held goes with it.
        host_.reset();
        view_.reset();
        parent_.reset();
    }

    bool can_close(engine::Ref<engine::Window>) override {
        auto service = service_.lock();
        return !service || popup_can_close(*service, id_);
    }

private:
    std::weak_ptr<TabService> service_;
    engine::Ref<engine::BrowserHost> host_;
    engine::Ref<engine::BrowserView> view_;
    std::int32_t width_;
    std::int32_t height_;
    engine::Ref<engine::Window> parent_;
    std::int32_t id_;
};

} // namespace

engine::Ref<engine::WindowDelegate> make_popup_window_delegate(std::weak_ptr<TabService> service,
                                                              engine::Ref<engine::BrowserHost> host,
                                                              engine::Ref<engine::BrowserView> view,
                                                              std::int32_t width, std::int32_t height,
                                                              engine::Ref<engine::Window> parent, std::int32_t id) {
    return engine::Ref<engine::WindowDelegate>(new PopupWindowDelegate(std::move(service), std::move(host),
                                                                       std::move(view), width, height,
                                                                       std::move(parent), id));
}

bool create_popup_window(TabService& service, std::int32_t opener_id, engine::Ref<engine::BrowserView> popup_view,
                         engine::Ref<engine::Browser> popup) {
    service.main_thread().assert_on_owner("popups::create_popup_window");
    const auto id = popup->identifier();
    auto parent = service.tab_id_for_browser(opener_id);
    if (!parent) parent = service.popups().popup_parent_tab(opener_id);
    if (!parent) {
        log::debug("create_popup_window: opener {} is not a tab/popup, rejecting", opener_id);
        close_popup_browser(popup);
        return true;
    }
    auto parent_window = service.tab_window(*parent);
    if (!parent_window) {
        log::debug("create_popup_window: parent tab '{}' has no window, rejecting", *parent);
        close_popup_browser(popup);
        return true;
    }
    if (!service.tab_browser(*parent)) {
        log::debug("create_popup_window: parent tab '{}' is tearing down, rejecting", *parent);
        close_popup_browser(popup);
        return true;
    }
    service.popups().insert(id, PopupEntry{.browser = popup, .parent_id = *parent});
    auto bounds = parent_window->client_area_bounds_in_screen();
    if (bounds.width < 1 || bounds.height < 1) bounds = parent_window->bounds();
    auto delegate = make_popup_window_delegate(service.weak_from_this(), popup->host(), popup_view, bounds.width,
                                               bounds.height, parent_window, id);
    auto window = service.engine().create_top_level_window(delegate, popup_view, bounds);
    if (window) {
        service.emit_nav_state(*parent);
        report_popup_state(service, *parent, true);
        return true;
    }
    log::warn("create_popup_window: window_create_top_level failed for popup {}", id);
    service.popups().with([&](auto& map) {
        if (auto it = map.find(id); it != map.end()) {
            it->second.closing = true;
            it->second.window_destroyed = true;
        }
    });
    finalize_popup(service, id);
    close_popup_browser(popup);
    return true;
}

PopupWindowVerdict popup_window_created(TabService& service, std::int32_t id, engine::Ref<engine::Window> window) {
    service.main_thread().assert_on_owner("popups::popup_window_created");
    engine::Ref<engine::Window> replaced;
    std::optional<std::string> parent;
    const bool usable = service.popups().with([&](auto& map) {
        auto it = map.find(id);
        if (it == map.end()) return false;
        replaced = std::exchange(it->second.window, window);
        parent = it->second.parent_id;
        return !it->second.closing && !it->second.browser_closed && it->second.browser;
    });
    if (!parent) return PopupWindowVerdict::Close;
    if (!usable) return PopupWindowVerdict::Close;
    return service.is_tab_visible(*parent) ? PopupWindowVerdict::Show : PopupWindowVerdict::KeepHidden;
}

bool popup_can_close(TabService& service, std::int32_t id) {
    service.main_thread().assert_on_owner("popups::popup_can_close");
    engine::Ref<engine::Browser> browser;
    service.popups().with([&](auto& map) {
        auto it = map.find(id);
        if (it == map.end() || it->second.browser_closed || !it->second.browser) return;
        it->second.closing = true;
        browser = it->second.browser;
    });
    if (!browser) return true;
    auto host = browser->host();
    if (!host) return true;
    host->close_browser(true);
    return false;
}

void popup_browser_closing(TabService& service, std::int32_t id) {
    service.main_thread().assert_on_owner("popups::popup_browser_closing");
    engine::Ref<engine::Browser> released;
    engine::Ref<engine::Window> window;
    const bool found = service.popups().with([&](auto& map) {
        auto it = map.find(id);
        if (it == map.end()) return false;
        it->second.closing = true;
        it->second.browser_closed = true;
        released = std::move(it->second.browser);
        if (it->second.window && !it->second.window->is_closed()) window = it->second.window;
        return true;
    });
    if (!found) return;
    released.reset();
    if (window) window->close();
    finalize_popup(service, id);
}

bool popup_window_destroyed(TabService& service, std::int32_t id) {
    service.main_thread().assert_on_owner("popups::popup_window_destroyed");
    engine::Ref<engine::Window> released;
    // Registry lock, then the store's: the one place both are held.
    const bool visible = service.popups().with([&](auto& map) {
        auto it = map.find(id);
        if (it == map.end()) return false;
        it->second.window_destroyed = true;
        released = std::move(it->second.window);
        return service.is_tab_visible(it->second.parent_id);
    });
    released.reset();
    finalize_popup(service, id);
    return visible;
}

void finalize_popup(TabService& service, std::int32_t id) {
    service.main_thread().assert_on_owner("popups::finalize_popup");
    std::optional<PopupEntry> removed;
    service.popups().with([&](auto& map) {
        auto it = map.find(id);
        if (it == map.end() || !it->second.browser_closed || !it->second.window_destroyed) return;
        removed = std::move(it->second);
        map.erase(it);
    });
    if (!removed) return;
    const auto parent = removed->parent_id;
    removed.reset();
    service.emit_nav_state(parent);
    if (!service.popups().tab_has_open_popup(parent)) {
        report_popup_state(service, parent, false);
        if (auto url = service.tab_url(parent))
            service.events().address_change(
                {.id = parent, .new_url = *url, .presentation = service.environment().present_url(*url)});
    }
    service.remove_if_torn_down(parent);
    service.notify_browser_gone();
}

std::vector<std::string> hide_all_popup_windows(TabService& service) {
    service.main_thread().assert_on_owner("popups::hide_all_popup_windows");
    std::vector<engine::Ref<engine::Window>> windows;
    std::vector<std::string> parents;
    service.popups().with([&](auto& map) {
        for (auto& [id, e] : map) {
            if (e.closing || !e.window) continue;
            windows.push_back(e.window);
            if (std::ranges::find(parents, e.parent_id) == parents.end()) parents.push_back(e.parent_id);
        }
    });
    service.main_dispatch().run_on_main([windows = std::move(windows)]() mutable {
        for (auto& w : windows)
            if (!w->is_closed()) w->hide();
        windows.clear();
    });
    return parents;
}

void report_popup_header(TabService& service, const std::string& parent_id, std::optional<std::string> url,
                         std::optional<std::string> title, std::optional<std::string> favicon_path) {
    std::optional<types::events::BrowserUrlPresentation> presentation;
    if (url) presentation = service.environment().present_url(*url);
    service.events().popup_header({.parent_id = parent_id,
                                   .active = true,
                                   .url = std::move(url),
                                   .title = std::move(title),
                                   .favicon_path = std::move(favicon_path),
                                   .presentation = std::move(presentation)});
}

void report_popup_state(TabService& service, const std::string& parent_id, bool active) {
    service.events().popup_header({.parent_id = parent_id, .active = active});
}

} // namespace merivane::browser::popups
