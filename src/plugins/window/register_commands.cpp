#include "plugins/window/register_commands.hpp"

#include "commands/command_wrapper.hpp"
#include "commands/ports/notification_ports.hpp"
#include "commands/ports/window_ports.hpp"
#include "framework/app_handle.hpp"
#include "plugins/window/activity/activity.hpp"
#include "plugins/window/attach_window/attach_window.hpp"
#include "plugins/window/decoration/backdrop.hpp"
#include "plugins/window/decoration/corner_mask.hpp"
#include "plugins/window/do_not_disturb/controller.hpp"
#include "plugins/window/focus_restore/focus_restore.hpp"
#include "plugins/window/folding/folding.hpp"
#include "plugins/window/foreground/foreground.hpp"
#include "plugins/window/presentation/presentation.hpp"
#include "plugins/window/native_windows.hpp"
#include "plugins/window/registry.hpp"
#include "plugins/window/window_environment.hpp"
#include "plugins/window/window_group.hpp"
#include "plugins/window/window_rows.hpp"
#include "plugins/window/zorder/zorder.hpp"
#include "types/args/command_enums.hpp"
#include "types/error.hpp"
#include "types/window/window_command_records.hpp"
#include "support/log.hpp"

namespace merivane::window {

using commands::CommandContext;
using commands::CommandResult;
namespace rows = commands::rows;

namespace {

CommandResult<void> text_outcome(const AttachResult& outcome) {
    if (!outcome) return std::unexpected(outcome.error());
    return {};
}

} // namespace

// Bodies that change windows without waiting run on the main thread; those that wait for a
// main-thread step (present, conceal, reveal) stay on the blocking pool.
void register_commands(commands::CommandRegistry& registry, std::shared_ptr<WindowGroup> group,
                       std::shared_ptr<DoNotDisturb> dnd) {
    registry.add(rows::attach_window_to_parent,
                 [group](const CommandContext& ctx, std::string label, std::string parent, std::int32_t layer) -> CommandResult<void> {
                     group->environment->ensure(ctx.app());
                     attach_window_to_parent(*group, label, parent, layer);
                     return {};
                 });
    registry.add(rows::detach_window_from_parent, [group](const CommandContext& ctx, std::string label) -> CommandResult<void> {
        group->environment->ensure(ctx.app());
        detach_window_from_parent(*group, label);
        return {};
    });
    registry.add(rows::present_attached_window,
                 [group](const CommandContext& ctx, std::string label, std::string parent, std::int32_t layer,
                    types::args::AttachedWindowBounds bounds) -> CommandResult<void> {
                     group->environment->ensure(ctx.app());
                     return text_outcome(present_attached_window(*group, label, parent, layer, bounds));
                 });
    registry.add(rows::conceal_attached_window, [group](const CommandContext& ctx, std::string label) -> CommandResult<void> {
        group->environment->ensure(ctx.app());
        return text_outcome(conceal_attached_window(*group, label));
    });
    registry.add(rows::reveal_main_window, [group](const CommandContext& ctx) -> CommandResult<void> {
        group->environment->ensure(ctx.app());
        reveal_main_window(*group);
        return {};
    });
    registry.add(rows::raise_window_level, [group](const CommandContext& ctx, std::string label) -> CommandResult<void> {
        group->environment->ensure(ctx.app());
        raise_window_level(*group, label);
        return {};
    });
    registry.add(rows::get_active_window_label,
                 [group](const CommandContext& ctx) -> CommandResult<std::optional<std::string>> {
        group->environment->ensure(ctx.app()); return get_active_window_label(*group); });
    registry.add(rows::fold_main_window.on(commands::Thread::Main), [group](const CommandContext& ctx) -> CommandResult<void> {
        group->environment->ensure(ctx.app());
        if (auto folded = fold_main_window(*group); !folded)
            return std::unexpected(Error::coded(kFoldFailureCode, folded.error().message()));
        return {};
    });
    registry.add(rows::set_window_focus.on(commands::Thread::Main), [group](const CommandContext& ctx, std::string label) -> CommandResult<void> {
        group->environment->ensure(ctx.app());
        set_window_focus(*group, label);
        return {};
    });
    registry.add(rows::set_current_window_focus.on(commands::Thread::Main), [group](const CommandContext& ctx) -> CommandResult<void> {
        group->environment->ensure(ctx.app());
        set_window_focus_inner(*group, ctx.window_label());
        return {};
    });
    registry.add(rows::set_current_webview_focus.on(commands::Thread::Main), [group](const CommandContext& ctx) -> CommandResult<void> {
        group->environment->ensure(ctx.app());
        set_webview_focus(*group, ctx.webview_label());
        return {};
    });
    registry.add(rows::show_window_without_focus, [group](const CommandContext& ctx, std::string label) -> CommandResult<void> {
        group->environment->ensure(ctx.app());
        show_window_without_focus(*group, label);
        return {};
    });
    registry.add(rows::set_display_mode, [group, dnd](const CommandContext& ctx, types::args::AppDisplayMode mode) -> CommandResult<void> {
        group->environment->ensure(ctx.app());
        dnd->set_display_mode(DisplayModeChange{mode == types::args::AppDisplayMode::Fullscreen ? DisplayMode::Fullscreen
                                                                                            : DisplayMode::Windowed});
        return {};
    });
    registry.add(rows::disable_window_transitions, [group](const CommandContext& ctx, std::string label) -> CommandResult<void> {
        group->environment->ensure(ctx.app());
        disable_window_transitions(*group, label);
        return {};
    });
}

void install(commands::Install& in) {
    // The window group's state, which the commands, ports, hooks and window procedures reach.
    auto group = std::make_shared<WindowGroup>();
    in.manage(group);
    // The drawing guards' diagnostics into the log.
    group->gdi.set_log([](platform::drawing::DrawingLogLevel level, const std::string& line) {
        if (level == platform::drawing::DrawingLogLevel::Warn)
            log::warn("{}", line);
        else
            log::trace("{}", line);
    });
    // The do-not-disturb controller, which the folds and the display mode command drive and the
    // notifications ask whether banners are held back.
    auto dnd = std::make_shared<DoNotDisturb>(NotificationAccess{.environment = group->environment});
    in.manage(dnd);
    in.manage(std::make_shared<Folding>(dnd, group));
    register_commands(in.commands(), group, dnd);
    in.provide(commands::ports::ToastSuppression{.suppressed = [dnd] {
        auto display = dnd->display_state();
        return display.fullscreen && !display.folded;
    }});
    auto dpi = std::make_shared<DpiChangeFollower>();
    in.manage(dpi);
    in.manage(std::make_shared<FocusRestore>());
    in.provide(commands::ports::NativeChildWindows{
        .attach = [group](const std::string& label, std::uint64_t window, const std::string& parent) {
            on_native_child_created(*group, label, static_cast<Hwnd>(window), parent);
        },
        .forget = [group](const std::string& label) {
            attached_window_unregister(*group, label);
            native_child_unregister(*group, label);
        },
        .return_foreground_to_owner = [group](std::uint64_t window) {
            return_foreground_to_owner(*group, static_cast<Hwnd>(window));
        },
        .sync_decoration = [group](std::uint64_t window) {
            decoration::sync_window(group->decoration, static_cast<Hwnd>(window));
        },
        .configure_decoration = [group](std::uint64_t window) {
            decoration::configure_window(group->decoration, static_cast<Hwnd>(window));
        },
        .release_decoration = [group](std::uint64_t window) {
            decoration::release_window(group->decoration, static_cast<Hwnd>(window));
        },
        .reassert_order = [group] { zorder_reassert(*group); },
        .follow_dpi_changes = [dpi](std::function<void(const std::string&, std::uint64_t)> follower) {
            dpi->set(std::move(follower));
        },
    });
    in.on(commands::Sequence::stop, [group](framework::AppHandle&) -> Result<> {
        decoration::stop_backdrop_sampler(group->decoration);
        return {};
    });
    in.provide(commands::ports::ManagedNativeWindows{.forget_all = [group] { replace_managed_native_windows(*group, {}); }});
    in.provide(commands::ports::NativeWindows{
        .hwnd = [group](std::string_view label) -> std::optional<std::uintptr_t> {
            auto hwnd = window_hwnd(*group, label);
            return hwnd ? std::optional<std::uintptr_t>(*hwnd) : std::nullopt;
        },
        .app_view = [group](const std::string& app_id) -> std::optional<std::uintptr_t> {
            return native_child_window(*group, app_id);
        }});
}

} // namespace merivane::window
