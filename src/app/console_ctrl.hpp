#pragma once

#include <cstdint>

#include "framework/app_handle.hpp"

namespace merivane::app {

// The console control types the handler acts on.
enum class ConsoleCtrl : std::uint32_t { CtrlC = 0, Break = 1, Close = 2, Logoff = 5, Shutdown = 6 };

// SIGINT is Ctrl+C, SIGHUP the console closing, SIGTERM a shut-down; other signals none.
std::optional<std::uint32_t> console_ctrl_for_signal(int signal);

// Stores the application handle (the first install wins) and routes SIGINT, SIGTERM and SIGHUP
// to the handler routine on a thread of its own.
void install_termination_handler(const framework::AppHandle& app);

// The handler routine: Ctrl+C and Break start the shutdown at once; close, log-off and shut-down
// start it and block until the exit sequence is Ready. True when handled; false without a stored
// handle or for any other type (the signal's default action then applies).
bool console_ctrl_handler(std::uint32_t ctrl_type);

} // namespace merivane::app
