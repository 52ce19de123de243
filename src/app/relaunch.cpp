#include "app/relaunch.hpp"

#include <mutex>
#include <optional>

#include <spdlog/spdlog.h>

#include "app/app_exit.hpp"
#include "app/panic_guard.hpp"
#include "app/readiness.hpp"
#include "app/texts.hpp"
#include "plugins/notifications/activation.hpp"

namespace merivane::app {
namespace {

struct RelaunchQueue {
    std::mutex mutex;
    std::optional<RelaunchTarget> target;
    std::vector<std::vector<std::string>> pending;
};

RelaunchQueue& queue() {
    static RelaunchQueue instance;
    return instance;
}

} // namespace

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

std::intptr_t receive_forwarded(const platform::relaunch::CopyData& data) {
    if (data.tag != forwarded_arguments_tag) return 0;
    if (!is_valid_utf8(data.payload)) return 0;
    auto args = split_arguments(data.payload);
    guarded("relaunch::receive", [&] { dispatch_on_main(std::move(args)); });
    return 1;
}

void dispatch_on_main(std::vector<std::string> args) {
    auto& q = queue();
    // Held while posting, so an attach racing with a message cannot lose or reorder it.
    std::lock_guard lock(q.mutex);
    if (!q.target) {
        q.pending.push_back(std::move(args));
        return;
    }
    if (auto posted = q.target->post(std::move(args)); !posted)
        spdlog::error("[dispatch_on_main] failed to reach the main thread: {}", posted.error());
}

void attach_relaunch_target(RelaunchTarget target) {
    std::vector<std::vector<std::string>> pending;
    std::function<void(std::vector<std::string>)> run_now;
    {
        auto& q = queue();
        std::lock_guard lock(q.mutex);
        q.target = std::move(target);
        pending = std::move(q.pending);
        q.pending.clear();
        run_now = q.target->run_now;
    }
    for (auto& args : pending) run_now(std::move(args));
}

void attach_relaunch_queue(const framework::AppHandle& app) {
    attach_relaunch_target({[app](std::vector<std::string> args) -> Result<> {
                                if (app.on_main_thread())
                                    handle_relaunch(app, args);
                                else
                                    app.post([app, args = std::move(args)] { handle_relaunch(app, args); });
                                return {};
                            },
                            [app](std::vector<std::string> args) { handle_relaunch(app, args); }});
}

void handle_relaunch(const framework::AppHandle& app, const std::vector<std::string>& args) {
    if (current_exit_phase() >= ExitPhase::Preparing) return;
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
        spdlog::warn("[show_main_window] main window is missing");
        return;
    }
    // The window records have no minimized state: showing and focusing raise them.
    if (auto shown = app.set_visible("main", true); !shown) {
        spdlog::warn("[show_main_window] failed to raise the main window: {}", shown.error());
        return;
    }
    if (auto focused = app.set_focus("main"); !focused)
        spdlog::warn("[show_main_window] failed to raise the main window: {}", focused.error());
}

void detach_relaunch_target() {
    auto& q = queue();
    std::lock_guard lock(q.mutex);
    q.target.reset();
}

std::vector<std::vector<std::string>> pending_relaunches() {
    auto& q = queue();
    std::lock_guard lock(q.mutex);
    return q.pending;
}

} // namespace merivane::app
