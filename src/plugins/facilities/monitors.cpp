/*
 * Turns link and WLAN notifications into network readings and publishes those that changed.
 * Notification callbacks do no reading themselves: they leave a permit in a shared wake-up, and
 * one thread takes it, lets the network settle, reads the Wi-Fi service and hands the result to
 * the publisher. The same thread registers with the WLAN service and registers again when its
 * handle stops working. Stopping sets a flag and gives a permit, so that both of the thread's
 * waits end promptly.
 */
#include "plugins/facilities/monitors.hpp"

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "framework/app_handle.hpp"
#include "platform/system/net_links.hpp"
#include "platform/system/wlan.hpp"
#include "plugins/facilities/wifi.hpp"
#include "support/log.hpp"

namespace merivane::facilities {

namespace {

namespace wlan = platform::system::wlan;

constexpr auto kNetworkSettle = std::chrono::milliseconds(150);
constexpr auto kNetworkRetry = std::chrono::seconds(60);

// These four fields decide whether a reading counts as changed.
bool same_network(const types::events::Network& a, const types::events::Network& b) {
    return a.network_type == b.network_type && a.signal == b.signal &&
           a.is_network_available == b.is_network_available && a.wifi_enabled == b.wifi_enabled;
}

// One wake-up permit shared by the notification sources.
struct NetworkWake {
    std::mutex mutex;
    std::condition_variable cv;
    // A flag and not a count: permits given before the next take merge into one.
    bool pending = false;
    void give() {
        {
            std::lock_guard lock(mutex);
            pending = true;
        }
        // Notifying after the lock is released spares the woken thread a wait for the mutex.
        cv.notify_one();
    }
    // Waits up to `pause` unless `stopped` holds; true when it does.
    template <class Stopped>
    bool wait_stop(std::chrono::steady_clock::duration pause, Stopped stopped) {
        std::unique_lock lock(mutex);
        // A permit given during this pause does not end it but stays pending. With changes at 0,
        // 50 and 100 ms, the thread wakes at 0 and reads at 150; the pending permit then starts
        // one more pause and a second reading.
        return cv.wait_for(lock, pause, stopped);
    }
    // Waits for a permit (up to `limit` when given) and takes it.
    void take(std::optional<std::chrono::steady_clock::duration> limit) {
        std::unique_lock lock(mutex);
        if (limit)
            cv.wait_for(lock, *limit, [&] { return pending; });
        else
            cv.wait(lock, [&] { return pending; });
        pending = false;
    }
};

// WLAN notifications with other codes do not cause a reading.
bool is_wlan_wake_code(std::uint32_t code) {
    switch (code) {
    case 7: case 8: case 10: case 11: case 13: case 14: case 21: return true;
    default: return false;
    }
}

} // namespace

bool NetworkPublisher::publish_if_changed(const types::events::Network& current) {
    if (last_ && same_network(*last_, current)) return false;
    // A refused emit leaves last_ as it was, so the same reading still counts as changed next
    // time.
    if (!emit_(current)) return false;
    last_ = current;
    return true;
}

// Shared by the monitor, its thread and the notification callbacks, so a callback holding it can
// still give a permit while the monitor is being taken down.
struct NetworkMonitor::Loop {
    NetworkWake wake;
    std::atomic<bool> stopping{false};
};

NetworkMonitor::NetworkMonitor(std::shared_ptr<Wifi> wifi, NetworkPublisher::Emit emit) : loop_(std::make_shared<Loop>()) {
    links_ = platform::system::watch_link_changes([loop = loop_] { loop->wake.give(); });
    if (!links_) log::error("[start_network_monitor] link changes cannot be watched");
    // This permit lets the thread's first take return without waiting for a notification.
    loop_->wake.give();
    thread_ = std::thread([loop = loop_, wifi = std::move(wifi), emit = std::move(emit)] {
        auto& service = wifi->service();
        pthread_setname_np(pthread_self(), "network-monitor");
        NetworkPublisher publisher(emit);
        std::uint64_t registration = 0; // 0: no WLAN client registered
        const auto stopping = [&loop] { return loop->stopping.load(); };
        while (!stopping()) {
            // While registered, the thread sleeps until a notification. Without a registration it
            // also wakes after the retry time, to try the WLAN client again.
            loop->wake.take(registration ? std::nullopt : std::optional(kNetworkRetry));
            // The settling pause ends early when the monitor stops.
            if (loop->wake.wait_stop(kNetworkSettle, stopping)) break;
            if (!registration && service.open_client() == wlan::kSuccess) {
                registration = service.register_notifications([loop](const wlan::Notification& n) {
                    if (is_wlan_wake_code(n.code)) loop->wake.give();
                });
                log::info("[register_wlan_notifications] wlan notifications registered");
            }
            WifiInterfaceState reading;
            if (registration) {
                reading = wifi->query_wifi_state();
                if (!reading.usable) {
                    log::warn("[poll_network] wlan handle is unusable, re-registering on next attempt");
                    service.unregister_notifications(registration);
                    registration = 0;
                    // The default reading replaces the unusable one, so the publisher still gets a
                    // network reading in this pass.
                    reading = {};
                }
            }
            publisher.publish_if_changed(wifi->read_network(reading));
        }
        if (registration) service.unregister_notifications(registration);
    });
}

NetworkMonitor::~NetworkMonitor() { stop(); }

void NetworkMonitor::stop() {
    links_.reset(); // no wake-up comes from the kernel after this
    // The flag is set before the permit is given: once the thread takes the permit, the settling
    // wait sees the flag and the loop ends.
    loop_->stopping.store(true);
    loop_->wake.give();
    // The emit callback runs on the monitor's thread, and a thread cannot join itself; a stop from
    // there only requests the end.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

namespace {

// Held by the application that started it; its stop step ends it.
template <class Service>
void start_for_app(const framework::AppHandle& app, std::string step, std::function<std::shared_ptr<Service>()> make) {
    // Stays false when the application already holds the service, so a repeated start adds no
    // second stop step.
    bool made = false;
    auto service = app.state_or_manage<Service>([&] {
        made = true;
        return make();
    });
    if (!made) return;
    // The weak pointer keeps the stop step from prolonging the service's life; if the service is
    // already gone, the step does nothing.
    app.add_stop_step(std::move(step), [weak = std::weak_ptr<Service>(service)] {
        if (auto held = weak.lock()) held->stop();
    });
}

} // namespace

void start_network_monitor(const framework::AppHandle& app, NetworkPublisher::Emit emit) {
    auto wifi = app.state<Wifi>();
    if (!wifi) {
        log::error("[start_network_monitor] the Wi-Fi service is not available in this build");
        return;
    }
    start_for_app<NetworkMonitor>(app, "network monitor",
                                  [&] { return std::make_shared<NetworkMonitor>(std::move(wifi), std::move(emit)); });
}

} // namespace merivane::facilities
