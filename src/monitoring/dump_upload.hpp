#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>

#include "monitoring/minidump_report.hpp"
#include "support/result.hpp"

// Upload passes: one look at one source's folder, sending at most 3 of its oldest eligible dumps.
namespace merivane::monitoring {

using Delay = std::chrono::nanoseconds;

inline constexpr std::uintmax_t kLargestDump = 52'428'800;
inline constexpr std::chrono::seconds kMinimumDumpAge{60};
inline constexpr std::size_t kDumpsPerPass = 3;
inline constexpr std::chrono::seconds kRetryDelay{900};
inline constexpr std::size_t kRejectedKept = 3;

// Sends what is eligible in `folder` (".dmp" in any case, not a directory nor a symbolic link,
// at most 50 MiB, last written 60 s or more before `now` or in the future), oldest first; a
// delivered dump is deleted, a rejected one moved to `rejected` (which keeps its 3 newest files).
// Returns when the next pass should run, or nothing.
// Sends through `client`; with none, nothing is sent and no pass is asked for.
std::optional<Delay> upload_pending_dumps(const std::shared_ptr<CrashReporter>& client, const std::filesystem::path& folder, const std::filesystem::path& rejected,
                                          DumpSource source,
                                          std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// The two sources under the local data folder: "wer-dumps" (its "rejected" inside), and
// "User Data/Crashpad/reports" (with "crashpad-rejected"), the latter only while uploads are allowed.
using FolderResolver = std::function<Result<std::filesystem::path>()>;
std::optional<Delay> upload_wer_dumps(const std::shared_ptr<CrashReporter>& client, const FolderResolver& local_data_folder);
std::optional<Delay> upload_crashpad_reports(const std::shared_ptr<CrashReporter>& client,
                                             const FolderResolver& local_data_folder, bool upload_allowed);

} // namespace merivane::monitoring
