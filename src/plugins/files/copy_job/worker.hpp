#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "plugins/files/copy_job/control.hpp"
#include "plugins/files/copy_job/file_ops.hpp"
#include "support/result.hpp"
#include "types/files/files_command_records.hpp"
#include "types/files/files_records.hpp"

namespace merivane::files {

// Delivers one update of a copy job to the page. Never fails towards the caller: an update that
// cannot be delivered is dropped.
using CopyUpdateSender = std::function<void(const types::CopyJobUpdate&)>;

inline constexpr std::string_view kCopyPrefix = ".merivane-copy-";
inline constexpr std::string_view kMovePrefix = ".merivane-move-";

std::string staging_path_for(const std::string& destination_parent, const std::string& job_id);
std::string copy_backup_path_for(const std::string& destination_parent, const std::string& job_id);
std::string move_backup_path(const std::string& destination_parent, const std::string& move_id);

// The progress of one engine run: bytes copied (saturating) and the throttle of copying updates.
class CopyProgressReporter {
public:
    using Clock = std::chrono::steady_clock;
    CopyProgressReporter(std::string job_id, CopyUpdateSender sender, Clock::time_point start = Clock::now());

    // Adds a copied file's bytes and sends copying when a second has passed since the last update.
    void add_copied(std::uint64_t bytes, Clock::time_point now = Clock::now());
    void report_finalizing();
    void report(types::CopyJobStatus status, std::optional<std::string> error, std::vector<std::string> cleanup);
    std::uint64_t copied_bytes() const { return copied_; }

private:
    void send(types::CopyJobStatus status, std::optional<std::string> error, std::vector<std::string> cleanup);

    std::string job_id_;
    CopyUpdateSender sender_;
    std::uint64_t copied_ = 0;
    Clock::time_point last_update_;
};

// Removes a job-owned path; success when it is gone or never was. The failure is its message.
std::optional<std::string> remove_job_owned_path(FileOps& ops, const std::string& path);
// The path's text when it could not be removed, else nothing.
std::optional<std::string> cleanup_job_owned_path(FileOps& ops, const std::string& path);

// Moves a finished staging copy into place without ever overwriting; an existing destination is
// kept as the copy backup until the copy is in place. Whatever it could not remove, on success or
// failure, is added to `cleanup`.
Result<> publish_staging(FileOps& ops, const std::string& job_id, const std::string& staging, const std::string& destination,
                         bool replace_existing, std::vector<std::string>& cleanup);

// Runs one copy job to its end on the calling (blocking) thread. Every update from the first
// engine update on goes through `sender`; the final update is the result. The built tree is
// flushed to the disk before it is published, so a crash leaves at most a staging name.
void copy_job_run(FileOps& ops, const std::string& job_id, const types::args::CopyJobRequest& request,
                  CopyJobControl& control, const CopyUpdateSender& sender);

// Replaces an existing destination by the source with renames only (never a copy): across file
// systems it fails and puts the destination back.
types::ReplaceMovePathResult move_job_run(FileOps& ops, const std::string& move_id, const std::string& source,
                                          const std::string& destination);

} // namespace merivane::files
