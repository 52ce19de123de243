#pragma once

// The parts of the loopback server that its files share: the listener (loopback_server.cpp), the
// HTTP sessions (loopback_server_http.cpp) and the pages' WebSockets (loopback_server_ws.cpp), each
// a translation unit of its own since Boost.Beast makes them heavy to compile.

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "framework/transport/loopback_server.hpp"

namespace merivane::framework::transport {

namespace loopback {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

using Request = http::request<http::string_body>;

class Connection {
public:
    virtual ~Connection() = default;
    virtual void close() = 0;
};

// A connection that has not become a page's WebSocket, as the bound on them sees it. Transport
// thread only.
class Unupgraded {
public:
    virtual ~Unupgraded() = default;
    // A request of it is being answered.
    virtual bool answering() const = 0;
    // Closes it now, giving its descriptor back; it leaves the server's list.
    virtual void drop() = 0;
};

} // namespace loopback

namespace beast = loopback::beast;
namespace net = loopback::net;
using tcp = loopback::tcp;

// Everything below runs on the transport's one thread, except stop() and the page sinks, which
// post to it. Sessions not yet upgraded are only ever released there (or after the thread ended).
struct LoopbackServer::Impl : std::enable_shared_from_this<LoopbackServer::Impl> {
    using Connection = loopback::Connection;
    using Unupgraded = loopback::Unupgraded;
    using UnupgradedList = std::list<Unupgraded*>;

    Impl(net::io_context& io, std::weak_ptr<TransportHost> host, std::chrono::milliseconds idle_timeout,
         ConnectionLimits limits, PageWriteLimits page_writes)
        : io(io), acceptor(io), accept_timer(io), host(std::move(host)), idle_timeout(idle_timeout), limits(limits),
          page_writes(page_writes) {}

    Result<> listen();
    void accept();
    bool accept_ready();
    void rest_accepting();
    void accept_failed(std::string_view why);
    void make_room();
    void track(const std::shared_ptr<Connection>& connection) {
        std::lock_guard lock(mutex);
        std::erase_if(connections, [](const auto& weak) { return weak.expired(); });
        connections.push_back(connection);
    }
    UnupgradedList::iterator enlist(Unupgraded* connection) {
        return unupgraded.insert(unupgraded.end(), connection);
    }
    void touch(UnupgradedList::iterator at) { unupgraded.splice(unupgraded.end(), unupgraded, at); }
    void forget(UnupgradedList::iterator at) { unupgraded.erase(at); }
    void stop() {
        if (stopped.exchange(true))
            return;
        net::post(io, [self = shared_from_this()] {
            beast::error_code ignored;
            self->acceptor.close(ignored);
            self->accept_timer.cancel();
            std::vector<std::weak_ptr<Connection>> open;
            {
                std::lock_guard lock(self->mutex);
                open.swap(self->connections);
            }
            for (auto& weak : open) {
                if (auto connection = weak.lock())
                    connection->close();
            }
        });
    }

    net::io_context& io;
    tcp::acceptor acceptor;
    net::steady_timer accept_timer;
    std::weak_ptr<TransportHost> host;
    const std::chrono::milliseconds idle_timeout;
    const ConnectionLimits limits;
    const PageWriteLimits page_writes;
    std::uint16_t port = 0;
    std::atomic<bool> stopped{false};
    std::mutex mutex;
    std::vector<std::weak_ptr<Connection>> connections;
    UnupgradedList unupgraded; // least recently active first
    bool accept_failing = false; // in an episode of failed accepts, already reported
    bool crowded = false;        // at the bound on unupgraded connections, already reported
    bool release_refused = false; // the allocator kept its free memory after a cut, already reported
};

namespace loopback {

// Serves an accepted connection: HTTP requests until it closes or a page upgrades it.
void start_http_session(tcp::socket&& socket, std::shared_ptr<LoopbackServer::Impl> server);
// The page's WebSocket of an upgrade request whose token and origin passed.
void start_ws_session(tcp::socket&& socket, std::shared_ptr<LoopbackServer::Impl> server, std::string token,
                      Request request);

} // namespace loopback

} // namespace merivane::framework::transport
