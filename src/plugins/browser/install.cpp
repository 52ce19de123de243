#include "plugins/browser/install.hpp"

#include "support/log.hpp"

#include "commands/ports/agent_ports.hpp"
#include "commands/ports/analytics_ports.hpp"
#include "commands/ports/browser_ports.hpp"
#include "commands/ports/notification_ports.hpp"
#include "commands/ports/shell_ports.hpp"
#include "commands/ports/window_ports.hpp"
#include "framework/app_handle.hpp"
#include "framework/runtime.hpp"
#include "plugins/browser/agent_read/agent_port.hpp"
#include "plugins/browser/context_tabs.hpp"
#include "plugins/browser/favicon/favicon.hpp"
#include "plugins/browser/host_slot.hpp"
#include "platform/win/desktop.hpp"
#include "plugins/browser/plugin.hpp"
#include "plugins/browser/program_hosts.hpp"
#include "plugins/browser/scripts/bridge_router.hpp"
#include "plugins/browser/small_commands.hpp"
#include "plugins/browser/url_presentation.hpp"
#include "plugins/browser/web_notifications.hpp"

namespace merivane::browser {

namespace {

// The program's own page server: tab addresses there are refused.
std::vector<std::string> browser_page_server_origins(const AppSlot& slot) {
    const auto installed = slot.get();
    if (!installed->app || installed->app->ipc_port() == 0) return {};
    return {"http://127.0.0.1:" + std::to_string(installed->app->ipc_port())};
}

// The Downloads folders of the contexts whose folders exist: the entries of the application's data
// folder that are a context's folder by its id.
std::vector<std::filesystem::path> browser_context_download_folders(const commands::ports::ShellFolders& folders) {
    std::vector<std::filesystem::path> found;
    auto data = folders.app_local_data();
    if (!data) return found;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(*data, ec), end; !ec && it != end; it.increment(ec)) {
        auto context = folders.context_path(it->path().filename().string());
        if (!context || *context != it->path()) continue;
        auto downloads = *context / "Downloads";
        std::error_code kind;
        if (std::filesystem::is_directory(std::filesystem::symlink_status(downloads, kind))) found.push_back(std::move(downloads));
    }
    return found;
}

// The engine's root cache folder, as its settings name it.
Result<std::filesystem::path> engine_root_cache(const AppSlot& slot) {
    const auto installed = slot.get();
    if (!installed->app) return fail("the application is not set");
    const auto& root = installed->app->engine_settings().root_cache_path;
    if (root.empty()) return fail("the engine settings name no root cache folder");
    return std::filesystem::path(root);
}

namespace win = platform::win;

// Tab windows the system knows are moved by the system; the engine's own windows through the engine,
// whose screen coordinates are pixels here.
PlacementSystem program_placement(commands::PortRef<commands::ports::NativeWindows> windows) {
    return {.window_for_label = [windows](const std::string& label) -> std::optional<std::uint64_t> {
                auto hwnd = windows->hwnd(label);
                return hwnd ? std::optional<std::uint64_t>(*hwnd) : std::nullopt;
            },
            .client_origin = [](std::uint64_t window) -> std::optional<PixelPoint> {
                auto rect = win::get_window_rect(static_cast<win::Hwnd>(window)); // frameless: the client area
                if (!rect) return std::nullopt;
                return PixelPoint{rect->left, rect->top};
            },
            .dpi_for_window = [](std::uint64_t window) { return win::get_dpi_for_window(static_cast<win::Hwnd>(window)); },
            .window_rect = [](engine::Window& window) -> std::optional<PixelRect> {
                const auto hwnd = static_cast<win::Hwnd>(window.window_handle());
                if (!win::is_window(hwnd)) {
                    const auto b = window.bounds();
                    return PixelRect{b.x, b.y, b.width, b.height};
                }
                auto rect = win::get_window_rect(hwnd);
                if (!rect) return std::nullopt;
                return PixelRect{rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top};
            },
            .set_window_pos = [](engine::Window& window, PixelRect r) -> Result<> {
                const auto hwnd = static_cast<win::Hwnd>(window.window_handle());
                if (!win::is_window(hwnd)) {
                    window.set_bounds({r.x, r.y, r.width, r.height});
                    return {};
                }
                if (!win::set_window_pos(hwnd, 0, r.x, r.y, r.width, r.height, kSwpNoZorderNoActivate))
                    return fail("os error " + std::to_string(win::get_last_error()));
                return {};
            },
            .screen_point_from_pixels = [](PixelPoint pixels) { return pixels; }};
}

} // namespace

void install(commands::Install& in) {
    namespace ports = commands::ports;
    auto exit = in.use<ports::ExitStatus>();
    auto windows = in.use<ports::NativeChildWindows>();
    auto folders = in.use<ports::ShellFolders>();
    auto analytics = in.use<ports::ProductAnalytics>();
    auto crashes = in.use<ports::CrashReporting>();
    auto texts = in.use<ports::ShellTexts>();
    auto app_slot = std::make_shared<AppSlot>();
    auto state_link = std::make_shared<StateLink>();
    auto download_host = program_download_host(state_link, exit, app_slot);
    if (!in.whole(download_host)) return;
    auto downloads = std::make_shared<downloads::DownloadRegistry>(std::move(download_host));
    auto file_chooser = std::make_shared<platform::dialogs::FileChooser>(); // the pages' file dialogs
    in.manage(file_chooser);
    auto favicon_host = program_favicon_host(folders, app_slot);
    if (!in.whole(favicon_host)) return;
    auto favicons = std::make_shared<favicon::Favicons>(std::move(favicon_host));
    in.manage(favicons);
    auto bridge_handlers = std::make_shared<scripts::BridgeHandlers>(); // filled below
    auto placement = program_placement(in.use<ports::NativeWindows>());
    if (!in.whole(placement)) return;
    BrowserEnvironment env{
                          .shutting_down = [exit] { return exit->shutting_down(); },
                          .user_data_path = [app_slot] { return engine_root_cache(*app_slot); },
                          .own_origins = [app_slot] { return browser_page_server_origins(*app_slot); },
                          .attach_native_window = [windows](const std::string& tab_id, std::uint64_t window,
                                                            const std::string& parent) { windows->attach(tab_id, window, parent); },
                          .forget_native_window = [windows](const std::string& tab_id) { windows->forget(tab_id); },
                          .return_foreground_to_owner = [windows](std::uint64_t window) { windows->return_foreground_to_owner(window); },
                          .downloads = std::move(downloads),
                          .exit_draining = [exit] { return exit->draining(); },
                          .request_app_exit = [exit](std::string_view source) {
                              exit->request_exit(source);
                          },
                          .present_url = present_browser_url,
                          .statistics_consent = [analytics] { return analytics->consent_granted(); },
                          .schedule_dump_upload = [crashes, app_slot](std::chrono::seconds delay) {
                              const auto installed = app_slot->get();
                              if (!installed->app) {
                                  log::error("[browser] no crash-dump upload: the application is not set");
                                  return;
                              }
                              crashes->schedule_dump_upload(*installed->app, delay);
                          },
                          .context_path = [folders](std::string_view id) -> Result<std::filesystem::path> {
                              return folders->context_path(id);
                          },
                          .context_downloads_path = [folders](std::string_view id) -> Result<std::filesystem::path> {
                              return folders->context_downloads_path(id);
                          },
                          .context_download_folders = [folders] { return browser_context_download_folders(*folders); },
                          .localized_text = [texts](std::string_view key) {
                              return texts->localized(key);
                          },
                          .spawn_blocking = [app_slot](std::function<void()> task) {
                              const auto installed = app_slot->get();
                              if (!installed->app) {
                                  log::error("[browser] a blocking task was dropped: the application is not set");
                                  return;
                              }
                              installed->app->runtime().spawn_blocking(std::move(task));
                          },
                          .placement = std::move(placement),
                          .sync_window_decoration = [windows](std::uint64_t window) {
                              windows->sync_decoration(window);
                          },
                          .configure_window_decoration = [windows](std::uint64_t window) {
                              windows->configure_decoration(window);
                          },
                          .release_window_decoration = [windows](std::uint64_t window) {
                              windows->release_decoration(window);
                          },
                          .reassert_window_order = [windows] {
                              windows->reassert_order();
                          },
                          .file_chooser = file_chooser,
                          .bridge_handlers = bridge_handlers,
                          .favicons = favicons,
                      };
    if (!in.whole(env)) return;
    auto state = std::make_shared<BrowserState>(std::move(env));
    state_link->set(state);
    in.manage(state);
    in.provide(BrowserArea{state});
    register_commands(in.commands(), state);
    register_small_browser_commands(in.commands(), state, std::make_shared<const BrowserEnvironment>(state->environment()));
    in.provide(ports::BrowserExit{
        .drain = [state](std::chrono::steady_clock::time_point deadline) { return drain_browsers_for_exit(*state, deadline); },
        .live_browsers = [state] {
            auto service = state->tab_service();
            return service ? service->live_browser_count() : std::size_t{0};
        },
    });
    in.provide(ports::ViewFrames{.awaits_first_frame = [state](const std::string& app_id) {
        auto service = state->tab_service();
        return service && service->awaits_first_frame(app_id);
    }});
    // The messenger page's events: window events to the overlay as they came (never logged), the
    // notification events to the hub's worker, the agent's answers to its bridge.
    auto notifications = in.use<ports::Notifications>();
    auto agent_answers = in.use<ports::AgentTelegramAnswers>();
    *bridge_handlers = scripts::BridgeHandlers{.telegram = {
        .emit_overlay = [app_slot](std::string_view event, std::string_view payload) -> Result<> {
            const auto installed = app_slot->get();
            if (!installed->app) return {};
            return installed->app->emit_text_to(telegram::kOverlayWindow, event, payload);
        },
        .notification = [notifications, app_slot](types::TelegramEvent event) {
            const auto installed = app_slot->get();
            if (!installed->app) return;
            notifications->messenger_event(*installed->app, event);
        },
        .agent_response = [agent_answers](types::TelegramAgentResponse r) {
            agent_answers->respond(std::move(r.request_id), std::move(r.status), std::move(r.data), std::move(r.error));
        },
    }};
    auto active_context = in.use<ports::ActiveContextCache>();
    in.provide(agent_page_reading([state] { return state->tab_service(); }));
    in.provide(ports::BrowserContextTabs{
        .close_context_tabs = [state](const std::string& context_id) {
            auto service = state->tab_service();
            return service ? close_context_tabs(*service, context_id) : std::vector<types::events::CloseBrowserTabResult>{};
        },
        .switch_context_profile = [state](const std::string& context_id, const std::string& profile_id) {
            auto service = state->tab_service();
            return service ? switch_context_profile(*service, context_id, profile_id)
                           : std::vector<types::events::CloseBrowserTabResult>{};
        },
        .remove_profile_tabs_and_data = [state](const std::string& profile_id) {
            if (auto service = state->tab_service()) remove_profile_tabs_and_data(*service, profile_id);
        },
    });
    in.on(commands::Sequence::start, [windows, state, app_slot, active_context, notifications](framework::AppHandle& app) -> Result<> {
        app_slot->set({.app = app});
        // The web notifications go to the hub through this application, before the engine shows any.
        state->web_notifications()->set_sink({
            .active_context = [active_context]() -> std::optional<std::string> {
                auto now = active_context->current();
                if (now.kind != ports::ActiveContextNow::Kind::context) return std::nullopt;
                return now.context_id;
            },
            .deliver = [notifications, app](CapturedWebNotificationNote n) {
                notifications->web_notification(app, {.timestamp_ms = n.timestamp_ms, .context_id = std::move(n.route.context_id),
                                                      .tab_id = std::move(n.route.tab_id), .id = std::move(n.id),
                                                      .origin = std::move(n.origin), .navigation_url = std::move(n.navigation_url),
                                                      .title = std::move(n.title), .body = std::move(n.body)});
            },
        });
        windows->follow_dpi_changes([state](const std::string& label, std::uint64_t window) {
            auto service = state->tab_service();
            if (!service) return;
            service->main_dispatch().post([service, label, window] { service->place_tab_window_after_dpi_change(label, window); });
        });
        start_browser_engine(*state, app);
        return {};
    });
    in.on(commands::Sequence::stop, [state](framework::AppHandle&) -> Result<> {
        end_browser_engine(*state);
        return {};
    });
}

} // namespace merivane::browser
