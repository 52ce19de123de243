/*
 * Turns the result file left by the last installation into the updater's start-up state and
 * decides when that file may go. windows_updater_init resolves the paths, migrates an older file,
 * computes the outcome and publishes the context; without a context the other methods do nothing
 * or report Unavailable. consume_install_result deletes a file that is settled, while
 * confirm_update_reboot lets the user settle a reboot that the boot ids cannot prove. Here mutex_
 * guards state_ and context_mutex_ guards context_.
 */
#include "platform/updater/processes.hpp"
#include "support/files.hpp"
#include "support/log.hpp"
#include "updater/updater.hpp"

// The installation result at start-up: migration, the outcome, consumption and the reboot
// confirmation.
namespace merivane::updater {

namespace {

namespace fs = std::filesystem;

std::optional<UpdateError> outcome_of(const InstallResult& stored, std::string_view running,
                                      std::optional<std::uint32_t> boot_id) {
    if (!stored.error) {
        if (stored.version == running) return std::nullopt;
        return UpdateError::Installation;
    }
    if (*stored.error == UpdateError::RebootRequired) {
        if (stored.version != running) return UpdateError::RebootRequired;
        // The expected version runs, so only the reboot is in question: equal ids mean the same
        // boot, different ids a restart, and a missing id settles neither.
        if (!boot_id || !stored.boot_id) return UpdateError::RebootUnconfirmed;
        if (*boot_id == *stored.boot_id) return UpdateError::RebootRequired;
        return std::nullopt;
    }
    return stored.error;
}

// The older file is deleted only once the target is known to parse, either just written from
// parsed data or checked here. An existing readable target wins over the older file; an unreadable
// one makes this fail and keeps both.
Result<> migrate_result(const fs::path& older, const fs::path& target) {
    std::error_code ec;
    if (!fs::exists(older, ec)) return {};
    if (!fs::exists(target, ec)) {
        auto text = TRY(files::read_text(older));
        auto parsed = TRY(parse_install_result(text));
        if (auto written = write_install_result(target, parsed); !written) return fail(written.error());
    } else {
        auto text = TRY(files::read_text(target));
        TRY(parse_install_result(text));
    }
    fs::remove(older, ec);
    if (ec) return fail(ec.message());
    return {};
}

} // namespace

std::optional<InstallationContext> Updater::installation_context() const {
    std::lock_guard lock(context_mutex_);
    return context_;
}

void Updater::windows_updater_init() {
    if (services_.data_folder.empty() || services_.current_exe.empty()) return;
    std::error_code ec;
    fs::create_directories(services_.data_folder, ec);
    // canonical is skipped after a failed create_directories, because it would overwrite the error
    // that the next test looks for.
    auto folder = ec ? fs::path() : fs::canonical(services_.data_folder, ec);
    if (ec) {
        log::error("[updater] could not resolve data directory: {}", ec.message());
        return;
    }
    auto result_path = folder / kResultFileName;
    if (!services_.roaming_folder.empty()) {
        auto older = services_.roaming_folder / kResultFileName;
        // If both paths were the same, migrate_result would find the target present and then
        // remove it as the older copy.
        if (older != result_path) {
            if (auto migrated = migrate_result(older, result_path); !migrated)
                log::warn("[updater] could not migrate previous result: {}", migrated.error());
        }
    }
    if (auto stored = read_install_result(result_path)) {
        auto outcome = outcome_of(*stored, services_.version, platform::updater::read_boot_id());
        std::lock_guard lock(mutex_);
        state_.outcome = outcome;
    }
    spawn_blocking([root = folder / kStagingRoot] {
        if (auto cleaned = cleanup_update_staging(root); !cleaned)
            log::warn("[updater] staging cleanup failed: {}", cleaned.error().render());
    });
    std::lock_guard lock(context_mutex_);
    if (!context_) context_ = InstallationContext{result_path, services_.version, services_.current_exe};
}

void Updater::consume_install_result() {
    auto context = installation_context();
    if (!context) return;
    auto stored = read_install_result(context->result_path);
    if (!stored) return;
    auto boot_id = platform::updater::read_boot_id();
    if (stored->error == UpdateError::RebootRequired) {
        // The restart is still due or cannot be determined, so the file stays for the next start
        // or for confirm_update_reboot.
        if (stored->version != context->version || !boot_id || !stored->boot_id || *boot_id == *stored->boot_id) return;
    }
    if (stored->error == UpdateError::RebootUnconfirmed) return;
    if (stored->error == UpdateError::RebootRequired || (!stored->error && stored->version == context->version))
        log::info("[updater] Windows update confirmed by main frontend: {}", context->version);
    // Results of failed installations are removed as well; windows_updater_init has taken the
    // outcome into state_ by then.
    std::error_code ec;
    fs::remove(context->result_path, ec);
    if (ec) log::warn("[updater] failed to consume installation result: {}", ec.message());
}

UpdateResult<void> Updater::acknowledge_reboot(const InstallationContext& context, std::optional<std::uint32_t> boot_id) {
    auto stored = read_install_result(context.result_path);
    if (!stored) return update_fail(UpdateError::Unavailable);
    if (stored->error == UpdateError::RebootRequired) {
        // With both ids present the comparison decides, so a confirmation by the user is refused.
        bool comparable = boot_id && stored->boot_id;
        if (stored->version != context.version || comparable) return update_fail(UpdateError::Unavailable);
    } else if (stored->error != UpdateError::RebootUnconfirmed) {
        return update_fail(UpdateError::Unavailable);
    }
    std::error_code ec;
    fs::remove(context.result_path, ec);
    if (ec) {
        log::warn("[updater] could not acknowledge reboot: {}", ec.message());
        return update_fail(UpdateError::Installation);
    }
    return {};
}

UpdateResult<> Updater::confirm_update_reboot() {
    // After this succeeds, end_update_maintenance has to run, which is why exceptions are turned
    // into a result below.
    if (!begin_update_maintenance()) return update_fail(UpdateError::Busy);
    UpdateResult<> result;
    try {
        auto context = installation_context();
        if (!context) {
            result = update_fail(UpdateError::Unavailable);
        } else {
            result = acknowledge_reboot(*context, platform::updater::read_boot_id());
            // The outcome is cleared only after the file is gone; a file left behind would bring
            // it back at the next start.
            if (result) {
                {
                    std::lock_guard lock(mutex_);
                    state_.outcome.reset();
                }
                log::info("[updater] Windows reboot explicitly confirmed by user for {}", context->version);
            }
        }
    } catch (const std::exception&) {
        result = update_fail(UpdateError::Installation);
    }
    end_update_maintenance();
    return result;
}

} // namespace merivane::updater
