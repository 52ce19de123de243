#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "framework/transport/transport_host.hpp"
#include "support/result.hpp"

namespace merivane::framework::transport {

class IoThread;

// Bounds on connections that have not become a page's WebSocket: they cost a descriptor each and
// nothing else vouches for them.
struct ConnectionLimits {
    // At most this many at once; a new one closes the one heard from least recently, preferring
    // those waiting for a request over those being answered.
    std::size_t max_unupgraded = 128;
    // From a request's first byte to the end of its head.
    std::chrono::milliseconds head_timeout = std::chrono::seconds(10);
    // When accepting fails for want of descriptors (or for any other lasting reason), the listener
    // rests this long before trying again; one warning per such episode.
    std::chrono::milliseconds accept_backoff = std::chrono::milliseconds(250);
};

// When a page's WebSocket counts as one that stopped reading. What waits for a page goes out as fast
// as its socket takes it, many messages a write, however long the burst that queued it. A page is
// cut off while more than `max_waiting_bytes` wait for it behind the oldest message not yet written
// (one message waiting may be of any size) once it has taken none of the bytes sent to it for a
// whole `stall_timeout`, counted from the first look past that bound: a page that keeps taking
// bytes, however few, is never cut off for it. What the page has taken is what the server's socket
// took less what still waits in it and in the page's own receive queue (the system's socket table
// tells the latter; where it does not, progress shows only when the page's receive window opens).
// Past `max_held_bytes` waiting so the page is cut off at once, reading or not. After a cut the
// allocator's free memory goes back to the system.
struct PageWriteLimits {
    std::size_t max_waiting_bytes = 64u << 20;
    std::chrono::milliseconds stall_timeout = std::chrono::seconds(5);
    std::size_t max_held_bytes = 256u << 20;
};

// HTTP and WebSocket on 127.0.0.1 (ephemeral port): GET serves the pages through the host; a
// WebSocket at /ipc?token=<token> carries the page bridge of the window the token belongs to. A
// request for /ipc without a valid token gets 401 and is not upgraded. Runs on a thread of its
// own ("ipc-transport"), where the host's invoke is called and may reply inline; sessions keep
// only a weak reference to the host. The listener and every accepted socket are close-on-exec.
// Every answer carries "Referrer-Policy: no-referrer" (page addresses hold the window token); a
// request with more than one Origin header is refused with 403.
class LoopbackServer {
public:
    // Every half of `idle_timeout`, a page not heard from since the last check, nor taking any of
    // the bytes sent to it, is pinged; one still so at the next check is disconnected.
    static Result<std::unique_ptr<LoopbackServer>> start(std::weak_ptr<TransportHost> host,
                                                         std::chrono::milliseconds idle_timeout = std::chrono::minutes(5),
                                                         ConnectionLimits limits = {},
                                                         PageWriteLimits page_writes = {});
    ~LoopbackServer();

    std::uint16_t port() const;
    // Stops accepting and closes every open connection. Idempotent; thread-safe.
    void stop();
    // stop(), then ends the transport's thread once the closing has run and joins it (from a
    // handler: the destructor joins it). Idempotent.
    void finish();

    struct Impl;

private:
    LoopbackServer(std::unique_ptr<IoThread> thread, std::shared_ptr<Impl> impl);
    std::unique_ptr<IoThread> thread_;
    std::shared_ptr<Impl> impl_;
};

} // namespace merivane::framework::transport
