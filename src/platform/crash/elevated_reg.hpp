#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// The system's "reg.exe" started elevated through the consent prompt, as the program reaches it.
// The stand-in reads the parameter text as reg.exe does (command-line quoting rules), applies
// "add" or "delete" to the local machine's hive (machine_registry.hpp) and exits with 0, or 1
// when reg.exe would have refused the command. Tests script the prompt's answer and can hold the
// prompt open.
namespace merivane::platform::crash {

struct ElevatedExited {
    std::uint32_t code = 0;
};
struct ElevatedCancelled {};
struct ElevatedError {
    std::int32_t hresult = 0;
    std::string text;
};
using ElevatedRun = std::variant<ElevatedExited, ElevatedCancelled, ElevatedError>;

// Blocks until "reg.exe" has ended or the prompt was refused. Call from a blocking worker.
ElevatedRun run_reg_exe_elevated(std::optional<std::uintptr_t> owner_window, std::string_view parameters);

// The arguments reg.exe sees for a parameter text.
std::vector<std::string> split_command_line(std::string_view parameters);

// What the stand-in reg.exe does with its arguments on the local machine's hive: its exit code.
std::uint32_t run_reg(const std::vector<std::string>& args);

// Test-facing.
struct ElevationScript {
    enum class Answer { accept, cancel, error } answer = Answer::accept;
    // For accept: exit with this code without running the command.
    std::optional<std::uint32_t> exit_code;
    ElevatedError error{};
};
// The answers of the next prompts, in order; unscripted prompts are accepted.
void script_elevation(ElevationScript script);
// While held, a prompt waits (after recording its request) until released.
void hold_elevation_prompt();
void release_elevation_prompt();
// Parameter texts of every prompt shown, in order.
std::vector<std::string> elevation_requests();
void reset_elevation();

} // namespace merivane::platform::crash
