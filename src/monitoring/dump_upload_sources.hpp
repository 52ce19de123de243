#pragma once

#include <chrono>

#include "monitoring/dump_upload_schedule.hpp"
#include "monitoring/monitor.hpp"

namespace merivane::framework {
class AppHandle;
}

// The dump sources' upload passes on the application's runtime; their schedules are the Monitor's.
namespace merivane::monitoring {

// Asks for a pass of that source after the delay, on the application's runtime.
void schedule_dump_upload(DumpUploadSchedule& schedule, const framework::AppHandle& app, DumpUploadSchedule::Clock::duration delay);

// The delay requested after a renderer crash.
inline constexpr std::chrono::seconds kCrashSignalDelay{61};

} // namespace merivane::monitoring
