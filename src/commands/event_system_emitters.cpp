#include "commands/event_system_emitters.hpp"

#include "commands/event_emitter.hpp"

namespace merivane::commands {

namespace ev = types::events;

Result<> emit_screenshot_event(const framework::AppHandle& app, const ev::ScreenshotEvent& event) {
    return emit_event(app, event);
}
Result<> emit_battery_change_event(const framework::AppHandle& app, const ev::BatteryChangeEvent& event) {
    return emit_event(app, event);
}
Result<> emit_lang_change_event(const framework::AppHandle& app, const ev::LangChangeEvent& event) {
    return emit_event(app, event);
}
Result<> emit_network_change_event(const framework::AppHandle& app, const ev::NetworkChangeEvent& event) {
    return emit_event(app, event);
}
Result<> emit_global_shortcut_triggered_event(const framework::AppHandle& app,
                                              const ev::GlobalShortcutTriggeredEvent& event) {
    return emit_event(app, event);
}
Result<> emit_time_zone_change_event(const framework::AppHandle& app, const ev::TimeZoneChangeEvent& event) {
    return emit_event(app, event);
}
Result<> emit_app_exit_confirm_requested(const framework::AppHandle& app, const ev::AppExitConfirmRequested& event) {
    return emit_event(app, event);
}
Result<> emit_app_exit_prepare_requested(const framework::AppHandle& app, const ev::AppExitPrepareRequested& event) {
    return emit_event(app, event);
}

} // namespace merivane::commands
