#include "framework/transport/loopback_server.hpp"

#include <future>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "framework/transport/io_thread.hpp"
#include "framework/transport/loopback_server_impl.hpp"
#include "support/log.hpp"

namespace merivane::framework::transport {

using loopback::start_http_session;

Result<> LoopbackServer::Impl::listen() {
    // Opened close-on-exec, so no child process inherits the listener.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return fail("failed to start the loopback transport on 127.0.0.1: " + std::string(std::strerror(errno)));
    beast::error_code ec;
    acceptor.assign(tcp::v4(), fd, ec);
    if (ec) {
        ::close(fd);
        return fail("failed to start the loopback transport on 127.0.0.1: " + ec.message());
    }
    const tcp::endpoint endpoint(net::ip::make_address_v4("127.0.0.1"), 0);
    acceptor.native_non_blocking(true, ec);
    if (!ec)
        acceptor.bind(endpoint, ec);
    if (!ec)
        acceptor.listen(net::socket_base::max_listen_connections, ec);
    if (ec)
        return fail("failed to start the loopback transport on 127.0.0.1: " + ec.message());
    port = acceptor.local_endpoint().port();
    return {};
}

void LoopbackServer::Impl::accept() {
    acceptor.async_wait(tcp::acceptor::wait_read, [self = shared_from_this()](beast::error_code ec) {
        if (self->stopped.load() || ec == net::error::operation_aborted)
            return;
        if (ec) {
            self->accept_failed(ec.message());
            return self->rest_accepting();
        }
        if (self->accept_ready())
            self->accept();
        else
            self->rest_accepting();
    });
}

// Waiting again at once would wake at once: the connection is still pending.
void LoopbackServer::Impl::rest_accepting() {
    accept_timer.expires_after(limits.accept_backoff);
    accept_timer.async_wait([self = shared_from_this()](beast::error_code ec) {
        if (!ec && !self->stopped.load())
            self->accept();
    });
}

void LoopbackServer::Impl::accept_failed(std::string_view why) {
    if (accept_failing)
        return;
    accept_failing = true;
    log::warn("[ipc] accepting connections failed: {}; trying again every {} ms until it succeeds", why,
                 limits.accept_backoff.count());
}

// Closes the least recently active unupgraded connection, one waiting for a request if any, while
// the bound is reached.
void LoopbackServer::Impl::make_room() {
    if (unupgraded.size() < limits.max_unupgraded) {
        if (unupgraded.size() <= limits.max_unupgraded / 2)
            crowded = false;
        return;
    }
    if (!crowded) {
        crowded = true;
        log::warn("[ipc] {} connections have not become a page's; closing the least recently active for each new one",
                     unupgraded.size());
    }
    while (!unupgraded.empty() && unupgraded.size() >= limits.max_unupgraded) {
        auto victim = std::find_if(unupgraded.begin(), unupgraded.end(), [](const Unupgraded* c) { return !c->answering(); });
        if (victim == unupgraded.end())
            victim = unupgraded.begin();
        (*victim)->drop();
    }
}

// Takes every pending connection; false when accepting failed and should rest. accept4 makes each
// socket close-on-exec as it is created, so a child process started meanwhile by another thread
// cannot inherit it.
bool LoopbackServer::Impl::accept_ready() {
    for (;;) {
        const int fd = ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            const int error = errno;
            if (error == EINTR || error == ECONNABORTED || error == EPROTO)
                continue;
            if (error == EAGAIN || error == EWOULDBLOCK) {
                accept_failing = false;
                return true;
            }
            accept_failed(std::strerror(error)); // EMFILE, ENFILE, ENOBUFS, ENOMEM: no spinning on them
            return false;
        }
        tcp::socket socket(io);
        beast::error_code ec;
        socket.assign(tcp::v4(), fd, ec);
        if (ec) {
            ::close(fd);
            log::warn("[ipc] accepted connection unusable: {}", ec.message());
            continue;
        }
        socket.set_option(tcp::no_delay(true), ec); // small request/reply messages: no Nagle delay
        make_room();
        start_http_session(std::move(socket), shared_from_this());
    }
}

Result<std::unique_ptr<LoopbackServer>> LoopbackServer::start(std::weak_ptr<TransportHost> host,
                                                              std::chrono::milliseconds idle_timeout,
                                                              ConnectionLimits limits, PageWriteLimits page_writes) {
    auto thread = std::make_unique<IoThread>("ipc-transport");
    auto impl = std::make_shared<Impl>(thread->context(), std::move(host), idle_timeout, limits, page_writes);
    TRY(impl->listen());
    net::post(impl->io, [impl] { impl->accept(); });
    return std::unique_ptr<LoopbackServer>(new LoopbackServer(std::move(thread), std::move(impl)));
}

LoopbackServer::LoopbackServer(std::unique_ptr<IoThread> thread, std::shared_ptr<Impl> impl)
    : thread_(std::move(thread)), impl_(std::move(impl)) {}

LoopbackServer::~LoopbackServer() {
    stop();
    // The acceptor and the sessions belong to the context: release them before it goes. Handlers
    // still queued hold the last references and are destroyed with the context.
    impl_.reset();
    thread_->stop();
    thread_.reset();
}

std::uint16_t LoopbackServer::port() const { return impl_->port; }

void LoopbackServer::stop() {
    if (impl_)
        impl_->stop();
}

void LoopbackServer::finish() {
    stop();
    if (!thread_->on_thread()) {
        // The closing posted by stop() runs first: the thread ends after it.
        auto closed = std::make_shared<std::promise<void>>();
        auto done = closed->get_future();
        net::post(impl_->io, [closed] { closed->set_value(); });
        (void)done.wait_for(std::chrono::seconds(1));
    }
    thread_->stop();
}

} // namespace merivane::framework::transport
