#include "plugins/window/register_commands.hpp"

#include "commands/command_wrapper.hpp"
#include "commands/rows/window_rows.hpp"
#include "plugins/window/activity/activity.hpp"
#include "plugins/window/attach_window/attach_window.hpp"
#include "plugins/window/do_not_disturb/controller.hpp"
#include "plugins/window/folding/folding.hpp"
#include "plugins/window/foreground/foreground.hpp"
#include "plugins/window/presentation/presentation.hpp"
#include "types/args/command_enums.hpp"
#include "types/args/command_records.hpp"
#include "types/error.hpp"

namespace merivane::window {

using commands::CommandContext;
using commands::CommandFailure;
using commands::CommandResult;
namespace rows = commands::rows;

namespace {

CommandResult<void> text_outcome(const AttachResult& outcome) {
    if (!outcome) return std::unexpected(CommandFailure(outcome.error()));
    return {};
}

} // namespace

// Bodies that change windows without waiting run on the main thread; those that wait for a
// main-thread step (present, conceal, reveal) stay on the blocking pool.
void register_commands(commands::CommandRegistry& registry) {
    registry.add(rows::attach_window_to_parent,
                 [](const CommandContext&, std::string label, std::string parent, std::int32_t layer) -> CommandResult<void> {
                     attach_window_to_parent(label, parent, layer);
                     return {};
                 });
    registry.add(rows::detach_window_from_parent, [](const CommandContext&, std::string label) -> CommandResult<void> {
        detach_window_from_parent(label);
        return {};
    });
    registry.add(rows::present_attached_window,
                 [](const CommandContext&, std::string label, std::string parent, std::int32_t layer,
                    types::args::AttachedWindowBounds bounds) -> CommandResult<void> {
                     return text_outcome(present_attached_window(label, parent, layer, bounds));
                 });
    registry.add(rows::conceal_attached_window, [](const CommandContext&, std::string label) -> CommandResult<void> {
        return text_outcome(conceal_attached_window(label));
    });
    registry.add(rows::reveal_main_window, [](const CommandContext&) -> CommandResult<void> {
        reveal_main_window();
        return {};
    });
    registry.add(rows::raise_window_level, [](const CommandContext&, std::string label) -> CommandResult<void> {
        raise_window_level(label);
        return {};
    });
    registry.add(rows::get_active_window_label,
                 [](const CommandContext&) -> CommandResult<std::optional<std::string>> { return get_active_window_label(); });
    registry.add(rows::fold_main_window.on(commands::Thread::Main), [](const CommandContext&) -> CommandResult<void> {
        if (auto folded = fold_main_window(); !folded)
            return std::unexpected(CommandFailure(types::Error{kFoldFailureCode, folded.error()}));
        return {};
    });
    registry.add(rows::set_window_focus.on(commands::Thread::Main), [](const CommandContext&, std::string label) -> CommandResult<void> {
        set_window_focus(label);
        return {};
    });
    registry.add(rows::set_current_window_focus.on(commands::Thread::Main), [](const CommandContext& ctx) -> CommandResult<void> {
        set_window_focus_inner(ctx.window_label());
        return {};
    });
    registry.add(rows::set_current_webview_focus.on(commands::Thread::Main), [](const CommandContext& ctx) -> CommandResult<void> {
        set_window_focus_inner(ctx.webview_label());
        return {};
    });
    registry.add(rows::show_window_without_focus, [](const CommandContext&, std::string label) -> CommandResult<void> {
        show_window_without_focus(label);
        return {};
    });
    registry.add(rows::set_display_mode, [](const CommandContext&, types::args::AppDisplayMode mode) -> CommandResult<void> {
        set_display_mode(DisplayModeChange{mode == types::args::AppDisplayMode::Fullscreen ? DisplayMode::Fullscreen
                                                                                            : DisplayMode::Windowed});
        return {};
    });
    registry.add(rows::disable_window_transitions, [](const CommandContext&, std::string label) -> CommandResult<void> {
        disable_window_transitions(label);
        return {};
    });
}

} // namespace merivane::window
