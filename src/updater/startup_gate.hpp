#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "platform/updater/named_objects.hpp"
#include "support/result.hpp"

namespace merivane::framework {
class AppHandle;
}

namespace merivane::updater {

// Held from the start-up gate until the application is built. Released on destruction.
class StartupMutex {
public:
    explicit StartupMutex(platform::updater::StartupMutex held) : held_(std::move(held)) {}
    StartupMutex(const StartupMutex&) = delete;
    StartupMutex& operator=(const StartupMutex&) = delete;
    void release() { held_.release(); }

private:
    platform::updater::StartupMutex held_;
};

struct LaunchSkipped {};
using GateOutcome = std::variant<LaunchSkipped, std::unique_ptr<StartupMutex>>;

struct GateOptions {
    std::chrono::milliseconds step{25};
    std::chrono::milliseconds limit{30000};
    // Where "logs/windows-updater.log" lives; empty: no start-up log lines.
    std::filesystem::path data_folder;
};

// Skips the launch while an update is being handed over or installed; otherwise takes the
// start-up mutex, trying every step for at most the limit, and checks once more after taking it.
Result<GateOutcome> windows_startup_gate(const std::string& identifier, GateOptions options = {});

// Without "--updater-wait-for-parent" succeeds at once; with it, waits up to `limit` for the
// process whose handle is this process's standard input.
Result<> wait_for_parent_exit(const std::vector<std::string>& args,
                              std::chrono::milliseconds limit = std::chrono::milliseconds(70000));

// Hands a prepared update to the update helper when the exit was for the update; otherwise
// drops it; nothing when `app` has no updater. Called once after the event loop.
void install_prepared_update_on_exit(const framework::AppHandle& app);

// The per-user folder for the program's lock and socket files (mode 0700).
Result<std::string> runtime_folder();

} // namespace merivane::updater
