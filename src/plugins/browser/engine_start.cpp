#include <future>

#include "support/log.hpp"

#include "framework/runtime.hpp"

#include "framework/app_handle.hpp"
#include "platform/engine/chromium/chromium_engine.hpp"
#include "plugins/browser/scripts/bridge_router.hpp"
#include "plugins/browser/downloads/background.hpp"
#include "plugins/browser/downloads/registry.hpp"
#include "plugins/browser/extensions/manager.hpp"
#include "plugins/browser/password_manager/ops.hpp"
#include "plugins/browser/password_manager/password_host.hpp"
#include "plugins/browser/plugin.hpp"
#include "plugins/browser/prefs.hpp"
#include "plugins/browser/tab_limit.hpp"
#include "plugins/browser/web_notifications.hpp"
#include "support/files/download_names.hpp"
#include "support/files/path_utils.hpp"

namespace merivane::browser {

struct BrowserState::Running {
    std::unique_ptr<platform::engine::chromium::ChromiumEngine> engine;
};

BrowserState::BrowserState(BrowserEnvironment env)
    : env_(commands::whole_host(std::move(env))), running_(std::make_unique<Running>()),
      web_notifications_(std::make_shared<WebNotifications>()) {}

BrowserState::~BrowserState() {
    // The hidden browsers hold the registry; they go with the state.
    env_.downloads->set_hidden_download_browsers({});
}

// What landings an earlier run cut short left in the folders downloads land in: the user's own and
// each context's. Before the engine runs, so no landing of this run is filling any of them.
static void remove_browser_landing_leftovers(const BrowserEnvironment& env) {
    if (auto users = files::system_user_folders().downloads()) files::remove_landing_leftovers(*users);
    for (const auto& folder : env.context_download_folders()) files::remove_landing_leftovers(folder);
}

void start_browser_engine(BrowserState& state, const framework::AppHandle& app) {
    std::lock_guard lock(state.running_mutex_);
    auto& running = *state.running_;
    if (running.engine) return;
    remove_browser_landing_leftovers(state.environment());
    platform::engine::chromium::ChromiumOptions options{
        .settings = app.engine_settings(),
        .post_main = [app](std::move_only_function<void()> task) {
            app.post(std::move(task));
            return true;
        },
        .on_main = [app] { return app.on_main_thread(); },
        // Without it a delayed task (the priming's 4000 ms, a probe's retry) would run at once.
        .post_main_delayed = [app](std::move_only_function<void()> task, std::int64_t delay_ms) {
            app.runtime().after(std::chrono::milliseconds(std::max<std::int64_t>(delay_ms, 0)),
                                [app, task = std::move(task)]() mutable { app.post(std::move(task)); });
            return true;
        },
        .download_names = state.downloads()->download_names(),
        .own_origins = state.environment().own_origins,
        .desktop_windows = platform::engine::chromium::desktop_window_hooks(),
    };
    auto engine = platform::engine::chromium::ChromiumEngine::create(std::move(options));
    if (!engine) {
        log::error("[browser] the browser engine did not start: {}", engine.error().render());
        return;
    }
    running.engine = std::move(*engine);
    auto service = std::make_shared<TabService>(*running.engine, state.environment(), app_tab_events(app), live_tab_limit());
    auto* engine_ptr = running.engine.get();
    // The engine's handler is the main thread's: a page's early create_browser_tab starts the
    // engine on the command's thread. First of the start tasks, so it precedes every tab's build.
    if (!service->main_dispatch().run_on_main([engine_ptr, weak = std::weak_ptr<TabService>(service)] {
            scripts::install_page_bridge(*engine_ptr, weak);
        }))
        log::error("[browser] the page bridge was not installed: the main loop refused its task");
    // The start tasks, in order: the password observer first.
    auto password_state = app.state<passwords::Passwords>();
    auto extension_state = app.state<extensions::Extensions>();
    if (!password_state) log::warn("init_password_observer: the application has no password state");
    if (!extension_state) log::warn("[extensions] register_observer: the application has no extension state");
    if (password_state)
        service->main_dispatch().run_on_main([engine_ptr, password_state] {
            passwords::init_password_observer(password_state, engine_ptr->global_password_manager());
        });
    service->main_dispatch().run_on_main([engine_ptr, notifications = state.web_notifications(),
                                 weak = std::weak_ptr<const TabService>(service)] {
        notifications->init_observer(engine_ptr->global_notification_manager(), weak);
    });
    service->main_dispatch().run_on_main([engine_ptr] { apply_global_prefs(*engine_ptr); });
    if (extension_state) {
        service->main_dispatch().run_on_main([engine_ptr, extension_state] {
            extensions::register_observer(extension_state, engine_ptr->global_extension_manager());
        });
        service->main_dispatch().run_on_main([engine_ptr, extension_state] {
            extensions::register_shell_handler(extension_state, engine_ptr->global_extension_manager());
        });
    }
    state.downloads()->set_hidden_download_browsers(
        downloads::background::make_background_browsers(state.downloads(), service));
    state.set_tab_service(std::move(service));
    log::info("[browser] engine ready: {} live tab(s) at most", live_tab_limit());
}

// Waits, off the main thread, until the engine has stored the preferences handed to it, or the
// deadline: the engine ends after the drain, and what it has not stored then is lost.
static void wait_for_stored_preferences(const MainDispatch& dispatch, std::chrono::steady_clock::time_point deadline) {
    auto stored = std::make_shared<std::promise<void>>();
    auto answer = stored->get_future();
    const bool posted = dispatch.run_on_main([stored, &engine = dispatch.engine()] {
        auto manager = engine.global_preference_manager();
        if (!manager) return stored->set_value();
        manager->when_stored([stored] { stored->set_value(); });
    });
    if (!posted) return; // the dispatch logged the refusal
    if (answer.wait_until(deadline) != std::future_status::ready)
        log::warn("drain_for_app_exit: the engine had not stored its preferences at the exit deadline");
}

bool drain_browsers_for_exit(BrowserState& state, std::chrono::steady_clock::time_point deadline) {
    if (const auto n = state.downloads()->cancel_all_downloads(); n > 0)
        log::info("cancel_all_for_exit: cancelled {} download(s)", n);
    state.downloads()->close_all_download_browsers();
    auto service = state.tab_service();
    if (!service) return true;
    const bool drained = service->drain_for_exit(deadline);
    service->main_dispatch().engine().finish_landings(deadline);
    wait_for_stored_preferences(service->main_dispatch(), deadline);
    return drained;
}

void end_browser_engine(BrowserState& state) {
    auto service = state.tab_service();
    std::lock_guard lock(state.running_mutex_);
    auto& running = *state.running_;
    if (service) state.set_tab_service(nullptr);
    state.downloads()->set_hidden_download_browsers({});
    if (running.engine) running.engine->shut_down();
}

} // namespace merivane::browser
