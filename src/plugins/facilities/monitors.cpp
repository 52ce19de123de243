#include "plugins/facilities/monitors.hpp"

#include <spdlog/spdlog.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/system/audio.hpp"
#include "platform/system/net_links.hpp"
#include "platform/system/wlan.hpp"
#include "plugins/facilities/wifi.hpp"

namespace merivane::facilities {

namespace {

namespace wlan = platform::system::wlan;

constexpr auto kNetworkSettle = std::chrono::milliseconds(150);
constexpr auto kNetworkRetry = std::chrono::seconds(60);

bool same_network(const types::events::Network& a, const types::events::Network& b) {
    return a.network_type == b.network_type && a.signal == b.signal &&
           a.is_network_available == b.is_network_available && a.wifi_enabled == b.wifi_enabled;
}

// One wake-up permit shared by the notification sources.
struct NetworkWake {
    std::mutex mutex;
    std::condition_variable cv;
    bool pending = false;
    void give() {
        {
            std::lock_guard lock(mutex);
            pending = true;
        }
        cv.notify_one();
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

bool is_wlan_wake_code(std::uint32_t code) {
    switch (code) {
    case 7: case 8: case 10: case 11: case 13: case 14: case 21: return true;
    default: return false;
    }
}

} // namespace

bool NetworkPublisher::publish_if_changed(const types::events::Network& current) {
    if (last_ && same_network(*last_, current)) return false;
    if (!emit_(current)) return false;
    last_ = current;
    return true;
}

void start_network_monitor(NetworkPublisher::Emit emit) {
    static std::once_flag once;
    std::call_once(once, [&] {
        auto wake = std::make_shared<NetworkWake>();
        if (!platform::system::watch_link_changes([wake] { wake->give(); }))
            spdlog::error("[start_network_monitor] link changes cannot be watched");
        wake->give();
        std::thread([wake, emit = std::move(emit)] {
            NetworkPublisher publisher(emit);
            std::uint64_t registration = 0; // 0: no WLAN client registered
            for (;;) {
                if (registration)
                    wake->take(std::nullopt);
                else
                    wake->take(kNetworkRetry);
                std::this_thread::sleep_for(kNetworkSettle);
                if (!registration && wlan::open_client() == wlan::kSuccess) {
                    registration = wlan::register_notifications([wake](const wlan::Notification& n) {
                        if (is_wlan_wake_code(n.code)) wake->give();
                    });
                    spdlog::info("[register_wlan_notifications] wlan notifications registered");
                }
                WifiInterfaceState reading;
                if (registration) {
                    reading = query_wifi_state();
                    if (!reading.usable) {
                        spdlog::warn("[poll_network] wlan handle is unusable, re-registering on next attempt");
                        wlan::unregister_notifications(registration);
                        registration = 0;
                        reading = {};
                    }
                }
                publisher.publish_if_changed(read_network(reading));
            }
        }).detach();
    });
}

void start_audio_worker(std::function<void(const types::AudioState&)> emit) {
    static std::once_flag once;
    std::call_once(once, [&] {
        auto& endpoint = platform::system::audio();
        types::AudioState first;
        if (auto failure = endpoint.read(first.volume_percent, first.is_muted))
            spdlog::error("GetMasterVolumeLevelScalar failed while emitting audio state: {}", failure->message);
        else
            emit(first);
        endpoint.register_volume_callback([emit = std::move(emit)](std::uint32_t volume, bool muted) {
            emit(types::AudioState{volume, muted});
        });
    });
}

} // namespace merivane::facilities
