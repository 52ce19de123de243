#include "app/updater_setup.hpp"

#include <spdlog/spdlog.h>

#include "app/app_exit.hpp"
#include "app/directories.hpp"
#include "framework/runtime.hpp"
#include "platform/updater/processes.hpp"
#include "plugins/files/copy_job/commands.hpp"
#include "support/env.hpp"
#include "updater/helper_image.hpp"
#include "updater/updater.hpp"
#include "plugins/notifications/center.hpp"
#include "plugins/notifications/kinds/app_kinds.hpp"

namespace merivane::app {

namespace {

constexpr auto kPeriodicCheck = std::chrono::seconds(18000);

// Neighbours this build does not have yet: browser downloads and agent requests. Their counts are
// zero.
bool browser_downloads_active() { return false; }
std::size_t agent_requests_in_progress() { return 0; }

// The older location of the installation result: the roaming configuration folder.
std::filesystem::path roaming_folder() {
    if (auto xdg = env::get("XDG_CONFIG_HOME"); xdg && !xdg->empty()) return std::filesystem::path(*xdg) / app_identifier;
    if (auto home = env::get("HOME"); home && !home->empty())
        return std::filesystem::path(*home) / ".config" / std::string(app_identifier);
    return {};
}

void schedule_periodic_check(framework::AppHandle app, std::weak_ptr<updater::Updater> weak) {
    app.runtime().after(kPeriodicCheck, [app, weak]() mutable {
        auto updater = weak.lock();
        if (!updater) return;
        app.runtime().spawn_blocking([updater] { (void)updater->run_update_check(true); });
        schedule_periodic_check(app, weak);
    });
}

} // namespace

void setup_updater(framework::AppHandle& app, const std::vector<std::string>& args) {
    updater::UpdaterServices s;
    s.version = app.config().version;
    s.identifier = app.config().identifier;
    if (auto it = app.config().plugins.find("updater"); it != app.config().plugins.end()) s.settings = it->second;
    if (auto folder = app_local_data_path()) s.data_folder = *folder;
    s.roaming_folder = roaming_folder();
    if (auto exe = platform::updater::current_executable()) s.current_exe = *exe;
    if (!args.empty()) s.app_args.assign(args.begin() + 1, args.end());
    s.exit_idle = [] { return current_exit_phase() == ExitPhase::Idle; };
    s.exit_for_update = [] { return exit_is_for_update(); };
    s.exit_was_orderly = [] { return exit_was_orderly(); };
    s.begin_update_exit = [app] { return begin_app_exit(app, 0, exit_source::update, true); };
    s.active_file_operations = [] { return static_cast<std::size_t>(files::active_file_operations().load()); };
    s.agent_requests = agent_requests_in_progress;
    s.has_active_downloads = browser_downloads_active;
    s.dismiss_notification = [app](const std::string& key) { notifications::notification_center_dismiss(app, {key}); };
    s.publish_update_available = [app](const std::string& version) { notifications::update_templates(app, version); };
    s.spawn_blocking = [app](std::move_only_function<void()> task) mutable { app.runtime().spawn_blocking(std::move(task)); };
    s.helper_image = updater::helper_image;

    auto updater = updater::start_process_updater(std::move(s));
    if (updater->enabled()) schedule_periodic_check(app, updater);
}

void start_updater_startup_task(const framework::AppHandle& app) {
    auto updater = updater::process_updater();
    if (!updater) return;
    app.runtime().spawn_blocking([updater] { updater->run_startup_task(); });
}

} // namespace merivane::app
