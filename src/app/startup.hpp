#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "framework/context.hpp"

namespace merivane::app {

// Chooses between the engine's sub-process entry and run_application. Returns 0 when the
// engine's entry returns, else what run_application returns.
int process_entry(int argc, char** argv);

// True when an argument (program path included) is at least 7 bytes long and begins with
// "--type=", byte for byte.
bool is_engine_subprocess(const std::vector<std::string>& args);

inline constexpr int kContextPanicExitCode = 101;
// The exit code of a start that failed before the application ran.
inline constexpr int kStartFailedExitCode = 1;

// Runs `body` on a thread with an 8 MiB stack and waits for it. A panic there writes one line
// to standard error and ends the process with exit code 101.
framework::GeneratedContext build_context_on_large_stack(std::function<framework::GeneratedContext()> body);

// Writes the saved full-screen flag, when there is one, into every window labelled "main".
void apply_saved_fullscreen(framework::GeneratedContext& context, std::optional<bool> saved);

// The program's start-up and run. Returns the process's exit code when the start ends early:
// kStartFailedExitCode when a step failed (parent wait, update gate, single-instance claim), 0
// otherwise. On the main path it ends the process itself with the exit code the exit sequence
// chose (101 when the generated application context panicked while being built). Termination
// signals are routed to the exit sequence before the event loop serves the first window.
int run_application(const std::vector<std::string>& args);

} // namespace merivane::app
