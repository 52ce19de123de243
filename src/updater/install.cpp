/*
 * Wires the updater into the application's commands, start-up sequence and ports. install takes
 * the ports it depends on and creates an empty slot that the commands, both sequence handlers and
 * the UpdateInstall port share. The start handler fills the slot by gathering configuration and
 * port callbacks into UpdaterServices. The ready handler and the port read the updater back from
 * the slot and treat a missing one as nothing to do. When the updater is enabled, the start
 * handler also sets off the periodic timer.
 */
#include <spdlog/spdlog.h>

#include "commands/install.hpp"
#include "commands/ports/agent_ports.hpp"
#include "commands/ports/browser_ports.hpp"
#include "commands/ports/file_ports.hpp"
#include "commands/ports/notification_ports.hpp"
#include "commands/ports/shell_ports.hpp"
#include "commands/ports/update_ports.hpp"
#include "framework/runtime.hpp"
#include "generated/app_config.hpp"
#include "platform/updater/processes.hpp"
#include "support/env.hpp"
#include "updater/helper_image.hpp"
#include "updater/register_commands.hpp"
#include "updater/updater.hpp"

namespace merivane::updater {

namespace {

namespace ports = commands::ports;

constexpr auto kPeriodicCheck = std::chrono::seconds(18000);

// The older location of the installation result: the roaming configuration folder.
std::filesystem::path updater_roaming_folder() {
    // An empty variable counts as unset. XDG_CONFIG_HOME wins; otherwise HOME=/home/u gives
    // /home/u/.config/ followed by the application identifier.
    if (auto xdg = env::get("XDG_CONFIG_HOME"); xdg && !xdg->empty())
        return std::filesystem::path(*xdg) / generated::app_identifier;
    if (auto home = env::get("HOME"); home && !home->empty())
        return std::filesystem::path(*home) / ".config" / std::string(generated::app_identifier);
    // With an empty path, windows_updater_init skips the migration of an older result.
    return {};
}

// Holds the updater weakly, so a pending timer does not keep it alive and the chain of timers ends
// once it is gone.
void schedule_periodic_check(framework::AppHandle app, std::weak_ptr<Updater> weak) {
    app.runtime().after(kPeriodicCheck, [app, weak]() mutable {
        auto updater = weak.lock();
        if (!updater) return;
        // A periodic check logs and reports its own failure.
        app.runtime().spawn_blocking([updater] { (void)updater->run_update_check(true); });
        // Armed again as soon as the check is handed to a worker, so a slow or failed check
        // neither delays nor ends the series.
        schedule_periodic_check(app, weak);
    });
}

} // namespace

void install(commands::Install& in) {
    auto exit = in.use<ports::ExitStatus>();
    auto folders = in.use<ports::ShellFolders>();
    auto config = in.use<ports::ShellConfig>();
    auto files = in.use<ports::FileOperations>();
    auto agent = in.use<ports::AgentActivity>();
    auto browsers = in.use<ports::BrowserServices>();
    auto notifications = in.use<ports::Notifications>();

    auto slot = std::make_shared<UpdaterSlot>();
    in.manage(slot);
    updater::register_commands(in.commands(), slot);

    // The process's updater from the running application (configuration, data folders, the exit
    // sequence and the neighbours' counts): the previous installation's result becomes its
    // outcome, the "updater" settings enable it and, when enabled, a check repeats every 5 hours.
    in.on(commands::Sequence::start, [=](framework::AppHandle& app) -> Result<> {
        UpdaterServices s;
        s.version = app.config().version;
        s.identifier = app.config().identifier;
        if (auto it = app.config().plugins.find("updater"); it != app.config().plugins.end()) s.settings = it->second;
        // A data folder or executable that cannot be determined is left unset here, and
        // windows_updater_init returns early when either path is empty.
        if (auto folder = folders->app_local_data()) s.data_folder = *folder;
        s.roaming_folder = updater_roaming_folder();
        if (auto exe = platform::updater::current_executable()) s.current_exe = *exe;
        auto args = config->arguments();
        // Drops the program name: {app, --flag} becomes {--flag}. The emptiness test keeps begin()
        // + 1 in range.
        if (!args.empty()) s.app_args.assign(args.begin() + 1, args.end());
        s.exit_idle = exit->idle;
        s.exit_for_update = exit->for_update;
        s.exit_was_orderly = exit->orderly;
        s.begin_update_exit = [exit, app] { return exit->begin_update_exit(app); };
        s.active_file_operations = files->active;
        s.agent_requests = agent->requests_in_progress;
        s.has_active_downloads = [browsers] { return browsers->downloads_active(); };
        s.dismiss_notification = [app, notifications](const std::string& key) { notifications->dismiss(app, {key}); };
        s.publish_update_available = [app, notifications](const std::string& version) {
            notifications->publish_update_available(app, version);
        };
        s.spawn_blocking = [app](std::move_only_function<void()> task) mutable { app.runtime().spawn_blocking(std::move(task)); };
        s.helper_image = helper_image;
        auto updater = slot->start(std::move(s));
        if (updater->enabled()) schedule_periodic_check(app, updater);
        return {};
    });
    // After the main pages reported a successful start: consumption of the installation result,
    // then an automatic check, on a blocking worker.
    in.on(commands::Sequence::ready, [slot](framework::AppHandle& app) -> Result<> {
        auto updater = slot->updater();
        // The job holds its own reference, so the updater lives until the startup task returns.
        if (updater) app.runtime().spawn_blocking([updater] { updater->run_startup_task(); });
        return {};
    });
    in.provide(ports::UpdateInstall{
        .installing = [slot] {
            auto updater = slot->updater();
            return updater && updater->installing();
        },
        .cancel_install = [slot] {
            if (auto updater = slot->updater()) updater->revert_installing_to_ready(UpdateError::Shutdown);
        }});
}

} // namespace merivane::updater
