#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "plugins/crash_dumps/schedule.hpp"
#include "support/result.hpp"

namespace merivane::commands {
class CommandRegistry;
}
namespace merivane::framework {
class AppHandle;
}

// Local crash dumps: the switch commands, the handler that writes the dumps while the switch is
// on, and the upload schedules of the two dump sources.
namespace merivane::crash_dumps {

struct CrashDumpsOptions {
    // The application's local data folder: "wer-dumps", "User Data/Crashpad/reports" and the
    // rejected folders live below it.
    std::function<Result<std::filesystem::path>()> local_data_folder;
    // The running executable; /proc/self/exe when empty.
    std::function<Result<std::filesystem::path>()> executable;
    // Whether crash reports may be uploaded (the statistics consent); false when empty.
    std::function<bool()> upload_allowed;
};

// Registers the bodies of get_crash_dumps_enabled and set_crash_dumps_enabled, and keeps the
// options for the upload passes and the dump handler.
void register_commands(commands::CommandRegistry& registry, CrashDumpsOptions options);

// Arms the dump handler when the local dumps switch is on; otherwise leaves it disarmed. Logs a
// failure and goes on. Called at start-up, before the commands are registered.
void arm_dumps_if_enabled(const CrashDumpsOptions& options);

// The two sources' schedules (process-wide) and the request for a pass.
DumpUploadSchedule& wer_schedule();
DumpUploadSchedule& crashpad_schedule();
void schedule_dump_upload(DumpUploadSchedule& schedule, const framework::AppHandle& app,
                          DumpUploadSchedule::Clock::duration delay);

// The delay requested after a renderer crash.
inline constexpr std::chrono::seconds kCrashSignalDelay{61};

} // namespace merivane::crash_dumps
