#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>

#include "support/result.hpp"

// The crash handler that stands in for the system's error reporting: while armed, a fatal signal
// (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT) writes "merivane.<pid>.dmp" in minidump layout into
// the armed folder, then the signal takes its default action.
//
// A dump holds the header with its time stamp, a module list whose only module is the executable
// with its fixed version record, the exception (signal number, fault address) and the crashing
// thread's return addresses. It holds no memory contents, so no secret can leak through it.
//
// Everything the handler needs (folder, file-name prefix, module name, buffer) is prepared when
// armed; the handler itself only formats into static buffers and makes async-signal-safe calls.
// It runs on an alternate stack installed for the arming thread, so a stack overflow there still
// produces a dump.
namespace merivane::platform::crash {

using FileVersion = std::array<std::uint16_t, 4>;

struct DumpTarget {
    std::filesystem::path folder;     // created (0700) when armed
    std::filesystem::path executable; // the first module's name
    FileVersion version{};
};

// Arms the handler, replacing an earlier target. Fails when the folder cannot be created or a
// path does not fit the prepared buffers. Call from one thread at a time.
Result<> arm_crash_dumps(const DumpTarget& target);
// Stops writing dumps. The handlers stay installed (removing them could race with a signal on
// another thread) and only pass each signal on to its default action.
void disarm_crash_dumps();
bool crash_dumps_armed();

// What one dump records.
struct CrashRecord {
    std::uint32_t time_stamp = 0; // seconds since 1970-01-01 UTC
    std::uint32_t thread_id = 0;
    std::uint32_t signal = 0;
    std::uint32_t signal_code = 0;
    std::uint64_t address = 0;             // the faulting address (si_addr)
    std::uint64_t instruction_pointer = 0; // 0 when unknown
    std::span<const std::uint64_t> return_addresses;
};

struct ModuleInfo {
    std::uint64_t base = 0;
    std::span<const char16_t> name; // UTF-16 without terminator
    FileVersion version{};
};

// Writes the dump into `out`; returns the bytes written, or 0 when it does not fit.
// Async-signal-safe: no allocation, no locks.
std::size_t encode_minidump(std::span<std::byte> out, const ModuleInfo& module, const CrashRecord& record);

} // namespace merivane::platform::crash
