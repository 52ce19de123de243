/*
 * Decides at start-up whether this launch may go on, and links the program's start and exit to the
 * updater. The gate answers with a skipped launch, a held start-up mutex or an error, and it asks
 * about a running update before, during and after the wait for the mutex. The parent wait uses the
 * process handle passed on standard input. At exit the updater is reached through the
 * application's managed slot.
 */
#include "updater/startup_gate.hpp"

#include <algorithm>
#include <thread>

#include "framework/app_handle.hpp"
#include "platform/updater/log_files.hpp"
#include "platform/updater/processes.hpp"
#include "updater/updater.hpp"

namespace merivane::updater {

namespace {

namespace pu = platform::updater;

constexpr std::string_view kSkipped = "launch skipped: update in progress";

void log_line(const GateOptions& options, std::string_view message) {
    // The gate goes on without its log line.
    if (!options.data_folder.empty()) (void)pu::append_windows_updater_log(options.data_folder, message);
}

} // namespace

Result<std::string> runtime_folder() {
    auto folder = TRY(pu::runtime_folder());
    return folder.string();
}

Result<GateOutcome> windows_startup_gate(const std::string& identifier, GateOptions options) {
    auto failed = [&](Error e) -> Result<GateOutcome> {
        log_line(options, "startup failed: " + e.render());
        return fail(std::move(e));
    };
    auto in_progress = pu::is_update_in_progress(identifier);
    if (!in_progress) return failed(in_progress.error());
    if (*in_progress) {
        log_line(options, kSkipped);
        return GateOutcome{LaunchSkipped{}};
    }
    auto file = pu::open_startup_mutex(identifier);
    if (!file) return failed(file.error());
    auto deadline = std::chrono::steady_clock::now() + options.limit;
    for (;;) {
        in_progress = pu::is_update_in_progress(identifier);
        if (!in_progress) return failed(in_progress.error());
        if (*in_progress) {
            log_line(options, kSkipped);
            return GateOutcome{LaunchSkipped{}};
        }
        // An error ends the gate; an empty optional means the mutex is still held elsewhere and
        // leads to another try.
        auto taken = pu::try_take_startup_mutex(*file);
        if (!taken) return failed(taken.error());
        if (*taken) {
            auto held = std::move(**taken);
            // An update can begin between the check above and the taking, so the question is asked
            // again with the mutex held.
            in_progress = pu::is_update_in_progress(identifier);
            if (!in_progress) return failed(in_progress.error()); // `held` releases on return
            if (*in_progress) {
                held.release();
                log_line(options, kSkipped);
                return GateOutcome{LaunchSkipped{}};
            }
            return GateOutcome{std::make_unique<StartupMutex>(std::move(held))};
        }
        // Tested after an attempt, so a zero limit still tries once; 25 ms steps and a 30000 ms
        // limit give about 1200 attempts at most.
        if (std::chrono::steady_clock::now() >= deadline) return failed(Error("another instance is still starting"));
        std::this_thread::sleep_for(options.step);
    }
}

Result<> wait_for_parent_exit(const std::vector<std::string>& args, std::chrono::milliseconds limit) {
    // The size test keeps begin() + 1 valid for an empty list; the first element is not searched.
    bool asked = args.size() > 1 && std::find(args.begin() + 1, args.end(), "--updater-wait-for-parent") != args.end();
    if (!asked) return {};
    auto parent = TRY(pu::take_parent_handle_from_stdin());
    auto ended = TRY(parent.wait(limit));
    if (!ended) return fail("Previous application did not exit");
    return {};
}

void install_prepared_update_on_exit(const framework::AppHandle& app) {
    auto slot = app.state<UpdaterSlot>();
    // The local shared pointer keeps the updater alive through the call.
    if (auto updater = slot ? slot->updater() : nullptr) updater->install_prepared_update_on_exit();
}

} // namespace merivane::updater
