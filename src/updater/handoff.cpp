#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <array>
#include <limits>

#include "platform/updater/log_files.hpp"
#include "support/log.hpp"
#include "support/random.hpp"
#include "updater/updater.hpp"

// The hand-off to the update helper, the commit after the event loop and the recovery relaunch.
namespace merivane::updater {

namespace {

namespace pu = platform::updater;
namespace fs = std::filesystem;

} // namespace

WinResult<void> Updater::handoff_to_updater_helper(PreparedInstall& prepared, const pu::Event& cancel) {
    prepared.helper.reset();
    auto context = installation_context();
    if (!context) return fail("installation context unavailable");
    auto in_progress = pu::mark_update_in_progress(services_.identifier);
    if (!in_progress) return fail(in_progress.error());
    auto ready_name = pu::ready_event_name(services_.identifier, random::uuid_v4());
    auto ready = pu::create_named_event(ready_name);
    if (!ready) return fail(ready.error());
    auto log = pu::open_capped_log_file(pu::logs_file_path(context->result_path, "windows-updater.log"), false);
    if (!log) return fail(log.error());

    pid_t parent = services_.app_pid ? services_.app_pid : ::getpid();
    pu::SpawnOptions options;
    options.program = prepared.staging / kHelperFileName;
    options.args = {std::to_string(parent),
                    prepared.version,
                    prepared.installed_exe.string(),
                    context->result_path.string(),
                    prepared.msi_sha256,
                    services_.identifier,
                    std::string(kCommitMarker),
                    ready_name};
    options.args.insert(options.args.end(), services_.app_args.begin(), services_.app_args.end());
    options.stderr_fd = log->get();
    std::error_code ec;
    options.cwd = fs::current_path(ec);
    if (ec) options.cwd.reset();
    auto helper = pu::spawn_process(options);
    if (!helper) return fail(helper.error());
    // Every failure from here on ends the helper.
    auto failed = [&](Error e) -> WinResult<> {
        helper->terminate_and_reap();
        return std::unexpected(std::move(e));
    };

    // The wait's limit is a 32-bit count of milliseconds.
    if (services_.helper_ready_timeout.count() < 0 ||
        services_.helper_ready_timeout.count() > std::numeric_limits<std::uint32_t>::max())
        return failed(Error("Helper wait timeout is too large"));
    std::array<int, 3> fds{cancel.wait_fd(), helper->fd(), ready->wait_fd()};
    auto waited = pu::wait_any(fds, services_.helper_ready_timeout);
    if (!waited) return failed(waited.error());
    if (!*waited) return failed(Error("Helper readiness timed out"));
    switch (**waited) {
    case 0: return failed(Error("helper handoff cancelled"));
    case 1: {
        auto code = helper->exit_code();
        if (!code) return fail(code.error());
        return fail(helper_exited_error(static_cast<std::uint32_t>(*code)));
    }
    default: break;
    }
    prepared.helper.emplace(std::move(*helper), std::move(*in_progress));
    return {};
}

UpdateResult<void> Updater::apply_update_and_restart() {
    auto created = pu::create_named_event(std::nullopt);
    if (!created) {
        log::error("[updater] cannot create handoff cancellation event: {}", created.error());
        return update_fail(UpdateError::Preparation);
    }
    auto handoff_cancel = std::make_shared<pu::Event>(std::move(*created));
    std::unique_ptr<PreparedInstall> prepared;
    CancelReceiver receiver;
    auto job = std::make_shared<JobTask>();
    {
        std::lock_guard lock(mutex_);
        if (state_.maintenance || state_.status != UpdateStatus::Ready || !exit_idle() || install_blocked_by_work())
            return update_fail(UpdateError::Busy);
        state_.status = UpdateStatus::Installing;
        state_.error.reset();
        clear_outcome_unless_reboot();
        prepared = std::move(state_.prepared);
        if (!prepared) {
            state_.status = UpdateStatus::Available;
            state_.error = UpdateError::Preparation;
            return update_fail(UpdateError::Preparation);
        }
        state_.cancel = std::make_unique<CancelSender>();
        receiver = state_.cancel->subscribe();
        state_.job = job;
    }
    receiver.on_raised([handoff_cancel] {
        if (auto signalled = handoff_cancel->signal(); !signalled)
            log::error("[updater] cannot signal handoff cancellation: {}", signalled.error());
    });

    WinResult<void> handed;
    try {
        handed = handoff_to_updater_helper(*prepared, *handoff_cancel);
    } catch (const std::exception& e) {
        log::error("[updater] helper preflight worker failed: {}", e.what());
        {
            std::lock_guard lock(mutex_);
            state_.cancel.reset();
            state_.status = UpdateStatus::Available;
            state_.error = UpdateError::Preparation;
        }
        prepared.reset();
        job->finish();
        return update_fail(UpdateError::Preparation);
    }

    UpdateResult<void> result;
    if (receiver.value() || !exit_idle()) {
        result = update_fail(UpdateError::Busy);
    } else if (!handed) {
        log::error("[updater] helper preflight failed: {}", handed.error());
        result = update_fail(UpdateError::Preparation);
    }
    std::unique_ptr<PreparedInstall> dropped;
    {
        std::lock_guard lock(mutex_);
        state_.cancel.reset();
        dropped = std::move(state_.prepared);
        state_.prepared = std::move(prepared);
        if (!result) {
            state_.status = UpdateStatus::Ready;
            state_.error = update_error_kind(result.error());
        }
    }
    dropped.reset();
    if (result) result = request_update_exit();
    job->finish();
    return result;
}

void Updater::install_prepared_update_on_exit() {
    std::shared_ptr<JobTask> job;
    std::unique_ptr<CancelSender> sender;
    {
        std::lock_guard lock(mutex_);
        bool update_exit = state_.status == UpdateStatus::Installing && services_.exit_for_update();
        if (!update_exit) {
            sender = std::move(state_.cancel);
            if (sender) sender->raise();
        }
        job = std::move(state_.job);
    }
    sender.reset();
    if (job) job->wait();
    commit_install_handoff();
}

void Updater::commit_install_handoff() {
    std::unique_ptr<PreparedInstall> prepared;
    bool proceed = false;
    {
        std::lock_guard lock(mutex_);
        prepared = std::move(state_.prepared);
        proceed = state_.status == UpdateStatus::Installing && services_.exit_for_update();
    }
    if (!proceed) return; // dropping the record ends a helper and removes the staging folder

    auto committed = [&]() -> WinResult<> {
        if (!prepared) return fail("prepared MSI is missing");
        if (!prepared->helper) return fail("helper was not started before shutdown");
        if (prepared->helper->process.has_exited())
            return fail("helper stopped during application shutdown");
        auto context = installation_context();
        if (!context) return fail("installation context unavailable");
        bool orderly = services_.exit_was_orderly();
        if (!orderly) {
            if (auto saved = write_install_result(context->result_path, {prepared->version, UpdateError::Shutdown, {}, {}});
                !saved)
                log::error("[updater] could not save shutdown failure: {}", saved.error().render());
        } else {
            TRY(write_install_result(context->result_path, {prepared->version, std::nullopt, {}, {}}));
            auto marker = prepared->staging / kCommitFileName;
            pu::UniqueFd fd(::open(marker.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
            if (!fd.valid()) return fail(Error(std::strerror(errno)));
            if (auto written = pu::append_text(fd.get(), kCommitMarker); !written) return fail(written.error());
            if (::fsync(fd.get()) != 0)
                return fail(Error(std::strerror(errno)));
        }
        if (auto unlocked = pu::unlock_file(prepared->owner_file.get()); !unlocked) return fail(unlocked.error());
        prepared->helper->released = true;
        prepared->keep_staging = true;
        return {};
    }();
    if (committed) {
        prepared.reset();
        log::info("[updater] Windows helper handoff committed; waiting for process exit");
        return;
    }
    prepared.reset();
    log::error("[updater] handoff failed: {}", committed.error().render());
    relaunch_after_failed_commit();
}

void Updater::relaunch_after_failed_commit() {
    auto relaunched = [&]() -> Result<> {
        auto context = installation_context();
        if (!context) return fail("installation context unavailable");
        auto log = pu::open_capped_log_file(pu::logs_file_path(context->result_path, "windows-updater.log"), false);
        if (!log) log::warn("[updater] could not open recovery log: {}", log.error());
        auto folder = context->current_exe.parent_path();
        if (folder.empty()) return fail("missing installation directory");
        auto self = TRY(pu::duplicate_current_process_handle());
        pu::SpawnOptions options;
        options.program = context->current_exe;
        options.args = {"--updater-wait-for-parent"};
        options.args.insert(options.args.end(), services_.app_args.begin(), services_.app_args.end());
        options.cwd = folder;
        options.stdin_fd = self.get();
        options.stderr_fd = log ? log->get() : -1;
        auto child = TRY(pu::spawn_process(options));
        (void)child.release_fd(); // not waited for
        return {};
    }();
    if (!relaunched) log::error("[updater] recovery failed: {}", relaunched.error());
}

} // namespace merivane::updater
