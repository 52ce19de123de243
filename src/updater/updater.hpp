#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

#include "commands/ports/port_members.hpp"
#include "platform/updater/named_objects.hpp"
#include "support/json.hpp"
#include "updater/cancel_signal.hpp"
#include "updater/install_result.hpp"
#include "updater/package_download.hpp"
#include "updater/release.hpp"
#include "updater/staging.hpp"
#include "updater/update_types.hpp"

namespace merivane::updater {

// What the updater needs from the rest of the program: values, then calls, every call set (the
// updater is made with them whole).
struct UpdaterServices {
    static constexpr std::string_view host_name = "UpdaterServices";
    std::string version;    // the running version
    std::string identifier; // the application identifier
    std::optional<Json> settings; // the "updater" plugin section
    std::filesystem::path data_folder;    // the local data folder
    std::filesystem::path roaming_folder; // the older location of the installation result
    std::filesystem::path current_exe;
    std::vector<std::string> app_args; // the program's arguments without its name
    // The process the helper waits for; 0: this one.
    pid_t app_pid = 0;

    // Exit sequence: whether no exit is under way; whether the exit under way was begun for the
    // update and not replaced; whether it ended in order; starts the exit for the update.
    std::function<bool()> exit_idle;
    std::function<bool()> exit_for_update;
    std::function<bool()> exit_was_orderly;
    std::function<bool()> begin_update_exit;
    // Work that blocks an installation.
    std::function<std::size_t()> active_file_operations;
    std::function<std::size_t()> agent_requests;
    std::function<bool()> has_active_downloads;
    // Notification centre: dismiss a key; publish the update-available notification for a version.
    std::function<void(const std::string& key)> dismiss_notification;
    std::function<void(const std::string& version)> publish_update_available;
    // Runs blocking work on the runtime's blocking pool.
    std::function<void(std::move_only_function<void()>)> spawn_blocking;
    // The helper program's image written into each staging folder.
    std::function<std::string_view()> helper_image;
    // Limits; the defaults are the product's.
    std::chrono::milliseconds helper_ready_timeout{35000};
    std::chrono::milliseconds check_timeout{20000};
    std::chrono::milliseconds connect_timeout{15000};
    std::chrono::milliseconds download_stall_timeout{kDownloadStallLimit};
    std::uint64_t max_download = 1ull << 30;
};
MERIVANE_PORT_MEMBERS(UpdaterServices, version, identifier, settings, data_folder, roaming_folder, current_exe, app_args,
                      app_pid, exit_idle, exit_for_update, exit_was_orderly, begin_update_exit, active_file_operations,
                      agent_requests, has_active_downloads, dismiss_notification, publish_update_available,
                      spawn_blocking, helper_image, helper_ready_timeout, check_timeout, connect_timeout,
                      download_stall_timeout, max_download)

// The once-set context of the installation steps.
struct InstallationContext {
    std::filesystem::path result_path;
    std::string version;
    std::filesystem::path current_exe;
};

// Completion of the latest download or install step; the exit path waits on it.
class JobTask {
public:
    void finish();
    void wait();

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool done_ = false;
};

// The process's updater state and its operations. One mutex guards the state; no network,
// file, process or wait work runs under it. While holding it the code may ask the exit sequence
// for its phase, never the other way round. Thread-safe; lives as long as the application.
class Updater : public std::enable_shared_from_this<Updater> {
public:
    static std::shared_ptr<Updater> create(UpdaterServices services);

    const UpdaterServices& services() const { return services_; }

    // ---- set-up ----
    // Reads the enabling settings; true when updates are enabled.
    bool enable();
    bool enabled() const;
    // Resolves the result file, migrates an older one, computes the installation outcome,
    // starts the staging clean-up and sets the installation context.
    void windows_updater_init();
    std::optional<InstallationContext> installation_context() const;

    // ---- page commands ----
    AppUpdateState snapshot() const;
    UpdateResult<void> run_update_check(bool automatic);
    UpdateResult<void> download_update();
    UpdateResult<void> cancel_update_download();
    UpdateResult<void> apply_update_and_restart();
    UpdateResult<void> confirm_update_reboot();

    // The start-up task after the main pages are ready: consumption of the result, then a check.
    void run_startup_task();

    // ---- exit ----
    bool installing() const;
    void revert_installing_to_ready(UpdateError error);
    // After the event loop: stops a running job unless the exit is for the update, then commits.
    void install_prepared_update_on_exit();

    // ---- installation result ----
    void consume_install_result();

    // Test-facing.
    std::optional<UpdateError> installation_outcome() const;
    bool has_prepared_install() const;

private:
    explicit Updater(UpdaterServices services) : services_(std::move(services)) {}

    struct State {
        bool enabled = false;
        UpdateStatus status = UpdateStatus::Idle;
        std::optional<UpdateError> error;
        std::optional<UpdateError> outcome;
        std::optional<std::string> version;
        std::optional<std::string> notes;
        std::uint64_t downloaded = 0;
        std::optional<std::uint64_t> total;
        std::optional<Release> pending;
        std::unique_ptr<PreparedInstall> prepared;
        std::unique_ptr<CancelSender> cancel;
        std::shared_ptr<JobTask> job;
        bool maintenance = false;
    };

    bool exit_idle() const;
    bool install_blocked_by_work() const;
    void spawn_blocking(std::move_only_function<void()> task) const;
    void clear_outcome_unless_reboot();

    // check
    // A failure is marked as the running program's (io), the feed's (http) or another.
    Result<std::optional<Release>> fetch_release();
    // download
    void update_download_task(Release release, CancelReceiver cancel, std::filesystem::path installed_exe,
                              std::shared_ptr<JobTask> job);
    // hand-off
    WinResult<void> handoff_to_updater_helper(PreparedInstall& prepared, const platform::updater::Event& cancel);
    void commit_install_handoff();
    void relaunch_after_failed_commit();
    UpdateResult<void> request_update_exit();
    // result
    UpdateResult<void> acknowledge_reboot(const InstallationContext& context, std::optional<std::uint32_t> boot_id);
    bool begin_update_maintenance();
    void end_update_maintenance();

    UpdaterServices services_;
    mutable std::mutex mutex_;
    State state_;
    mutable std::mutex context_mutex_;
    std::optional<InstallationContext> context_;
};

// MERIVANE_UPDATER_ENDPOINT trimmed at both ends; none when unset or blank.
std::optional<std::string> updater_endpoint_override();

// Where an application's updater is found once its start-up state is read: made by the updater's
// install and managed (found by type), for the update bodies, the sequences, the shell's exit
// path and is_app_shutting_down. Thread-safe.
class UpdaterSlot {
public:
    // The registered updater (none before, or when set-up made none).
    std::shared_ptr<Updater> updater() const;
    // Registers the updater (none: set-up made none) as one whose start-up state is read, then
    // runs the calls waiting for that, on this thread.
    void set(std::shared_ptr<Updater> updater);
    // Makes the updater, reads its start-up state (the installation result, the enabling
    // settings) and only then registers it.
    std::shared_ptr<Updater> start(UpdaterServices services);
    // The registered updater once set-up registered one or none; nothing before.
    std::optional<std::shared_ptr<Updater>> registered() const;
    // Runs `then` with the registered updater: at once when there is one, otherwise on the thread
    // that registers it.
    void when_registered(std::move_only_function<void(std::shared_ptr<Updater>)> then);

    // Test-facing: the calls waiting for the registration; back to before set-up.
    std::size_t waiters() const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::shared_ptr<Updater> updater_;
    bool registered_ = false;
    std::vector<std::move_only_function<void(std::shared_ptr<Updater>)>> waiters_;
};

} // namespace merivane::updater
