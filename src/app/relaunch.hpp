#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/app_link.hpp"
#include "framework/app_handle.hpp"
#include "framework/thread_checker.hpp"
#include "platform/relaunch/copy_data.hpp"
#include "support/result.hpp"

namespace merivane::app {

// "MRVN" read as a big-endian 32-bit number: the tag of a forwarded-arguments message.
inline constexpr std::uint64_t forwarded_arguments_tag = 0x4D52564E;

// The argument list joined with one NUL byte between consecutive arguments.
std::string join_arguments(const std::vector<std::string>& args);
// The inverse; an empty payload is an empty list.
std::vector<std::string> split_arguments(std::string_view payload);

// Where forwarded argument lists go once the application runs.
struct RelaunchTarget {
    // Asks the main thread to handle one list (runs it at once when already there).
    std::function<Result<>(std::vector<std::string>)> post;
    // Handles one list on the calling (main) thread.
    std::function<void(std::vector<std::string>)> run_now;
};

// Forwarded argument lists between the receiver and the main thread: queued until a target is
// attached, then posted to it. Created before the application (lists may arrive while it starts)
// and then managed as its state. Thread-safe.
class RelaunchQueue {
public:
    // Receiver thread: queues the list until a target is attached, else posts it.
    void dispatch(std::vector<std::string> args);
    // Main thread: stores the target (replacing an earlier one) and runs the queued lists in
    // arrival order, after the queue's lock has been released.
    void attach(RelaunchTarget target);
    // Forgets the target, so later lists are queued again.
    void detach();
    // The lists waiting for a target.
    std::vector<std::vector<std::string>> pending() const;

private:
    mutable std::mutex mutex_;
    std::optional<RelaunchTarget> target_;
    std::vector<std::vector<std::string>> pending_;
    framework::ThreadChecker main_thread_; // bound by the first attach
};

// The receiver's window procedure: refuses a foreign tag or a payload that is not UTF-8 (0),
// else splits the payload and hands the list to `queue` under the panic guard (1).
std::intptr_t receive_forwarded(RelaunchQueue& queue, const platform::relaunch::CopyData& data);

// The application's queue: the one managed as its state, else a new one managed now.
std::shared_ptr<RelaunchQueue> relaunch_queue(const framework::AppHandle& app);

// Dispatches one list through the application's queue.
void dispatch_on_main(const framework::AppHandle& app, std::vector<std::string> args);

// Attaches the running application to its queue: queued and later lists are handled on its main
// thread.
void attach_relaunch_queue(const framework::AppHandle& app);

// Main thread: acts on a forwarded argument list (ignored once the exit sequence is preparing).
// Raises the main window unless the link is an exit link.
void handle_relaunch(const framework::AppHandle& app, const std::vector<std::string>& args);

// Acts on one launch link: opens the address, activates the route, or begins the exit.
void handle_app_link(const framework::AppHandle& app, const LaunchLink& link);

// Shows and focuses the window labelled "main"; warns when it is missing or refuses.
void show_main_window(const framework::AppHandle& app);

} // namespace merivane::app
