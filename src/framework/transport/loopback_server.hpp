#pragma once

#include <cstdint>
#include <memory>

#include <boost/asio/io_context.hpp>

#include "framework/transport/transport_host.hpp"
#include "support/result.hpp"

namespace merivane::framework::transport {

// HTTP and WebSocket on 127.0.0.1 (ephemeral port): GET serves the pages through the host; a
// WebSocket at /ipc?token=<token> carries the page bridge of the window the token belongs to. A
// request for /ipc without a valid token gets 401 and is not upgraded. Runs on the given
// io_context; sessions keep only a weak reference to the host.
class LoopbackServer {
public:
    static Result<std::unique_ptr<LoopbackServer>> start(boost::asio::io_context& io,
                                                         std::weak_ptr<TransportHost> host);
    ~LoopbackServer();

    std::uint16_t port() const;
    // Stops accepting and closes every open connection. Idempotent; thread-safe.
    void stop();

    struct Impl;

private:
    explicit LoopbackServer(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
    std::shared_ptr<Impl> impl_;
};

} // namespace merivane::framework::transport
