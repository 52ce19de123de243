#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "commands/ports/port_members.hpp"
#include "framework/app_handle.hpp"
#include "framework/run_event.hpp"
#include "support/json.hpp"
#include "support/result.hpp"
#include "types/app_exit/app_exit_events.hpp"

namespace merivane::app {

// How far the exit sequence has come. The phase never goes back from Draining or Ready.
enum class ExitPhase : std::uint8_t { Idle = 0, Confirming, Preparing, Draining, Ready };
std::string_view exit_phase_debug_name(ExitPhase phase); // "Idle", ...
std::string_view exit_phase_crash_key(ExitPhase phase);  // "idle", ...

// The origin of a request to end the program, written in the log lines.
namespace exit_source {
inline constexpr std::string_view frontend_command = "frontend-command";
inline constexpr std::string_view frontend_confirmed = "frontend-confirmed";
inline constexpr std::string_view os_exit_request = "os-exit-request";
inline constexpr std::string_view console_ctrl_c = "console-ctrl-c";
inline constexpr std::string_view console_close = "console-close";
inline constexpr std::string_view app_link = "app-link";
inline constexpr std::string_view tab_close_shortcut = "tab-close-shortcut";
inline constexpr std::string_view external_window_closed = "external-window-closed";
inline constexpr std::string_view update = "update";
} // namespace exit_source

inline constexpr std::string_view app_exit_confirm_requested_event = "app-exit-confirm-requested";
inline constexpr std::string_view app_exit_prepare_requested_event = "app-exit-prepare-requested";

// The two events the sequence sends to the pages.
using ExitEvent = std::variant<types::events::AppExitConfirmRequested, types::events::AppExitPrepareRequested>;

// What the shutdown does to the rest of the program. Every member is set: a subsystem this build
// does not have is a step that says so (exit_services_for), so the sequence calls each unguarded.
struct ExitServices {
    // Sends an event through the typed emitters.
    std::function<Result<>(const ExitEvent& event)> emit;
    // Asks the event loop to end with the code.
    std::function<Result<>(int code)> exit_event_loop;
    // Runs the framework's clean-up and ends the process at once.
    std::function<void(int code)> end_process;
    std::function<void(std::string_view phase)> set_crash_phase;
    std::function<void()> save_window_state;
    // Withdraws the toasts the exit leaves no one to answer; waited for at most clear_toasts_limit,
    // on a thread the stop lets go of.
    std::function<void()> clear_toasts;
    // Cancels downloads and closes every browser; true when all closed before the deadline.
    std::function<bool(std::chrono::steady_clock::time_point deadline)> drain_browsers;
    std::function<void()> mark_rclone_shutting_down;
    // Stops the rclone child; waited for.
    std::function<Result<>()> stop_rclone;
    // Begins the do-not-disturb restore: the returned job restores, blocking; the sequence runs it
    // on a thread of its own and waits for it until the deadline, never longer: the stop lets go of
    // that thread, so the job owns what it uses. An empty job: nothing to restore.
    std::function<std::function<void()>()> restore_do_not_disturb;
    std::function<void()> shutdown_analytics;
    // The updater's state: whether it is installing, and its return from installing to ready.
    std::function<bool()> updater_installing;
    std::function<void()> cancel_update_install;
};
MERIVANE_PORT_MEMBERS(ExitServices, emit, exit_event_loop, end_process, set_crash_phase, save_window_state, clear_toasts,
                      drain_browsers, mark_rclone_shutting_down, stop_rclone, restore_do_not_disturb, shutdown_analytics,
                      updater_installing, cancel_update_install)

struct ExitTimings {
    std::chrono::milliseconds deadline{3500};
    std::chrono::milliseconds close_stage_limit{750};
    std::chrono::milliseconds update_stage_timeout{30000};
    // How long the exit waits for the toasts to be withdrawn (within the deadline).
    std::chrono::milliseconds clear_toasts_limit{500};
};

// The state machine through which every way of ending the program passes. Thread-safe: the
// exit lock guards the state and is never held while emitting, waiting on a channel or asking
// the loop to exit. Held by shared_ptr; it owns its threads and joins them when destroyed, all but
// those of the desktop's calls (the do-not-disturb restore, the toasts' withdrawal), which the
// exit waits for within its deadline and the stop joins only when they ended, letting go of the rest.
class ExitSequence : public std::enable_shared_from_this<ExitSequence> {
public:
    // Refuses services with a member unset, naming it.
    static Result<std::shared_ptr<ExitSequence>> create(ExitServices services, ExitTimings timings = {});
    ~ExitSequence();

    void request_app_exit(bool skip_confirm, int exit_code, std::string_view source);
    // True when this call started a shutdown (or ended the process directly).
    bool begin_app_exit(int exit_code, std::string_view source, bool for_update);
    void confirm_app_exit(bool confirmed);
    void confirm_app_exit_prepared(std::uint64_t request_id, bool succeeded);
    void request_event_loop_exit(int exit_code);

    ExitPhase phase() const;
    bool is_shutting_down() const;
    bool exit_was_orderly() const;
    // Whether the exit under way was begun for the update and no later request replaced it.
    bool is_update_exit() const;
    std::optional<int> stored_exit_code() const;
    // The stored exit code when present, else the loop's code.
    int final_exit_code(int loop_code) const;

    // Joins the sequence's threads (each ends within the exit deadlines); the destructor does too.
    // From then on the sequence starts no thread: an exit asked later ends the loop at once.
    // Never called on one of the sequence's threads (a panic).
    void join_threads();

    // Test support: waits until no exit thread runs; false on time-out.
    bool wait_idle(std::chrono::milliseconds timeout) const;

private:
    struct State;
    ExitSequence(ExitServices services, ExitTimings timings);
    void run_exit_thread(std::uint64_t request_id, std::shared_ptr<void> channel, int exit_code, bool for_update);
    void cancel_update_exit(std::uint64_t request_id);
    void clear_toasts_until(std::chrono::steady_clock::time_point until);
    void set_crash_phase(ExitPhase phase);

    ExitServices services_;
    ExitTimings timings_;
    std::unique_ptr<State> state_;
};

// The application's sequence: state of `app`, created on first use with the services below.
std::shared_ptr<ExitSequence> exit_sequence(const framework::AppHandle& app);
// The application's sequence if it was created.
std::shared_ptr<ExitSequence> existing_exit_sequence(const framework::AppHandle& app);
// The services of the running program, reached through `app` (held weakly: the sequence is
// state of the application and must not keep it alive).
ExitServices exit_services_for(const framework::AppHandle& app);

void request_app_exit(const framework::AppHandle& app, bool skip_confirm, int exit_code, std::string_view source);
bool begin_app_exit(const framework::AppHandle& app, int exit_code, std::string_view source, bool for_update);
void confirm_app_exit(const framework::AppHandle& app, bool confirmed);
void confirm_app_exit_prepared(const framework::AppHandle& app, std::uint64_t request_id, bool succeeded);

// Bodies of the commands "request_app_exit", "confirm_app_exit" and "confirm_app_exit_prepared".
void request_app_exit_command(const framework::AppHandle& app, bool confirm, std::optional<std::int32_t> exit_code);
void confirm_app_exit_command(const framework::AppHandle& app, bool confirmed);
void confirm_app_exit_prepared_command(const framework::AppHandle& app, std::uint64_t request_id, bool succeeded);

// The phase of the application's sequence (Idle before it exists).
ExitPhase current_exit_phase(const framework::AppHandle& app);
// True from Preparing on, or while the updater installs.
bool app_shutting_down(const framework::AppHandle& app);
bool exit_was_orderly(const framework::AppHandle& app);
bool exit_is_for_update(const framework::AppHandle& app);
// The stored exit code when present, else the loop's code. Called once after the loop returned.
int final_exit_code(const framework::AppHandle& app, int loop_code);

// The same for the program's application (framework::app_handle()), for callers that hold no
// handle; before the handle is set: Idle, not shutting down unless the updater installs.
ExitPhase current_exit_phase();
bool is_app_shutting_down();
bool exit_was_orderly();
bool exit_is_for_update();

// The run-event callback: holds back the operating system's exit request until Ready.
void handle_run_event(framework::AppHandle& app, framework::RunEvent& event);

} // namespace merivane::app
