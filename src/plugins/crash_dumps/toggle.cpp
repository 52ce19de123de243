/*
 * Reads and changes the local dumps switch in the registry and names the ways a change can fail.
 * switch_local_dumps reads the current state, runs reg.exe elevated only if it differs from the
 * wanted one, then reads the key again. That second reading, not the exit code, decides the
 * answer. The one-at-a-time rule is not applied here: the caller holds a ToggleGate token around
 * the call.
 */
#include "plugins/crash_dumps/toggle.hpp"

#include <variant>

#include "platform/crash/elevated_reg.hpp"
#include "support/log.hpp"

namespace merivane::crash_dumps {

namespace {

// Joins several lambdas into one visitor, so std::visit picks the branch by the alternative's
// type. The visit below compiles only if each alternative of the run result is accepted by a
// branch.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

std::string_view state_name(bool enabled) { return enabled ? "enabled" : "disabled"; }

} // namespace

std::string_view crash_dumps_error_name(CrashDumpsError error) {
    switch (error) {
    case CrashDumpsError::Forbidden: return "forbidden";
    case CrashDumpsError::Busy: return "busy";
    case CrashDumpsError::Unsupported: return "unsupported";
    case CrashDumpsError::Failed: return "failed";
    }
    // Reached only by a value outside the enumerators; it counts as a plain failure, as in
    // crash_dumps_mark.
    return "failed";
}

bool get_crash_dumps_enabled(const platform::crash::MachineRegistry& machine, const std::optional<LocalDumpsPaths>& paths) {
    if (!paths) return false;
    auto enabled = read_local_dumps_enabled(machine, *paths);
    // A read error and a switch that is off both answer false here; switch_local_dumps keeps them
    // apart.
    return enabled && *enabled;
}

const ErrorMark kCrashDumpsForbidden{"forbidden"};
const ErrorMark kCrashDumpsBusy{"busy"};
const ErrorMark kCrashDumpsUnsupported{"unsupported"};
const ErrorMark kCrashDumpsFailed{"failed"};

namespace {
const ErrorMark& crash_dumps_mark(CrashDumpsError kind) {
    switch (kind) {
    case CrashDumpsError::Forbidden: return kCrashDumpsForbidden;
    case CrashDumpsError::Busy: return kCrashDumpsBusy;
    case CrashDumpsError::Unsupported: return kCrashDumpsUnsupported;
    case CrashDumpsError::Failed: return kCrashDumpsFailed;
    }
    return kCrashDumpsFailed;
}
} // namespace

Error crash_dumps_error(CrashDumpsError kind) {
    return Error::marked(crash_dumps_mark(kind), Error(std::string(crash_dumps_error_name(kind))));
}

Result<bool> switch_local_dumps(platform::crash::ElevatedReg& elevation, const std::optional<LocalDumpsPaths>& paths,
                                bool enabled, std::optional<std::uintptr_t> owner_window) {
    if (!paths) return fail(crash_dumps_error(CrashDumpsError::Failed));
    const auto& machine = elevation.machine();
    auto current = read_local_dumps_enabled(machine, *paths);
    // With the current state unknown, nothing is run and no prompt appears.
    if (!current) return fail(crash_dumps_error(CrashDumpsError::Failed));
    if (*current == enabled) return enabled;

    std::string parameters = enabled ? local_dumps_add_command(paths->subkey, paths->dump_folder)
                                     : local_dumps_delete_command(paths->subkey);
    auto run = elevation.run(owner_window, parameters);

    // Uses the machine object the first reading used, so before and after are compared on one
    // hive.
    auto read_back = [&]() -> Result<bool> {
        auto state = read_local_dumps_enabled(machine, *paths);
        if (!state) return fail(crash_dumps_error(CrashDumpsError::Failed));
        return *state;
    };
    return std::visit(
        Overloaded{
            [&](const platform::crash::ElevatedError& e) -> Result<bool> {
                log::error("[crash_dumps] failed to run reg.exe elevated: {} (0x{:08X})", e.text,
                              static_cast<std::uint32_t>(e.hresult));
                return fail(crash_dumps_error(CrashDumpsError::Failed));
            },
            [&](const platform::crash::ElevatedCancelled&) -> Result<bool> {
                log::info("[crash_dumps] elevation cancelled by the user");
                // A refusal is a success carrying the unchanged state: asking for true while the
                // switch is off answers false, not an error.
                return read_back();
            },
            [&](const platform::crash::ElevatedExited& exited) -> Result<bool> {
                // A nonzero code is only logged. If the key nevertheless holds the wanted state,
                // the call succeeds; if the code is 0 but the state is wrong, it fails.
                if (exited.code != 0) log::warn("[crash_dumps] reg.exe exited with code {}", exited.code);
                auto state = read_back();
                if (!state) return state;
                if (*state == enabled) return enabled;
                log::error("[crash_dumps] {} is still {} after reg.exe", paths->subkey, state_name(*state));
                return fail(crash_dumps_error(CrashDumpsError::Failed));
            },
        },
        run);
}

} // namespace merivane::crash_dumps
