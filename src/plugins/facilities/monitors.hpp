#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "platform/system/kernel_events.hpp"
#include "plugins/facilities/wifi.hpp"

#include "types/facilities/facilities_events.hpp"
#include "types/system_records.hpp"

// The background service that tells the pages about the network.
namespace merivane::framework {
class AppHandle;
}

namespace merivane::facilities {

// The network publisher's memory: emits a reading only when it differs from the last one that
// was emitted successfully (a failed emit is offered again after the next reading).
class NetworkPublisher {
public:
    using Emit = std::function<bool(const types::events::Network&)>;
    explicit NetworkPublisher(Emit emit) : emit_(std::move(emit)) {}
    // Returns whether `current` was emitted.
    bool publish_if_changed(const types::events::Network& current);

private:
    Emit emit_;
    std::optional<types::events::Network> last_;
};

// The thread that reads the network after each link, address or WLAN change (settling 150 ms; at
// least once a minute while the WLAN service is missing) and hands changed readings to `emit`.
// The first reading is made at once. stop() (and the destructor) ends the kernel watch and the
// thread and joins it; `emit` is not called afterwards.
class NetworkMonitor {
public:
    NetworkMonitor(std::shared_ptr<Wifi> wifi, NetworkPublisher::Emit emit);
    ~NetworkMonitor();
    NetworkMonitor(const NetworkMonitor&) = delete;
    NetworkMonitor& operator=(const NetworkMonitor&) = delete;
    void stop();

private:
    struct Loop;
    std::shared_ptr<Loop> loop_;
    std::unique_ptr<platform::system::KernelEventWatch> links_;
    std::thread thread_;
};

// Starts the monitor once per application: its state, stopped by the application's stop.
void start_network_monitor(const framework::AppHandle& app, NetworkPublisher::Emit emit);

} // namespace merivane::facilities
