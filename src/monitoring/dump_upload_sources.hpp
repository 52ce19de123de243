#pragma once

#include <chrono>
#include <filesystem>
#include <functional>

#include "monitoring/dump_upload_schedule.hpp"
#include "support/result.hpp"

namespace merivane::framework {
class AppHandle;
}

// The two dump sources' process-wide upload schedules: the system's local dumps ("wer-dumps",
// uploaded whatever the consent: the user switched them on) and the engine's crash reports
// (uploaded only while crash_dump_upload_allowed).
namespace merivane::monitoring {

struct DumpUploadOptions {
    // The application's local data folder, below which both sources live.
    std::function<Result<std::filesystem::path>()> local_data_folder;
};

// Where the passes look. Until called, a pass logs that the folder cannot be resolved.
void configure_dump_upload(DumpUploadOptions options);

DumpUploadSchedule& wer_schedule();
DumpUploadSchedule& crashpad_schedule();

// Asks for a pass of that source after the delay, on the application's runtime.
void schedule_dump_upload(DumpUploadSchedule& schedule, const framework::AppHandle& app, DumpUploadSchedule::Clock::duration delay);

// The delay requested after a renderer crash.
inline constexpr std::chrono::seconds kCrashSignalDelay{61};

} // namespace merivane::monitoring
