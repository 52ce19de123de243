#include "platform/crash/process_dump.hpp"

#include <unistd.h>

#include <fstream>

namespace merivane::platform::crash {

namespace {

constexpr std::int32_t kErrorInvalidParameter = static_cast<std::int32_t>(0x80070057);

} // namespace

Result<> ProcessDumps::write(std::uint32_t pid, const std::filesystem::path& path,
                                                          std::uint32_t dump_type) {
    std::lock_guard lock(mutex_);
    if (pid != static_cast<std::uint32_t>(::getpid()) && !processes_.contains(pid))
        return std::unexpected(Error::coded(static_cast<std::int32_t>(kErrorInvalidParameter), "The parameter is incorrect."));
    if (pid == static_cast<std::uint32_t>(::getpid()))
        return std::unexpected(Error::coded(static_cast<std::int32_t>(kEInvalidArg), std::string(kOwnProcessMessage)));
    if (lock_held_) return std::unexpected(Error::coded(static_cast<std::int32_t>(kDbgHelpTimeout), std::string(kDbgHelpTimeoutMessage)));
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return std::unexpected(Error::coded(static_cast<std::int32_t>(static_cast<std::int32_t>(0x80070003)), "The system cannot find the path specified."));
    out << "MDMP";
    dumps_.push_back({pid, path, dump_type});
    return {};
}

void ProcessDumps::add_process(std::uint32_t pid) {
    std::lock_guard lock(mutex_);
    processes_.insert(pid);
}

void ProcessDumps::hold_dbghelp_lock(bool held) {
    std::lock_guard lock(mutex_);
    lock_held_ = held;
}

std::vector<RecordedDump> ProcessDumps::recorded_dumps() const {
    std::lock_guard lock(mutex_);
    return dumps_;
}

} // namespace merivane::platform::crash
