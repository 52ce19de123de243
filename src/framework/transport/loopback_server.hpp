#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "framework/transport/transport_host.hpp"
#include "support/result.hpp"

namespace merivane::framework::transport {

class IoThread;

// HTTP and WebSocket on 127.0.0.1 (ephemeral port): GET serves the pages through the host; a
// WebSocket at /ipc?token=<token> carries the page bridge of the window the token belongs to. A
// request for /ipc without a valid token gets 401 and is not upgraded. Runs on a thread of its
// own ("ipc-transport"), where the host's invoke is called and may reply inline; sessions keep
// only a weak reference to the host. The listener and every accepted socket are close-on-exec.
class LoopbackServer {
public:
    // Every half of `idle_timeout`, a page not heard from since the last check is pinged; one
    // still silent at the next check is disconnected.
    static Result<std::unique_ptr<LoopbackServer>> start(std::weak_ptr<TransportHost> host,
                                                         std::chrono::milliseconds idle_timeout = std::chrono::minutes(5));
    ~LoopbackServer();

    std::uint16_t port() const;
    // Stops accepting and closes every open connection. Idempotent; thread-safe.
    void stop();

    struct Impl;

private:
    LoopbackServer(std::unique_ptr<IoThread> thread, std::shared_ptr<Impl> impl);
    std::unique_ptr<IoThread> thread_;
    std::shared_ptr<Impl> impl_;
};

} // namespace merivane::framework::transport
