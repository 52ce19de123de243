#include "app/relaunch.hpp"

#include <mutex>
#include <optional>
#include <utility>

#include "app/app_exit.hpp"
#include "app/panic_guard.hpp"
#include "app/readiness.hpp"
#include "app/texts.hpp"
#include "plugins/notifications/activation.hpp"
#include "support/log.hpp"

namespace merivane::app {
std::string join_arguments(const std::vector<std::string>& args) {
    std::string out;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (i > 0) out.push_back('\0');
        out += args[i];
    }
    return out;
}

std::vector<std::string> split_arguments(std::string_view payload) {
    std::vector<std::string> out;
    if (payload.empty()) return out;
    for (;;) {
        auto nul = payload.find('\0');
        out.emplace_back(payload.substr(0, nul));
        if (nul == std::string_view::npos) break;
        payload.remove_prefix(nul + 1);
    }
    return out;
}

std::intptr_t receive_forwarded(RelaunchQueue& queue, const platform::relaunch::CopyData& data) {
    if (data.tag != forwarded_arguments_tag) return 0;
    if (!is_valid_utf8(data.payload)) return 0;
    auto args = split_arguments(data.payload);
    guarded("relaunch::receive", [&] { queue.dispatch(std::move(args)); });
    return 1;
}

void RelaunchQueue::dispatch(std::vector<std::string> args) {
    // Held while posting, so an attach racing with a message cannot lose or reorder it.
    std::lock_guard lock(mutex_);
    if (!target_) {
        pending_.push_back(std::move(args));
        return;
    }
    if (auto posted = target_->post(std::move(args)); !posted)
        log::error("[dispatch_on_main] failed to reach the main thread: {}", posted.error());
}

void RelaunchQueue::attach(RelaunchTarget target) {
    main_thread_.assert_on_owner_or_bind("RelaunchQueue::attach");
    std::vector<std::vector<std::string>> pending;
    std::function<void(std::vector<std::string>)> run_now;
    {
        std::lock_guard lock(mutex_);
        target_ = std::move(target);
        pending = std::exchange(pending_, {});
        run_now = target_->run_now;
    }
    for (auto& args : pending) run_now(std::move(args));
}

void RelaunchQueue::detach() {
    std::lock_guard lock(mutex_);
    target_.reset();
}

std::vector<std::vector<std::string>> RelaunchQueue::pending() const {
    std::lock_guard lock(mutex_);
    return pending_;
}

std::shared_ptr<RelaunchQueue> relaunch_queue(const framework::AppHandle& app) {
    return app.state_or_manage<RelaunchQueue>([] { return std::make_shared<RelaunchQueue>(); });
}

void dispatch_on_main(const framework::AppHandle& app, std::vector<std::string> args) {
    relaunch_queue(app)->dispatch(std::move(args));
}

void attach_relaunch_queue(const framework::AppHandle& app) {
    // The target holds the application weakly: the queue is its state.
    std::weak_ptr<framework::AppCore> weak = app.core();
    auto run = [weak](std::vector<std::string> args) {
        if (auto core = weak.lock()) handle_relaunch(framework::AppHandle(std::move(core)), args);
    };
    relaunch_queue(app)->attach({[weak, run](std::vector<std::string> args) -> Result<> {
                                     auto core = weak.lock();
                                     if (!core) return fail("the application has ended");
                                     framework::AppHandle app(std::move(core));
                                     if (app.on_main_thread())
                                         handle_relaunch(app, args);
                                     else
                                         app.post([run, args = std::move(args)]() mutable { run(std::move(args)); });
                                     return {};
                                 },
                                 run});
}

void handle_relaunch(const framework::AppHandle& app, const std::vector<std::string>& args) {
    app.main_thread().assert_on_owner("handle_relaunch");
    if (current_exit_phase(app) >= ExitPhase::Preparing) return;
    auto link = parse_link_args(args);
    if (is_exit_link(link)) {
        handle_app_link(app, *link);
        return;
    }
    show_main_window(app);
    if (link) handle_app_link(app, *link);
}

void handle_app_link(const framework::AppHandle& app, const LaunchLink& link) {
    if (const auto* open = std::get_if<OpenAddressLink>(&link)) {
        deliver_app_link(app, open->address, open->context);
    } else if (std::holds_alternative<ExitLink>(link)) {
        begin_app_exit(app, 0, exit_source::app_link, false);
    } else if (const auto* route = std::get_if<NotificationRouteLink>(&link)) {
        notifications::activation::activate(app, route->route);
    }
}

void show_main_window(const framework::AppHandle& app) {
    if (!app.window("main")) {
        log::warn("[show_main_window] main window is missing");
        return;
    }
    // The window records have no minimized state: showing and focusing raise them.
    if (auto shown = app.set_visible("main", true); !shown) {
        log::warn("[show_main_window] failed to raise the main window: {}", shown.error());
        return;
    }
    if (auto focused = app.set_focus("main"); !focused)
        log::warn("[show_main_window] failed to raise the main window: {}", focused.error());
}

} // namespace merivane::app
