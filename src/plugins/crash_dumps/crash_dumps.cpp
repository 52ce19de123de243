/*
 * Serves the two crash dump commands and keeps this process's dump handler in step with the
 * registry switch. Reading the switch compares the registry value with the paths worked out for
 * the running executable. Changing it passes a window check and then a gate, and continues on a
 * blocking worker that runs the elevated change, arms or disarms the handler, frees the gate and
 * sends the reply, in that order. Both command bodies share one CrashDumpsSwitch, kept alive by
 * their closures; arm_dumps_if_enabled does the same arming without the commands.
 */
#include "plugins/crash_dumps/crash_dumps.hpp"

#include <memory>

#include "commands/command_wrapper.hpp"
#include "commands/install.hpp"
#include "commands/ports/shell_ports.hpp"
#include "plugins/crash_dumps/crash_dumps_rows.hpp"
#include "framework/runtime.hpp"
#include "generated/app_config.hpp"
#include "platform/crash/dump_writer.hpp"
#include "platform/crash/elevated_reg.hpp"
#include "platform/crash/machine_registry.hpp"
#include "plugins/crash_dumps/toggle.hpp"
#include "support/log.hpp"

namespace merivane::crash_dumps {

namespace {

using commands::CommandContext;
using commands::CommandFailure;
using commands::CommandResult;
namespace fs = std::filesystem;

// Only the main window's pages may raise the elevation prompt.
constexpr std::string_view kSwitchWindow = "main";

// The options with their hive and prompt, and the gate, shared by the two bodies.
struct CrashDumpsSwitch {
    CrashDumpsOptions options;
    ToggleGate gate;
};

Result<fs::path> own_executable() {
    std::error_code ec;
    auto path = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return fail(ec.message());
    return path;
}

// The options whole: the running executable and a prompt over the machine's hive where none was
// given.
CrashDumpsOptions completed(CrashDumpsOptions o) {
    if (!o.executable) o.executable = own_executable;
    // The switch is read through elevation->machine() and written through the same object, so
    // reading and writing refer to one hive. Replacing the elevation replaces both.
    if (!o.elevation)
        o.elevation = std::make_shared<platform::crash::ElevatedReg>(
            std::make_shared<platform::crash::MachineRegistry>(platform::crash::local_machine_storage()));
    return commands::whole_host(std::move(o));
}

Result<fs::path> executable_path(const CrashDumpsOptions& o) { return o.executable(); }

// Worked out afresh on each call. Without paths the switch reads as off, and an attempt to change
// it fails.
std::optional<LocalDumpsPaths> paths_now(const CrashDumpsOptions& o) {
    auto exe = executable_path(o);
    if (!exe) {
        log::warn("[crash_dumps] failed to resolve the executable path: {}", exe.error());
        return std::nullopt;
    }
    return local_dumps_paths(*exe, generated::app_identifier);
}

// Reads the dotted version digit by digit: "1.12" gives 1, then 1 * 10 + 2 = 12, and the parts not
// named stay 0. Parts beyond the array's size are ignored.
platform::crash::FileVersion program_version() {
    platform::crash::FileVersion v{};
    std::string_view text = generated::app_version;
    std::size_t part = 0;
    for (char c : text) {
        if (c == '.') {
            if (++part >= v.size()) break;
        } else if (c >= '0' && c <= '9') {
            v[part] = static_cast<std::uint16_t>(v[part] * 10 + (c - '0'));
        }
    }
    return v;
}

// Arms or disarms the handler to follow the switch's state.
void follow_switch(const CrashDumpsOptions& o, bool enabled) {
    if (!enabled) {
        platform::crash::disarm_crash_dumps();
        return;
    }
    auto local = o.local_data_folder();
    auto exe = executable_path(o);
    // A failure to arm is only logged. The registry switch keeps its state and the command still
    // answers it, so the switch can be on while this process has no handler armed.
    if (!local || !exe) {
        log::warn("[crash_dumps] cannot arm the dump handler: {}", !local ? local.error() : exe.error());
        return;
    }
    if (auto armed = platform::crash::arm_crash_dumps({*local / "wer-dumps", *exe, program_version()}); !armed)
        log::warn("[crash_dumps] cannot arm the dump handler: {}", armed.error());
}

} // namespace

void install(commands::Install& in) {
    auto folders = in.use<commands::ports::ShellFolders>();
    // Only the folder is given here; completed() fills in the executable and the elevation.
    register_commands(in.commands(), {.local_data_folder = [folders] { return folders->local_data_folder(); }});
}

std::shared_ptr<const ToggleGate> register_commands(commands::CommandRegistry& registry, CrashDumpsOptions opts) {
    auto shared = std::make_shared<CrashDumpsSwitch>();
    shared->options = completed(std::move(opts));
    namespace rows = commands::rows;
    registry.add(rows::get_crash_dumps_enabled, [shared](const CommandContext&) -> CommandResult<bool> {
        return get_crash_dumps_enabled(shared->options.elevation->machine(), paths_now(shared->options));
    });
    registry.add(rows::set_crash_dumps_enabled, [shared](const CommandContext& call, bool enabled) -> CommandResult<bool> {
        auto failure = [](CrashDumpsError e) { return fail(crash_dumps_error(e)); };
        // Checked before the gate, so a call from another window cannot occupy it and make the
        // main window's call busy.
        if (call.webview_label() != kSwitchWindow) return failure(CrashDumpsError::Forbidden);
        auto token = shared->gate.try_begin();
        if (!token) return failure(CrashDumpsError::Busy);

        // The prompt and reg.exe may take as long as the user does: a blocking worker waits for
        // them. Dropping the task unrun drops the token (the gate frees) and the reply (rejected).
        auto reply = std::make_shared<commands::DeferredReply<bool>>(call.defer<bool>());
        // Token can only be moved, so it is held through a shared_ptr. That keeps the closure
        // copyable and lets its const call operator release the token.
        auto held = std::make_shared<ToggleGate::Token>(std::move(*token));
        call.app().runtime().spawn_blocking([shared, reply, held, enabled] {
            const auto& o = shared->options;
            auto state = switch_local_dumps(*o.elevation, paths_now(o), enabled, std::nullopt);
            // Follows the state the switch reports, not the one asked for: after a refused prompt
            // they can differ. On an error the handler is left as it was.
            if (state) follow_switch(o, *state);
            // Freed after the handler has followed the switch, so two switches cannot arm and
            // disarm out of order, and before the reply, so a page that switches again on
            // receiving it does not find this call still holding the gate.
            held->release();
            if (state) reply->finish(*state);
            else reply->finish(fail(std::move(state).error()));
        });
        // The outcome travels through the deferred reply; this value only satisfies the return
        // type.
        return false;
    });
    // Points at the gate but shares ownership of the whole CrashDumpsSwitch, so the gate stays
    // valid for as long as the caller keeps the pointer.
    return std::shared_ptr<const ToggleGate>(shared, &shared->gate);
}

void arm_dumps_if_enabled(const CrashDumpsOptions& options) {
    auto o = completed(options);
    follow_switch(o, get_crash_dumps_enabled(o.elevation->machine(), paths_now(o)));
}

} // namespace merivane::crash_dumps
