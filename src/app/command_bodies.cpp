#include "app/command_bodies.hpp"

#include "analytics/analytics.hpp"
#include "app/app_exit.hpp"
#include "app/locale.hpp"
#include "app/performance_overlay.hpp"
#include "app/readiness.hpp"
#include "app/texts.hpp"
#include "commands/body_registry.hpp"
#include "commands/command_call.hpp"
#include "commands/wrapper_bodies.hpp"
#include "framework/app_handle.hpp"
#include "plugins/agent/agent_state.hpp"
#include "plugins/auth/auth_state.hpp"
#include "plugins/canvas_clipboard/canvas_clipboard_state.hpp"
#include "plugins/clipboard/clipboard_state.hpp"
#include "plugins/db/commands/status_commands.hpp"
#include "plugins/db/state/db_state.hpp"
#include "plugins/keychain/keychain_state.hpp"
#include "plugins/rclone/rclone_state.hpp"

namespace merivane::app {

namespace {

using commands::CommandCall;
using commands::CommandOutcome;

template <class F>
CommandOutcome with_db(CommandCall& call, F&& fn) {
    auto state = call.app().state<db::DbState>();
    if (!state) return std::unexpected(commands::CommandFailure(std::string("DbState is not managed")));
    return fn(*state);
}

void register_state_types() {
    commands::register_state_type<db::DbState>("DbState");
    commands::register_state_type<auth::AuthState>("AuthState");
    commands::register_state_type<rclone::RcloneState>("RcloneState");
    commands::register_state_type<keychain::KeychainState>("KeychainState");
    commands::register_state_type<clipboard::ClipboardState>("ClipboardState");
    commands::register_state_type<canvas_clipboard::CanvasClipboardState>("CanvasClipboardState");
    commands::register_state_type<agent::AgentRuntime>("AgentRuntime");
    commands::register_state_type<agent::AgentBridge>("AgentBridge");
    commands::register_state_type<agent::AgentAttachmentRegistry>("AgentAttachmentRegistry");
    commands::register_state_type<analytics::AnalyticsClient>("AnalyticsClient");
}

} // namespace

void register_command_bodies() {
    register_state_types();
    commands::set_performance_overlay_enabled(is_performance_overlay_enabled());

    commands::set_command_body("request_app_exit", [](CommandCall& call) -> CommandOutcome {
        std::optional<std::int32_t> code;
        if (call.has("exitCode")) code = static_cast<std::int32_t>(call.int_arg("exitCode"));
        request_app_exit_command(call.app(), call.bool_arg("confirm"), code);
        return Json(nullptr);
    });
    commands::set_command_body("confirm_app_exit", [](CommandCall& call) -> CommandOutcome {
        confirm_app_exit_command(call.app(), call.bool_arg("confirmed"));
        return Json(nullptr);
    });
    commands::set_command_body("confirm_app_exit_prepared", [](CommandCall& call) -> CommandOutcome {
        confirm_app_exit_prepared_command(call.uint_arg("requestId"), call.bool_arg("succeeded"));
        return Json(nullptr);
    });
    commands::set_command_body("frontend_ready", [](CommandCall& call) -> CommandOutcome {
        frontend_ready(call.app(), call.window_label(), call.bool_arg("startupSucceeded"));
        return Json(nullptr);
    });
    commands::set_command_body("get_app_locale", [](CommandCall&) -> CommandOutcome {
        return Json(std::string(app_locale_name(app_locale())));
    });
    commands::set_command_body("probe_db_embedded", [](CommandCall& call) -> CommandOutcome {
        return with_db(call, [](const db::DbState& state) -> CommandOutcome {
            auto probe = db::probe_db_embedded(state);
            if (!probe) return std::unexpected(commands::CommandFailure(probe.error().render()));
            return Json::parse(wire::to_text(*probe));
        });
    });
    commands::set_command_body("get_db_embedded_status", [](CommandCall& call) -> CommandOutcome {
        return with_db(call, [](const db::DbState& state) -> CommandOutcome {
            auto status = db::get_db_embedded_status(state);
            if (!status) return std::unexpected(commands::CommandFailure(status.error().render()));
            return Json::parse(wire::to_text(*status));
        });
    });
}

} // namespace merivane::app
