#pragma once

#include "framework/app_handle.hpp"
#include "support/result.hpp"
#include "types/app_exit/app_exit_events.hpp"
#include "types/facilities/facilities_events.hpp"

// The typed emitters of the eight system events that the shell and the Windows integration send:
// one per event, each sending the caller's payload unchanged to every page (and in-process
// listeners) under the event's registered name. They check the name, build and log nothing, and
// hand the framework's outcome back: what a failure means is the caller's call. Any thread.
namespace merivane::commands {

Result<> emit_screenshot_event(const framework::AppHandle& app, const types::events::ScreenshotEvent& event);
Result<> emit_battery_change_event(const framework::AppHandle& app, const types::events::BatteryChangeEvent& event);
Result<> emit_lang_change_event(const framework::AppHandle& app, const types::events::LangChangeEvent& event);
Result<> emit_network_change_event(const framework::AppHandle& app, const types::events::NetworkChangeEvent& event);
Result<> emit_global_shortcut_triggered_event(const framework::AppHandle& app,
                                              const types::events::GlobalShortcutTriggeredEvent& event);
Result<> emit_time_zone_change_event(const framework::AppHandle& app, const types::events::TimeZoneChangeEvent& event);
Result<> emit_app_exit_confirm_requested(const framework::AppHandle& app,
                                         const types::events::AppExitConfirmRequested& event = {});
Result<> emit_app_exit_prepare_requested(const framework::AppHandle& app,
                                         const types::events::AppExitPrepareRequested& event);

} // namespace merivane::commands
