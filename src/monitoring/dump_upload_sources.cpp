#include "monitoring/dump_upload_sources.hpp"

#include <mutex>

#include "framework/app_handle.hpp"
#include "monitoring/consent.hpp"
#include "monitoring/dump_upload.hpp"

namespace merivane::monitoring {

namespace {

std::mutex g_upload_options_mutex;
DumpUploadOptions g_upload_options;

FolderResolver local_data_folder() {
    std::lock_guard lock(g_upload_options_mutex);
    return g_upload_options.local_data_folder;
}

} // namespace

void configure_dump_upload(DumpUploadOptions options) {
    std::lock_guard lock(g_upload_options_mutex);
    g_upload_options = std::move(options);
}

DumpUploadSchedule& wer_schedule() {
    static DumpUploadSchedule s([]() -> std::optional<DumpUploadSchedule::Clock::duration> {
        return upload_wer_dumps(local_data_folder());
    });
    return s;
}

DumpUploadSchedule& crashpad_schedule() {
    static DumpUploadSchedule s([]() -> std::optional<DumpUploadSchedule::Clock::duration> {
        return upload_crashpad_reports(local_data_folder(), crash_dump_upload_allowed());
    });
    return s;
}

void schedule_dump_upload(DumpUploadSchedule& schedule, const framework::AppHandle& app, DumpUploadSchedule::Clock::duration delay) {
    schedule.schedule(app.runtime(), delay);
}

} // namespace merivane::monitoring
