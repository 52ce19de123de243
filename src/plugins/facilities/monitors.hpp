#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include "types/events/event_payloads.hpp"
#include "types/system_records.hpp"

// The background services that tell the pages about the network and the audio endpoint.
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

// Starts, once per process, the thread that reads the network after each link, address or WLAN
// change (settling 150 ms; at least once a minute while the WLAN service is missing) and hands
// changed readings to `emit`. The first reading is made at once.
void start_network_monitor(NetworkPublisher::Emit emit);

// Starts, once per process, the audio worker: the endpoint's state now, then every change, to
// `emit`. The first state is not sent again when a change leaves it as it was.
void start_audio_worker(std::function<void(const types::AudioState&)> emit);

} // namespace merivane::facilities
