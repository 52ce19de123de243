#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

// Minidumps of other processes (MiniDumpWriteDump under the process's DbgHelp lock). This system
// has no such writer: the stand-in records each dump asked of it and writes a small placeholder
// file, so that the folder's bookkeeping can be checked. Thread-safe.
namespace merivane::platform::crash {

struct ProcessDumpError {
    std::int32_t hresult = 0;
    std::string message;
};

inline constexpr std::int32_t kEInvalidArg = static_cast<std::int32_t>(0x80070057);
inline constexpr std::int32_t kDbgHelpTimeout = static_cast<std::int32_t>(0x800705B4);
inline constexpr std::string_view kOwnProcessMessage = "Can't dump own process";
inline constexpr std::string_view kDbgHelpTimeoutMessage = "DbgHelp mutex lock timeout";

// Fails for the calling process itself, for a process that cannot be opened, when the DbgHelp
// lock is held elsewhere, or when the file cannot be made; a failed dump leaves no file.
std::expected<void, ProcessDumpError> write_process_minidump(std::uint32_t pid, const std::filesystem::path& path,
                                                             std::uint32_t dump_type);

namespace stand_in {
struct RecordedDump {
    std::uint32_t pid = 0;
    std::filesystem::path path;
    std::uint32_t dump_type = 0;
};
// Processes that can be opened (others fail as OpenProcess does).
void add_process(std::uint32_t pid);
// While set, taking the DbgHelp lock times out.
void hold_dbghelp_lock(bool held);
std::vector<RecordedDump> recorded_dumps();
void reset_process_dumps();
} // namespace stand_in

} // namespace merivane::platform::crash
