#pragma once

#include <cstdint>
#include "support/result.hpp"
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <vector>

// Minidumps of other processes (MiniDumpWriteDump under the process's DbgHelp lock). This system
// has no such writer: the stand-in records each dump asked of it and writes a small placeholder
// file, so that the folder's bookkeeping can be checked. Thread-safe.
namespace merivane::platform::crash {

inline constexpr std::int32_t kEInvalidArg = static_cast<std::int32_t>(0x80070057);
inline constexpr std::int32_t kDbgHelpTimeout = static_cast<std::int32_t>(0x800705B4);
inline constexpr std::string_view kOwnProcessMessage = "Can't dump own process";
inline constexpr std::string_view kDbgHelpTimeoutMessage = "DbgHelp mutex lock timeout";

struct RecordedDump {
    std::uint32_t pid = 0;
    std::filesystem::path path;
    std::uint32_t dump_type = 0;
};

// The machine's dump writer: one per application, made by the install of the area that dumps
// processes and found as its state; tests make their own.
class ProcessDumps {
public:
    // Fails for the calling process itself, for a process that cannot be opened, when the DbgHelp
    // lock is held elsewhere, or when the file cannot be made; a failed dump leaves no file.
    Result<> write(std::uint32_t pid, const std::filesystem::path& path,
                                                std::uint32_t dump_type);

    // Stand-in: processes that can be opened (others fail as OpenProcess does).
    void add_process(std::uint32_t pid);
    // Stand-in: while set, taking the DbgHelp lock times out.
    void hold_dbghelp_lock(bool held);
    std::vector<RecordedDump> recorded_dumps() const;

private:
    mutable std::mutex mutex_;
    std::set<std::uint32_t> processes_;
    bool lock_held_ = false;
    std::vector<RecordedDump> dumps_;
};

} // namespace merivane::platform::crash
