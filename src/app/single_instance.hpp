#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/relaunch/copy_data.hpp"
#include "platform/relaunch/instance_lock.hpp"

namespace merivane::app {

enum class ClaimOutcome : int {
    Claimed = 0,       // this process owns the application; start-up goes on
    Forwarded = 1,     // the arguments went to the running process; this process ends
    Failed = 2,        // neither claiming nor forwarding worked; this process ends
    NothingToExit = 3, // this process would own it, but its arguments ask to exit
};

enum class ForwardError { ReceiverMissing, CommandLineTooLong, NotAccepted };
std::string_view forward_error_text(ForwardError error);

// The receiver of forwarded arguments, serving on its own thread "relaunch-receiver" for as long
// as this object lives.
class RelaunchReceiverThread;
class RelaunchQueue;

struct ClaimResult {
    ClaimOutcome outcome = ClaimOutcome::Failed;
    // Held for the life of the process on Claimed; the caller keeps the whole result alive.
    std::unique_ptr<platform::relaunch::InstanceLock> lock;
    std::shared_ptr<RelaunchReceiverThread> receiver;
    // On Claimed: where received lists wait for the application (unless `on_forwarded` takes
    // them); the caller manages it as the application's state.
    std::shared_ptr<RelaunchQueue> relaunches;
};

struct SingleInstanceOptions {
    // The per-user runtime folder; resolved (and created with mode 0700) when absent.
    std::optional<std::filesystem::path> folder;
    int claim_attempts = 3;
    int find_attempts = 10;
    std::chrono::milliseconds find_pause{50};
    std::chrono::milliseconds send_timeout{5000};
    platform::relaunch::ReceiverOptions receiver;
    // Where the running process's received lists go; the result's queue when empty.
    std::function<void(std::vector<std::string>)> on_forwarded;
};

// Decides single-instance ownership for `identifier` with this process's argument list (program
// path first). On every outcome but Claimed the start-up log is written to its file.
ClaimResult claim_or_forward(std::string_view identifier, const std::vector<std::string>& args,
                             const SingleInstanceOptions& options = {});

// One forwarding attempt to the running process's receiver at `socket_path`.
std::optional<ForwardError> forward_to_receiver(const std::filesystem::path& socket_path,
                                                const std::vector<std::string>& args,
                                                const SingleInstanceOptions& options = {});

// The lock file and socket of `identifier` in `folder`.
std::filesystem::path instance_lock_path(const std::filesystem::path& folder, std::string_view identifier);
std::filesystem::path receiver_socket_path(const std::filesystem::path& folder, std::string_view identifier);

} // namespace merivane::app
