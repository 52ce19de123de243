/*
 * Ties each dump source to its own schedule: the Monitor's constructor gives both schedules the
 * pass they run, and schedule_dump_upload starts one on the application's runtime.
 */
#include "monitoring/dump_upload_sources.hpp"

#include "framework/app_handle.hpp"
#include "monitoring/crash_reporter.hpp"
#include "monitoring/dump_upload.hpp"
#include "platform/crash/engine_crash_keys.hpp"

namespace merivane::monitoring {

// The passes read the client, the folder resolver and the consent each time they run, so what is
// bound or configured after construction counts from the next pass on.
Monitor::Monitor(std::shared_ptr<platform::crash::EngineCrashKeys> engine_keys)
    : engine_keys_(engine_keys ? std::move(engine_keys) : std::make_shared<platform::crash::EngineCrashKeys>()),
      wer_([this]() -> std::optional<DumpUploadSchedule::Clock::duration> {
          return upload_wer_dumps(client(), local_data_folder());
      }),
      crashpad_([this]() -> std::optional<DumpUploadSchedule::Clock::duration> {
          return upload_crashpad_reports(client(), local_data_folder(), crash_dump_upload_allowed());
      }) {}

Monitor::~Monitor() = default;

void Monitor::configure_dump_upload(DumpUploadOptions options) {
    std::lock_guard lock(mutex_);
    upload_options_ = std::move(options);
}

// Returns a copy made under the lock, so the resolver itself runs with the mutex released.
std::function<Result<std::filesystem::path>()> Monitor::local_data_folder() const {
    std::lock_guard lock(mutex_);
    return upload_options_.local_data_folder;
}

void schedule_dump_upload(DumpUploadSchedule& schedule, const framework::AppHandle& app, DumpUploadSchedule::Clock::duration delay) {
    schedule.schedule(app.runtime(), delay);
}

} // namespace merivane::monitoring
