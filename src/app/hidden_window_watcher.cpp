/*
 * Turns system broadcasts about time, power and devices into application events on a thread of its
 * own. spawn_hidden_window_watcher sets up the queue, the clock and power watches that post into
 * it, and the pump thread. That thread runs start_device_watcher, which hands each message to
 * watcher_window_procedure together with a WatcherServices set, the procedure's only way to the
 * outside. HiddenWindowWatcher holds the watches and the thread and must end them in a fixed
 * order.
 */
#include "app/hidden_window_watcher.hpp"

#include <pthread.h>

#include <ctime>
#include <mutex>
#include <thread>

#include "app/panic_guard.hpp"
#include "commands/event_emitter.hpp"
#include "platform/system/battery.hpp"
#include "plugins/facilities/battery.hpp"
#include "plugins/files/disk/disk_events.hpp"
#include "support/log.hpp"
#include "types/facilities/facilities_events.hpp"

namespace merivane::app {

namespace msg = platform::messages;
namespace ev = types::events;

// tm_gmtoff is in seconds east of UTC and the payload wants minutes: 10800 becomes 180, -12600
// becomes -210. The time itself is sent as milliseconds since the epoch.
ev::TimeZoneChangePayload time_zone_change_payload(std::chrono::system_clock::time_point now) {
    std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&t, &local);
    return {std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count(),
            static_cast<std::int32_t>(local.tm_gmtoff / 60)};
}

std::intptr_t watcher_window_procedure(const msg::WatcherMessage& message, const WatcherServices& services) {
    // The result lives outside the guarded body so that it survives a panic there. Cases that
    // answer 0 assign it before doing anything that can fail.
    std::intptr_t result = 1;
    guarded("hidden_window_watcher::wnd_proc", [&] {
        const framework::AppHandle* app = services.app();
        auto disk = [&] { services.emit_disk_if_needed(); };
        switch (message.kind) {
        case msg::WatcherMessageKind::Destroy: result = 0; break;
        case msg::WatcherMessageKind::TimeChange:
            result = 0;
            if (!app) {
                log::error("[emit_time_zone_change] AppHandle is not initialized");
                break;
            }
            (void)commands::emit<ev::TimeZoneChangeEvent>(
                *app, time_zone_change_payload(services.now()));
            break;
        case msg::WatcherMessageKind::PowerBroadcast: {
            // Without a handle there is nobody to emit to, so the battery is not even read. The
            // message still answers 1.
            if (!app) break;
            auto status = services.battery_status();
            using Payload = ev::BatteryChangeEvent::Payload;
            (void)commands::emit<ev::BatteryChangeEvent>(
                *app, status ? Payload::ok(std::move(*status)) : Payload::err(types::record_of(status.error())));
            break;
        }
        case msg::WatcherMessageKind::DeviceChange:
            switch (message.event) {
            case msg::dbt_device_arrival:
            case msg::dbt_device_remove_complete:
            case msg::dbt_device_type_specific:
            case msg::dbt_devnodes_changed: disk(); break;
            default: break;
            }
            break;
        case msg::WatcherMessageKind::ShellNotify:
            // The disk check does not use the message's contents, so it runs even when the lock
            // failed.
            disk();
            if (!message.lock_ok) log::error("[wnd_proc] SHChangeNotification_Lock failed");
            break;
        case msg::WatcherMessageKind::Other: result = 0; break;
        }
    });
    return result;
}

void start_device_watcher(msg::MessageSource& source, const WatcherServices& services) {
    while (auto message = source.next()) {
        watcher_window_procedure(*message, services);
        // The kind is tested after the call, so the procedure still sees the Destroy message
        // before the loop ends.
        if (message->kind == msg::WatcherMessageKind::Destroy) break;
    }
}

WatcherServices default_watcher_services(const framework::AppHandle& app) {
    WatcherServices services;
    services.app = [] { return framework::app_handle(); };
    services.emit_disk_if_needed = files::emit_disk_if_needed;
    // The supplies are looked up once, here; if they are managed later, these services keep
    // answering with the 501 error.
    if (auto supplies = app.state<platform::system::PowerSupplies>())
        services.battery_status = [supplies] { return facilities::energy_source(*supplies); };
    else
        services.battery_status = [] {
            return Result<ev::EnergySource>(fail(Error::coded(501, "battery status is not available in this build")));
        };
    services.now = [] { return std::chrono::system_clock::now(); };
    return commands::whole_host(std::move(services));
}

namespace {

// The watches that post into the system broadcasts and the thread that pumps them; state of the
// application, stopped by its stop step: the watches first, then the pump, which a Destroy
// message ends after the messages already queued.
struct HiddenWindowWatcher {
    std::shared_ptr<msg::SystemBroadcasts> broadcasts;
    std::unique_ptr<msg::ClockChangeWatch> clock;
    std::unique_ptr<platform::system::KernelEventWatch> power;
    std::thread pump;

    // May run twice, from the stop step and from the destructor: the second time the thread is no
    // longer joinable and nothing is posted. The watches go first so that they post nothing behind
    // the Destroy message.
    void stop() {
        clock.reset();
        power.reset();
        if (!pump.joinable()) return;
        broadcasts->post({.kind = msg::WatcherMessageKind::Destroy});
        pump.join();
    }
    // Needed because destroying a std::thread that is still joinable terminates the process.
    ~HiddenWindowWatcher() { stop(); }
};

} // namespace

void spawn_hidden_window_watcher(const framework::AppHandle& app) {
    if (app.state<HiddenWindowWatcher>()) return;
    auto watcher = std::make_shared<HiddenWindowWatcher>();
    watcher->broadcasts = app.state<msg::SystemBroadcasts>();
    if (!watcher->broadcasts) {
        watcher->broadcasts = std::make_shared<msg::SystemBroadcasts>();
        app.manage(watcher->broadcasts);
    }
    watcher->clock = msg::watch_clock_changes(*watcher->broadcasts);
    // A missing watch is not fatal; the pump still serves the messages that come from elsewhere.
    if (!watcher->clock) log::warn("[start_device_watcher] clock changes cannot be watched");
    watcher->power = platform::system::watch_power_supply_changes(*watcher->broadcasts);
    if (!watcher->power) log::error("[register_battery_message] Register battery message failed");
    try {
        // The thread holds the queue and the services but not the watcher itself, so it does not
        // keep alive the object whose destructor joins it.
        watcher->pump = std::thread([broadcasts = watcher->broadcasts, services = default_watcher_services(app)] {
            // Linux limits thread names to 15 characters; this one has 14.
            pthread_setname_np(pthread_self(), "hidden-watcher");
            start_device_watcher(*broadcasts, services);
        });
    } catch (const std::system_error& e) {
        panic(std::string("failed to spawn the hidden window watcher thread: ") + e.what());
    }
    app.manage(watcher);
    // The weak pointer leaves ownership with the application state; if the watcher is already
    // gone, the step does nothing.
    app.add_stop_step("hidden window watcher", [weak = std::weak_ptr<HiddenWindowWatcher>(watcher)] {
        if (auto held = weak.lock()) held->stop();
    });
}

} // namespace merivane::app
