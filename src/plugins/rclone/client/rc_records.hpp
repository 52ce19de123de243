#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "support/json/wire.hpp"

// The records of rclone's remote-control answers. Keys match exactly; other keys are skipped; a
// key given twice fails the record.
namespace merivane::rclone {

// The answer to a request with "_async": true. rclone 1.60 sends no "executeId"; newer ones name
// the process instance that runs the job.
struct AsyncJob {
    std::uint64_t jobid = 0;
    std::optional<std::string> execute_id;
    bool operator==(const AsyncJob&) const = default;
};

// job/status, without "output" (read apart: any JSON value, null when absent).
struct JobStatusFields {
    std::optional<std::string> execute_id;
    bool finished = false;
    bool success = false;
    std::string group;
};

struct JobStatus {
    std::optional<std::string> execute_id;
    bool finished = false;
    bool success = false;
    std::string group;          // empty when absent
    wire::JsonValue output;     // null when absent
};

// core/stats for a job's stats group.
struct JobStats {
    std::int64_t errors = 0;
    bool retry_error = false;
    bool fatal_error = false;
};

// core/version.
struct RcloneVersion {
    std::string version;
};

// core/pid.
struct RclonePid {
    std::uint32_t pid = 0;
};

} // namespace merivane::rclone

namespace merivane::wire {
MERIVANE_DESCRIBE_DEFAULTS("plugins::rclone::client::rc_records");
MERIVANE_DESCRIBE(rclone::AsyncJob) {
    static constexpr int line = 57;
    static constexpr auto fields = wire::fields(required("jobid", &T::jobid), present("executeId", &T::execute_id));
};
MERIVANE_DESCRIBE(rclone::JobStatusFields) {
    static constexpr int line = 61;
    static constexpr auto fields =
        wire::fields(present("executeId", &T::execute_id), required("finished", &T::finished),
                     required("success", &T::success), defaulted("group", &T::group));
};
MERIVANE_DESCRIBE(rclone::JobStats) {
    static constexpr int line = 67;
    static constexpr auto fields = wire::fields(required("errors", &T::errors), required("retryError", &T::retry_error),
                                                required("fatalError", &T::fatal_error));
};
MERIVANE_DESCRIBE(rclone::RcloneVersion) {
    static constexpr int line = 72;
    static constexpr auto fields = wire::fields(required("version", &T::version));
};
MERIVANE_DESCRIBE(rclone::RclonePid) {
    static constexpr int line = 76;
    static constexpr auto fields = wire::fields(required("pid", &T::pid));
};
} // namespace merivane::wire
