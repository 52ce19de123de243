#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "commands/ports/port_members.hpp"
#include "framework/app_handle.hpp"
#include "platform/messages/watcher_messages.hpp"
#include "support/json.hpp"
#include "support/result.hpp"
#include "types/facilities/facilities_events.hpp"

namespace merivane::app {

inline constexpr std::string_view time_zone_change_event = "time-zone-change-event";
inline constexpr std::string_view battery_change_event = "battery-change-event";

// What the watcher reaches outside itself, every call set (`default_watcher_services` decides what
// a service this build lacks answers).
struct WatcherServices {
    static constexpr std::string_view host_name = "WatcherServices";
    // The application handle once it is set (APP_HANDLE by default).
    std::function<const framework::AppHandle*()> app;
    // The energy source, or why it is not known; for "battery-change-event".
    std::function<Result<types::events::EnergySource>()> battery_status;
    // Re-reads the disk list and emits the disk event when it changed.
    std::function<void()> emit_disk_if_needed;
    // Now, for the time-zone payload.
    std::function<std::chrono::system_clock::time_point()> now;
};
MERIVANE_PORT_MEMBERS(WatcherServices, app, battery_status, emit_disk_if_needed, now)

// The "time-zone-change-event" payload for `now` in the local time zone.
types::events::TimeZoneChangePayload time_zone_change_payload(std::chrono::system_clock::time_point now);

// The watcher window's procedure: turns one broadcast into events. Never lets a panic out.
// Returns the message's result (0 for destroy and time change, 1 for the others).
std::intptr_t watcher_window_procedure(const platform::messages::WatcherMessage& message,
                                       const WatcherServices& services);

// The watcher thread's body: pumps `source` until it ends or a Destroy message arrives.
void start_device_watcher(platform::messages::MessageSource& source, const WatcherServices& services);

// The services of the running program; the battery status from `app`'s power supplies.
WatcherServices default_watcher_services(const framework::AppHandle& app);

// Starts the watcher on a thread of its own over the clock and power broadcasts, once per
// application: its state, stopped and joined by the application's stop. It pumps the
// application's system broadcasts (a queue of its own when the application has none). The
// program stops when the thread cannot be created.
void spawn_hidden_window_watcher(const framework::AppHandle& app);

} // namespace merivane::app
