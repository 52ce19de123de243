#include "platform/crash/process_dump.hpp"

#include <unistd.h>

#include <fstream>
#include <mutex>
#include <set>

namespace merivane::platform::crash {

namespace {

struct DumpModel {
    std::mutex mutex;
    std::set<std::uint32_t> processes;
    bool lock_held = false;
    std::vector<stand_in::RecordedDump> dumps;
};

DumpModel& dump_model() {
    static DumpModel model;
    return model;
}

constexpr std::int32_t kErrorInvalidParameter = static_cast<std::int32_t>(0x80070057);

} // namespace

std::expected<void, ProcessDumpError> write_process_minidump(std::uint32_t pid, const std::filesystem::path& path,
                                                             std::uint32_t dump_type) {
    auto& m = dump_model();
    std::lock_guard lock(m.mutex);
    if (pid != static_cast<std::uint32_t>(::getpid()) && !m.processes.contains(pid))
        return std::unexpected(ProcessDumpError{kErrorInvalidParameter, "The parameter is incorrect."});
    if (pid == static_cast<std::uint32_t>(::getpid()))
        return std::unexpected(ProcessDumpError{kEInvalidArg, std::string(kOwnProcessMessage)});
    if (m.lock_held) return std::unexpected(ProcessDumpError{kDbgHelpTimeout, std::string(kDbgHelpTimeoutMessage)});
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return std::unexpected(ProcessDumpError{static_cast<std::int32_t>(0x80070003), "The system cannot find the path specified."});
    out << "MDMP";
    m.dumps.push_back({pid, path, dump_type});
    return {};
}

namespace stand_in {
void add_process(std::uint32_t pid) {
    std::lock_guard lock(dump_model().mutex);
    dump_model().processes.insert(pid);
}
void hold_dbghelp_lock(bool held) {
    std::lock_guard lock(dump_model().mutex);
    dump_model().lock_held = held;
}
std::vector<RecordedDump> recorded_dumps() {
    std::lock_guard lock(dump_model().mutex);
    return dump_model().dumps;
}
void reset_process_dumps() {
    auto& m = dump_model();
    std::lock_guard lock(m.mutex);
    m.processes.clear();
    m.lock_held = false;
    m.dumps.clear();
}
} // namespace stand_in

} // namespace merivane::platform::crash
