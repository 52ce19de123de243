#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "commands/ports/port_members.hpp"
#include "support/result.hpp"

namespace merivane::commands {
class CommandRegistry;
class Install;
}
namespace merivane::platform::crash {
class ElevatedReg;
}

// Local crash dumps: the switch commands and the handler that writes the dumps while the switch
// is on. Their upload is monitoring's.
namespace merivane::crash_dumps {

// Taken whole by the area once the two defaults are filled in.
struct CrashDumpsOptions {
    static constexpr std::string_view host_name = "CrashDumpsOptions";
    // The application's local data folder: the dumps go to its "wer-dumps".
    std::function<Result<std::filesystem::path>()> local_data_folder;
    // The running executable; /proc/self/exe when not given.
    std::function<Result<std::filesystem::path>()> executable;
    // The elevated reg.exe and the hive it writes, which the switch reads; over the machine's
    // hive when not given.
    std::shared_ptr<platform::crash::ElevatedReg> elevation;
};
MERIVANE_PORT_MEMBERS(CrashDumpsOptions, local_data_folder, executable, elevation)

class ToggleGate;

// Registers the bodies of get_crash_dumps_enabled and set_crash_dumps_enabled, which share the
// options and one switch gate; answers the gate (busy while a switch is in progress).
std::shared_ptr<const ToggleGate> register_commands(commands::CommandRegistry& registry, CrashDumpsOptions options);

// The area: the switch commands, with the shell's local data folder.
void install(commands::Install& install);

// Arms the dump handler when the local dumps switch is on; otherwise leaves it disarmed. Logs a
// failure and goes on. Called at start-up, before the commands are registered.
void arm_dumps_if_enabled(const CrashDumpsOptions& options);

} // namespace merivane::crash_dumps
