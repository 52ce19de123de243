#include "plugins/crash_dumps/toggle.hpp"

#include <variant>

#include "platform/crash/elevated_reg.hpp"
#include "support/log.hpp"

namespace merivane::crash_dumps {

namespace {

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
    return "failed";
}

bool get_crash_dumps_enabled(const platform::crash::MachineRegistry& machine, const std::optional<LocalDumpsPaths>& paths) {
    if (!paths) return false;
    auto enabled = read_local_dumps_enabled(machine, *paths);
    return enabled && *enabled;
}

std::expected<bool, CrashDumpsError> switch_local_dumps(platform::crash::ElevatedReg& elevation,
                                                        const std::optional<LocalDumpsPaths>& paths, bool enabled,
                                                        std::optional<std::uintptr_t> owner_window) {
    if (!paths) return std::unexpected(CrashDumpsError::Failed);
    const auto& machine = elevation.machine();
    auto current = read_local_dumps_enabled(machine, *paths);
    if (!current) return std::unexpected(CrashDumpsError::Failed);
    if (*current == enabled) return enabled;

    std::string parameters = enabled ? local_dumps_add_command(paths->subkey, paths->dump_folder)
                                     : local_dumps_delete_command(paths->subkey);
    auto run = elevation.run(owner_window, parameters);

    auto read_back = [&]() -> std::expected<bool, CrashDumpsError> {
        auto state = read_local_dumps_enabled(machine, *paths);
        if (!state) return std::unexpected(CrashDumpsError::Failed);
        return *state;
    };
    return std::visit(
        Overloaded{
            [&](const platform::crash::ElevatedError& e) -> std::expected<bool, CrashDumpsError> {
                log::error("[crash_dumps] failed to run reg.exe elevated: {} (0x{:08X})", e.text,
                              static_cast<std::uint32_t>(e.hresult));
                return std::unexpected(CrashDumpsError::Failed);
            },
            [&](const platform::crash::ElevatedCancelled&) -> std::expected<bool, CrashDumpsError> {
                log::info("[crash_dumps] elevation cancelled by the user");
                return read_back();
            },
            [&](const platform::crash::ElevatedExited& exited) -> std::expected<bool, CrashDumpsError> {
                if (exited.code != 0) log::warn("[crash_dumps] reg.exe exited with code {}", exited.code);
                auto state = read_back();
                if (!state) return state;
                if (*state == enabled) return enabled;
                log::error("[crash_dumps] {} is still {} after reg.exe", paths->subkey, state_name(*state));
                return std::unexpected(CrashDumpsError::Failed);
            },
        },
        run);
}

} // namespace merivane::crash_dumps
