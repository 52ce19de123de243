#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <string_view>

#include "commands/ports/port_members.hpp"
#include "plugins/rclone/client/rc_address.hpp"
#include "plugins/rclone/process/rclone_child.hpp"
#include "plugins/rclone/process/rclone_spawner.hpp"
#include "support/secret_text.hpp"
#include "support/result.hpp"

namespace merivane::rclone {

// The rclone version the program accepts: the build setting MERIVANE_RCLONE_VERSION.
std::string_view rclone_expected_version();

// "merivane-rclone" beside the running executable.
Result<std::filesystem::path> rclone_executable_path();

// Where a daemon comes from and how long its start and stop may take. Production fills it at
// start-up; tests point it at scripted stand-ins and shorter limits.
struct RcloneProcessSettings {
    static constexpr std::string_view host_name = "RcloneProcessSettings";
    std::function<Result<std::filesystem::path>()> executable = rclone_executable_path;
    // The program's local data folder; "rclone" below it is the runtime root. None by default.
    std::function<Result<std::filesystem::path>()> local_data_dir = []() -> Result<std::filesystem::path> {
        return fail("no local data directory");
    };
    std::string expected_version{rclone_expected_version()};
    std::chrono::milliseconds ready_timeout{10000};
    std::chrono::milliseconds ready_probe_interval{50};
    std::chrono::milliseconds stop_timeout{5000};
    // The spawner and drains of the daemons started with these settings (shared by their copies).
    std::shared_ptr<RcloneLaunchThreads> launch_threads = std::make_shared<RcloneLaunchThreads>();
};
MERIVANE_PORT_MEMBERS(RcloneProcessSettings, executable, local_data_dir, expected_version, ready_timeout,
                      ready_probe_interval, stop_timeout, launch_threads)

// One running daemon, owned by whoever holds it. Releasing it kills and reaps a child that still
// runs, wipes the password and removes the session folder (links in it are removed, not followed).
struct RcloneProcess {
    RcloneChild child;
    std::string owner_user_id;
    SecretText rc_password;
    RcAddress rc_addr;
    std::filesystem::path session_dir;

    RcloneProcess() = default;
    RcloneProcess(const RcloneProcess&) = delete;
    RcloneProcess& operator=(const RcloneProcess&) = delete;
    ~RcloneProcess();
};

// Launches a daemon for the user and waits until it is ready (10 s at most). On failure nothing
// is left: the child killed and reaped, the session folder removed (unless the clean-up itself
// failed, which the error says).
Result<std::unique_ptr<RcloneProcess>> start_rclone_process(const RcloneProcessSettings& settings,
                                                            const std::string& owner_user_id);

// core/quit, then waits for the exit until the stop timeout; kills it after that. Consumes and
// releases the record whatever happens. Logs "[rclone] process stopped" or "[rclone] process
// required force-stop".
Result<> stop_rclone_process(std::unique_ptr<RcloneProcess> process, const RcloneProcessSettings& settings);

} // namespace merivane::rclone
