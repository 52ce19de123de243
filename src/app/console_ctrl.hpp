#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "framework/app_handle.hpp"

namespace merivane::app {

// The console control types the handler acts on.
enum class ConsoleCtrl : std::uint32_t { CtrlC = 0, Break = 1, Close = 2, Logoff = 5, Shutdown = 6 };

// SIGINT is Ctrl+C, SIGHUP the console closing, SIGTERM a shut-down; other signals none.
std::optional<std::uint32_t> console_ctrl_for_signal(int signal);

// Routes SIGINT, SIGTERM and SIGHUP of the process to one application's exit sequence for as long
// as it lives: the signals are read on its own thread "console-ctrl", which its destruction stops
// and joins, restoring the signals' default actions. One at a time in the process (the signals are
// the process's): make_termination_handler fails while another lives.
class TerminationHandler {
public:
    ~TerminationHandler();
    TerminationHandler(const TerminationHandler&) = delete;
    TerminationHandler& operator=(const TerminationHandler&) = delete;

    // The handler routine: Ctrl+C and Break start the shutdown at once; close, log-off and
    // shut-down start it and block until the exit sequence is Ready (or this handler is being
    // destroyed). True when handled; false for any other type (the signal's default action then
    // applies).
    bool handle(std::uint32_t ctrl_type);

    struct Parts;

private:
    friend Result<std::unique_ptr<TerminationHandler>> make_termination_handler(const framework::AppHandle& app);
    friend void install_termination_handler(const framework::AppHandle& app);
    explicit TerminationHandler(std::shared_ptr<Parts> parts);
    std::shared_ptr<Parts> parts_;
};

Result<std::unique_ptr<TerminationHandler>> make_termination_handler(const framework::AppHandle& app);

// Unless `app`'s handler lives, makes one for `app` that lives until the application stops (a stop
// step ends it). A failure (another application's handler lives) is logged.
void install_termination_handler(const framework::AppHandle& app);

// The handler routine of `app`'s live handler; false when none lives.
bool console_ctrl_handler(const framework::AppHandle& app, std::uint32_t ctrl_type);

} // namespace merivane::app
