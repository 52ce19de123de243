#include "plugins/browser/client.hpp"

#include <functional>
#include <optional>
#include <utility>

#include "support/json/utf8.hpp"
#include "support/log.hpp"

#include "plugins/browser/context_menu.hpp"
#include "plugins/browser/dialogs.hpp"
#include "plugins/browser/downloads/tab_handler.hpp"
#include "plugins/browser/external_protocol.hpp"
#include "plugins/browser/frame_probe.hpp"
#include "plugins/browser/favicon/favicon.hpp"
#include "plugins/browser/popups/lifecycle.hpp"
#include "plugins/browser/request.hpp"
#include "plugins/browser/tab_service.hpp"
#include "plugins/browser/view_utils.hpp"

namespace merivane::browser {

namespace {

namespace ev = types::events;

// The engine's "aborted" load error: a navigation cancelled or replaced.
constexpr int kErrAborted = -3;
// Dispositions of a page's request for a new window.
constexpr int kNewPopupDisposition = 5;

// The close shortcut: raw key-down of W with Control, or F4 with Alt.
constexpr int kRawKeyDown = 0;
constexpr int kKeyW = 87;
constexpr int kKeyF4 = 115;
constexpr std::uint32_t kControlFlag = 4;
constexpr std::uint32_t kAltFlag = 8;

constexpr std::string_view kTabCloseShortcut = "tab-close-shortcut";
constexpr std::string_view kExternalWindowClosed = "external-window-closed";

constexpr int kPromptDeny = 1;

// The program's own page, known by its exact address (an engine may show an address as the title):
// a page elsewhere that merely mentions it in its address or title is reported as any other.
bool is_internal(std::string_view text) { return text == kPrimingPageUrl; }

// One kind of title report of a tab, paced on the main thread: a title goes at once unless one went
// less than the interval ago; then the newest waits until the interval is up and goes unless it is
// the one sent last. Each send starts the interval again.
class TitlePacer : public std::enable_shared_from_this<TitlePacer> {
public:
    using Later = std::move_only_function<void(std::string title)>;

    // Whether `title` goes now; when it does not, `later` sends it once the interval is up (in
    // place of any title that waited).
    bool admit(TabService& service, const std::string& title, Later later) {
        if (waiting_) {
            held_ = title;
            later_ = std::move(later);
            return false;
        }
        last_ = title;
        wait(service);
        return true;
    }

private:
    void wait(TabService& service) {
        waiting_ = true;
        std::weak_ptr<TitlePacer> weak = weak_from_this();
        std::weak_ptr<TabService> weak_service = service.weak_from_this();
        // A refused timer leaves nothing waiting: the next title goes at once.
        if (!service.main_dispatch().run_on_main_delayed(kTitleEventIntervalMs, [weak, weak_service] {
                auto self = weak.lock();
                auto service = weak_service.lock();
                if (self && service) self->interval_ended(*service);
            }))
            waiting_ = false;
    }

    void interval_ended(TabService& service) {
        waiting_ = false;
        auto held = std::exchange(held_, std::nullopt);
        auto later = std::exchange(later_, nullptr);
        if (!held || *held == last_) return;
        last_ = *held;
        wait(service);
        later(std::move(*held));
    }

    bool waiting_ = false;
    std::string last_;
    std::optional<std::string> held_;
    Later later_;
};

bool is_close_shortcut(const engine::KeyEvent* event) {
    if (!event || event->type != kRawKeyDown) return false;
    return (event->windows_key_code == kKeyW && (event->modifiers & kControlFlag) != 0) ||
           (event->windows_key_code == kKeyF4 && (event->modifiers & kAltFlag) != 0);
}

class TabClient final : public engine::Client {
public:
    TabClient(std::weak_ptr<TabService> service, std::shared_ptr<SharedTabId> id,
              std::shared_ptr<downloads::DownloadRegistry> downloads)
        : service_(std::move(service)), id_(std::move(id)), downloads_(std::move(downloads)) {}

    // ---- life span ----

    bool on_before_popup(engine::Ref<engine::Browser>, engine::Ref<engine::Frame> frame,
                         std::optional<std::string> target_url, int disposition,
                         engine::BrowserSettings& popup_settings) override {
        auto service = service_.lock();
        if (service) service->main_thread().assert_on_owner("TabClient::on_before_popup");
        const auto id = id_->get();
        if (service && service->is_agent_read_tab(id)) {
            log::debug("BrowserLifeSpanHandler::on_before_popup: popup blocked for temporary agent tab '{}'", id);
            return true;
        }
        if (disposition == kNewPopupDisposition) {
            popup_settings.status_bubble = false;
            return false;
        }
        request_new_tab(service.get(), "BrowserLifeSpanHandler::on_before_popup", id, std::move(frame),
                        std::move(target_url), true);
        return true;
    }

    bool on_popup_browser_view_created(engine::Ref<engine::Browser> opener,
                                       engine::Ref<engine::BrowserView> popup_view) override {
        auto service = service_.lock();
        if (!service || !popup_view || !opener) return false;
        auto popup = popup_view->browser();
        if (!popup) return false;
        return popups::create_popup_window(*service, opener->identifier(), std::move(popup_view), std::move(popup));
    }

    void on_after_created(engine::Ref<engine::Browser> browser) override {
        if (!browser) {
            log::error("BrowserLifeSpanHandler::on_after_created: browser is None");
            return;
        }
        auto service = service_.lock();
        if (service) service->main_thread().assert_on_owner("TabClient::on_after_created");
        if (!service) return;
        // A popup reports to its tab's client, but it is never the tab's browser.
        if (service->popups().is_popup_browser(browser->identifier())) return;
        const auto id = id_->get();
        log::debug("BrowserLifeSpanHandler::on_after_created: tab '{}' cef id {}", id, browser->identifier());
        service->register_tab_browser(id, browser);
        const auto& env = service->environment();
        if (env.exit_draining()) {
            if (auto host = browser->host()) host->close_browser(true);
        } else if (service->is_agent_read_tab(id)) {
            service->set_mute_browser(id, true);
        }
    }

    void on_before_close(engine::Ref<engine::Browser> browser) override {
        if (!browser) {
            log::error("BrowserLifeSpanHandler::on_before_close: browser is None");
            return;
        }
        auto service = service_.lock();
        if (service) service->main_thread().assert_on_owner("TabClient::on_before_close");
        if (!service) return;
        if (service->popups().is_popup_browser(browser->identifier())) {
            popups::popup_browser_closing(*service, browser->identifier());
            return;
        }
        const auto id = id_->get();
        log::debug("BrowserLifeSpanHandler::on_before_close: tab '{}'", id);
        service->on_tab_browser_closed(id);
    }

    // ---- load ----

    void on_load_start(engine::Ref<engine::Browser> browser, engine::Ref<engine::Frame> frame) override {
        auto service = service_.lock();
        if (!service || is_popup(*service, browser) || !frame || !frame->is_main()) return;
        frame_probe::request(*service, id_->get());
    }

    void on_loading_state_change(engine::Ref<engine::Browser> browser, bool loading, bool can_back,
                                 bool can_forward) override {
        auto service = service_.lock();
        if (service) service->main_thread().assert_on_owner("TabClient::on_loading_state_change");
        if (!service || is_popup(*service, browser)) return;
        const auto id = id_->get();
        if (!loading) frame_probe::request(*service, id);
        if (service->is_priming(id)) return;
        const bool popup_open = service->popups().tab_has_open_popup(id);
        service->events().nav_state({.id = id,
                                     .is_loading = loading && !popup_open,
                                     .can_back = popup_open || can_back,
                                     .can_forward = !popup_open && can_forward,
                                     .popup_open = popup_open});
    }

    void on_load_end(engine::Ref<engine::Browser> browser, engine::Ref<engine::Frame> frame, int http_status) override {
        auto service = service_.lock();
        if (service) service->main_thread().assert_on_owner("TabClient::on_load_end");
        if (!service || is_popup(*service, browser)) return;
        if (!frame) {
            log::error("BrowserLoadHandler::on_load_end: frame is None");
            return;
        }
        const auto id = id_->get();
        const auto url = frame->url();
        if (is_internal(url) || service->is_priming(id)) return;
        const bool main = frame->is_main();
        if (main) {
            service->take_primed(id);
            service->restore_scroll_on_load_end(id);
            if (!url.empty() && !url.starts_with("about:blank")) service->mark_first_load_done(id);
            service->load_waiters().notify_main_frame_load(id, LoadOutcome::Finished, url);
        }
        service->events().end_load({.id = id, .url = url, .status_code = http_status, .is_main_frame = main});
    }

    void on_load_error(engine::Ref<engine::Browser> browser, engine::Ref<engine::Frame> frame, int error_code,
                       std::optional<std::string> error_text, std::optional<std::string> failed_url) override {
        auto service = service_.lock();
        if (!service || is_popup(*service, browser)) return;
        const auto id = id_->get();
        const bool main = frame && frame->is_main();
        auto text = error_text.value_or("");
        auto failed = failed_url.value_or("");
        if (is_internal(failed) || service->is_priming(id)) return;
        if (main) service->load_waiters().notify_main_frame_load(id, LoadOutcome::Failed, failed);
        if (error_code == kErrAborted) return;
        auto presentation = main ? present(*service, failed) : std::nullopt;
        service->events().error_loading({.id = id,
                                         .error_text = std::move(text),
                                         .failed_url = std::move(failed),
                                         .is_main_frame = main,
                                         .presentation = std::move(presentation)});
    }

    // ---- display ----

    void on_title_change(engine::Ref<engine::Browser> browser, std::optional<std::string> title) override {
        if (!title) {
            log::error("BrowserDisplayHandler::on_title_change: title is None");
            return;
        }
        auto service = service_.lock();
        if (!service) return;
        service->main_thread().assert_on_owner("TabClient::on_title_change");
        // The page sets it: the window gets a bounded one, whatever the engine passed on.
        title->resize(wire::utf8::cut(*title, engine::kMaxTitleBytes).size());
        std::weak_ptr<TabService> weak = service;
        if (browser)
            if (auto parent = service->popups().popup_parent_tab(browser->identifier())) {
                // One that waited goes to the popup's tab while the popup is open.
                auto later = [weak, popup = browser->identifier()](std::string held) {
                    auto service = weak.lock();
                    if (!service) return;
                    if (auto parent = open_popup_parent(*service, popup))
                        popups::report_popup_header(*service, *parent, std::nullopt, std::move(held), std::nullopt);
                };
                if (popup_titles_->admit(*service, *title, std::move(later)))
                    popups::report_popup_header(*service, *parent, std::nullopt, std::move(title), std::nullopt);
                return;
            }
        const auto id = id_->get();
        if (is_internal(*title) || service->is_priming(id)) return;
        // One that waited goes under the tab's id then, while the tab is in the store.
        auto later = [weak, cell = id_](std::string held) {
            auto service = weak.lock();
            if (!service) return;
            const auto id = cell->get();
            if (!service->contains_tab(id) || service->is_priming(id)) return;
            service->events().browser_title({.id = id, .title = std::move(held)});
        };
        if (tab_titles_->admit(*service, *title, std::move(later)))
            service->events().browser_title({.id = id, .title = std::move(*title)});
    }

    void on_address_change(engine::Ref<engine::Browser> browser, engine::Ref<engine::Frame> frame,
                           std::string_view url) override {
        auto service = service_.lock();
        if (service) service->main_thread().assert_on_owner("TabClient::on_address_change");
        if (!service) return;
        const bool main = frame && frame->is_main();
        if (browser)
            if (auto parent = service->popups().popup_parent_tab(browser->identifier())) {
                if (main) popups::report_popup_header(*service, *parent, std::string(url), std::nullopt, std::nullopt);
                return;
            }
        const auto id = id_->get();
        if (!main || is_internal(url) || service->is_priming(id)) return;
        service->set_tab_url(id, std::string(url));
        service->events().address_change({.id = id, .new_url = std::string(url), .presentation = present(*service, url)});
        service->close_tab_popups(id);
    }

    void on_favicon_urlchange(engine::Ref<engine::Browser> browser,
                              std::optional<std::vector<std::string>> icon_urls) override {
        if (!browser || !icon_urls) {
            log::error("BrowserDisplayHandler::on_favicon_urlchange: browser or icon_urls is None");
            return;
        }
        auto service = service_.lock();
        if (!service) return;
        std::vector<std::string> candidates;
        for (auto& url : *icon_urls)
            if (!url.empty()) candidates.push_back(std::move(url));
        favicon::FaviconTarget target{.kind = favicon::FaviconTarget::Kind::Tab, .id = id_->get()};
        if (auto parent = service->popups().popup_parent_tab(browser->identifier()))
            target = {.kind = favicon::FaviconTarget::Kind::Popup, .id = *parent};
        favicon::download_next(service->environment().favicons, std::move(browser), std::move(target),
                               std::move(candidates));
    }

    void on_loading_progress_change(engine::Ref<engine::Browser> browser, double progress) override {
        auto service = service_.lock();
        if (!service || is_popup(*service, browser)) return;
        const auto id = id_->get();
        if (service->is_priming(id)) return;
        service->events().browser_loading({.id = id, .percent = progress * 100.0});
    }

    // ---- keyboard and permissions ----

    bool on_pre_key_event(engine::Ref<engine::Browser>, const engine::KeyEvent* event) override {
        if (!is_close_shortcut(event)) return false;
        const auto id = id_->get();
        log::debug("[browser] close shortcut on tab '{}'", id);
        if (auto service = service_.lock()) service->environment().request_app_exit(kTabCloseShortcut);
        return true;
    }

    bool on_show_permission_prompt(engine::Ref<engine::Browser>,
                                   engine::Ref<engine::PermissionPromptCallback> callback) override {
        const auto id = id_->get();
        if (!agent_read(id)) return false;
        log::debug("BrowserPermissionHandler::on_show_permission_prompt: denied for temporary agent tab '{}'", id);
        if (callback) callback->cont(kPromptDeny);
        return true;
    }

    bool on_request_media_access_permission(engine::Ref<engine::Browser>,
                                            engine::Ref<engine::MediaAccessCallback> callback) override {
        const auto id = id_->get();
        if (!agent_read(id)) return false;
        log::debug("BrowserPermissionHandler::on_request_media_access_permission: denied for temporary agent tab '{}'",
                   id);
        if (callback) callback->cancel();
        return true;
    }

    // ---- requests ----

    bool on_open_urlfrom_tab(engine::Ref<engine::Browser>, engine::Ref<engine::Frame> frame,
                             std::optional<std::string> target_url, int disposition) override {
        auto service = service_.lock();
        if (service) service->main_thread().assert_on_owner("TabClient::on_open_urlfrom_tab");
        request_new_tab(service.get(), "BrowserRequestHandler::on_open_urlfrom_tab", id_->get(), std::move(frame),
                        std::move(target_url), open_now_for_disposition(disposition));
        return true;
    }

    engine::Ref<engine::ResourceRequestHandler> get_resource_request_handler(engine::Ref<engine::Browser>) override {
        auto service = service_.lock();
        std::optional<TabRequestSettings> settings;
        if (service)
            if (auto tab = service->tab_user_agent(id_->get()))
                settings = TabRequestSettings{.user_agent = tab->user_agent, .agent_read = tab->agent_read};
        return make_resource_request_handler(std::move(settings));
    }

    void on_external_protocol_launched(engine::Ref<engine::Browser>, std::optional<std::string> url) override {
        if (!url) {
            log::error("BrowserRequestHandler::on_external_protocol_launched: url is None");
            return;
        }
        auto service = service_.lock();
        if (!service) return;
        log::debug("on_external_protocol_launched: '{}'", *url);
        service->events().external_protocol(*url);
    }

    void on_render_process_terminated(engine::Ref<engine::Browser>, int status) override {
        auto service = service_.lock();
        if (!service) return;
        const auto& env = service->environment();
        if (renderer_termination_reports_crash(status) && env.statistics_consent())
            env.schedule_dump_upload(kCrashDumpPassDelay);
    }

    // ---- downloads: the tab's download handler ----

    bool has_download_handler() const override { return true; }
    bool can_download(engine::Ref<engine::Browser>, std::string_view) override {
        return downloads::TabDownloadHandler(*downloads_, id_->get()).can_download();
    }
    bool on_before_download(engine::Ref<engine::Browser>, engine::Ref<engine::DownloadItem> item,
                            std::optional<std::string> suggested_name,
                            engine::Ref<engine::BeforeDownloadCallback>) override {
        return downloads::TabDownloadHandler(*downloads_, id_->get())
            .on_before_download(item.get(), suggested_name ? &*suggested_name : nullptr);
    }
    void on_download_updated(engine::Ref<engine::Browser>, engine::Ref<engine::DownloadItem> item,
                             engine::Ref<engine::DownloadItemCallback> callback) override {
        downloads::TabDownloadHandler(*downloads_, id_->get()).on_download_updated(std::move(item), std::move(callback));
    }

    void on_before_context_menu(engine::Ref<engine::Browser>, engine::Ref<engine::Frame>,
                                engine::Ref<engine::ContextMenuParams> params, engine::Ref<engine::MenuModel> model) override {
        if (auto service = service_.lock()) browser::on_before_context_menu(*service, std::move(params), std::move(model));
    }
    bool on_context_menu_command(engine::Ref<engine::Browser> browser, engine::Ref<engine::Frame>,
                                 engine::Ref<engine::ContextMenuParams> params, int command_id, int) override {
        auto service = service_.lock();
        return service && browser::on_context_menu_command(*service, std::move(browser), std::move(params), command_id);
    }

    bool on_file_dialog(engine::Ref<engine::Browser> browser, int mode, std::optional<std::string> title,
                        std::optional<std::string> default_file_path,
                        std::optional<std::vector<std::string>> accept_filters,
                        std::optional<std::vector<std::string>> accept_extensions,
                        engine::Ref<engine::FileDialogCallback> callback) override {
        auto service = service_.lock();
        if (!service) return false;
        return browser::on_file_dialog(*service, id_->get(), std::move(browser), mode, std::move(title),
                                       std::move(default_file_path), std::move(accept_filters),
                                       std::move(accept_extensions), std::move(callback));
    }

private:
    // The tab of the popup browser `popup` while it is registered and not closing.
    static std::optional<std::string> open_popup_parent(TabService& service, std::int32_t popup) {
        return service.popups().with([&](const auto& entries) -> std::optional<std::string> {
            auto it = entries.find(popup);
            if (it == entries.end() || it->second.closing) return std::nullopt;
            return it->second.parent_id;
        });
    }

    static bool is_popup(TabService& service, const engine::Ref<engine::Browser>& browser) {
        return browser && service.popups().is_popup_browser(browser->identifier());
    }

    static std::optional<ev::BrowserUrlPresentation> present(const TabService& service, std::string_view url) {
        return service.environment().present_url(url);
    }

    bool agent_read(const std::string& id) const {
        auto service = service_.lock();
        return service && service->is_agent_read_tab(id);
    }

    // The new-tab steps shared by the popup policy and the open-in-new-tab request.
    static void request_new_tab(TabService* service, std::string_view handler, const std::string& id,
                                engine::Ref<engine::Frame> frame, std::optional<std::string> target_url, bool open_now) {
        if (!target_url) {
            log::error("{}: target_url is None", handler);
            return;
        }
        if (!service) return;
        if (is_external_protocol_url(*target_url)) {
            external_protocol(std::move(frame), *target_url);
            return;
        }
        if (!may_open_as_new_tab(*target_url)) {
            log::debug("{}: tab '{}' asked for an address that never opens as a tab; dropped", handler, id);
            return;
        }
        auto presentation = present(*service, *target_url);
        service->events().open_new_tab(
            {.id_from = id, .url = std::move(*target_url), .open_now = open_now, .presentation = std::move(presentation)});
    }

    std::weak_ptr<TabService> service_;
    std::shared_ptr<SharedTabId> id_;
    std::shared_ptr<downloads::DownloadRegistry> downloads_; // the service's, kept for the tab's downloads
    // The tab's titles and its popups' (main thread).
    std::shared_ptr<TitlePacer> tab_titles_ = std::make_shared<TitlePacer>();
    std::shared_ptr<TitlePacer> popup_titles_ = std::make_shared<TitlePacer>();
};

class TabWindowDelegate final : public engine::WindowDelegate {
public:
    TabWindowDelegate(std::weak_ptr<TabService> service, std::shared_ptr<SharedTabId> id)
        : service_(std::move(service)), id_(std::move(id)) {}

    void on_window_created(engine::Ref<engine::Window> window) override {
        if (!window) {
            log::error("TabWindowDelegate::on_window_created: window is None");
            return;
        }
        if (auto service = service_.lock())
            service->environment().configure_window_decoration(window->window_handle());
    }

    void on_window_destroyed(engine::Ref<engine::Window> window) override {
        auto service = service_.lock();
        if (!service) return;
        service->on_tab_window_destroyed(id_->get());
        if (window)
            service->environment().release_window_decoration(window->window_handle());
    }

    void on_window_bounds_changed(engine::Ref<engine::Window> window) override {
        if (!window) {
            log::error("TabWindowDelegate::on_window_bounds_changed: window is None");
            return;
        }
        if (auto service = service_.lock()) service->relayout_tab_popups(id_->get(), *window);
    }

    bool can_close(engine::Ref<engine::Window>) override {
        auto service = service_.lock();
        if (!service) return true;
        const auto id = id_->get();
        if (service->tab_close_allowed(id)) return true;
        if (service->tab_has_no_live_browser(id)) {
            service->close_tab_browser_gracefully(id);
            return false;
        }
        service->environment().request_app_exit(kExternalWindowClosed);
        return false;
    }

private:
    std::weak_ptr<TabService> service_;
    std::shared_ptr<SharedTabId> id_;
};

} // namespace

engine::Ref<engine::Client> make_tab_client(std::weak_ptr<TabService> service, std::shared_ptr<SharedTabId> id,
                                            std::shared_ptr<downloads::DownloadRegistry> downloads) {
    return engine::Ref<engine::Client>(new TabClient(std::move(service), std::move(id), std::move(downloads)));
}

engine::Ref<engine::WindowDelegate> make_tab_window_delegate(std::weak_ptr<TabService> service,
                                                             std::shared_ptr<SharedTabId> id) {
    return engine::Ref<engine::WindowDelegate>(new TabWindowDelegate(std::move(service), std::move(id)));
}

} // namespace merivane::browser
