#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/crash/machine_registry.hpp"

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

// The arguments reg.exe sees for a parameter text.
std::vector<std::string> split_command_line(std::string_view parameters);

// What the stand-in reg.exe does with its arguments on `machine`: its exit code.
std::uint32_t run_reg(MachineRegistry& machine, const std::vector<std::string>& args);

struct ElevationScript {
    enum class Answer { accept, cancel, error } answer = Answer::accept;
    // For accept: exit with this code without running the command.
    std::optional<std::uint32_t> exit_code;
    ElevatedError error{};
};

// The consent prompt and the elevated reg.exe over one hive: one per application, made by the
// install of the area that raises the prompt; tests make their own. Thread-safe.
class ElevatedReg {
public:
    explicit ElevatedReg(std::shared_ptr<MachineRegistry> machine) : machine_(std::move(machine)) {}

    // Blocks until "reg.exe" has ended or the prompt was refused. Call from a blocking worker.
    ElevatedRun run(std::optional<std::uintptr_t> owner_window, std::string_view parameters);
    MachineRegistry& machine() const { return *machine_; }

    // Test-facing: the answers of the next prompts, in order; unscripted prompts are accepted.
    void script(ElevationScript script);
    // While held, a prompt waits (after recording its request) until released.
    void hold_prompt();
    void release_prompt();
    // Parameter texts of every prompt shown, in order.
    std::vector<std::string> requests() const;

private:
    std::shared_ptr<MachineRegistry> machine_;
    mutable std::mutex mutex_;
    std::condition_variable released_;
    bool held_ = false;
    std::deque<ElevationScript> scripts_;
    std::vector<std::string> requests_;
};

} // namespace merivane::platform::crash
