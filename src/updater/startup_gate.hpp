#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "support/result.hpp"

namespace merivane::updater {

// Held from the start-up gate until the application is built. Released on destruction.
class StartupMutex {
public:
    ~StartupMutex();
    StartupMutex(const StartupMutex&) = delete;
    StartupMutex& operator=(const StartupMutex&) = delete;
    void release();

private:
    friend struct StartupMutexAccess;
    explicit StartupMutex(int fd) : fd_(fd) {}
    int fd_;
};

struct LaunchSkipped {};
using GateOutcome = std::variant<LaunchSkipped, std::unique_ptr<StartupMutex>>;

struct GateOptions {
    std::chrono::milliseconds step{25};
    std::chrono::milliseconds limit{30000};
};

// Skips the launch while an update is being installed; otherwise takes the start-up mutex named
// after the application identifier (a lock file in the per-user runtime folder), trying every
// step for at most the limit.
Result<GateOutcome> windows_startup_gate(const std::string& identifier, GateOptions options = {});

// Without "--updater-wait-for-parent" succeeds at once.
Result<> wait_for_parent_exit(const std::vector<std::string>& args);

// Hands a prepared update to the update helper; nothing is ever prepared in this build.
void install_prepared_update_on_exit();

// The per-user folder for the program's lock and socket files (mode 0700).
Result<std::string> runtime_folder();

} // namespace merivane::updater
