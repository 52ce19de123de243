#include "framework/transport/loopback_server.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <list>
#include <mutex>
#include <optional>
#include <vector>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <spdlog/spdlog.h>

#include "framework/transport/io_thread.hpp"
#include "framework/transport/ipc_message.hpp"

namespace merivane::framework::transport {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

constexpr std::string_view ipc_path = "/ipc";
constexpr std::size_t max_request_body = 1 << 20;
constexpr std::size_t max_ws_message = 64u << 20;
constexpr std::size_t max_queued_messages = 10000; // a page that stops reading is disconnected
constexpr auto http_idle_timeout = std::chrono::seconds(60);
constexpr auto ws_handshake_timeout = std::chrono::seconds(30);
constexpr std::size_t first_read_size = 4096;
constexpr const char* referrer_policy = "no-referrer"; // page addresses carry the window token

using Request = http::request<http::string_body>;

std::string_view target_of(const Request& request) {
    auto target = request.target();
    return {target.data(), target.size()};
}

std::optional<std::string> decode_component(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%') {
            if (i + 2 >= text.size())
                return std::nullopt;
            unsigned value = 0;
            for (int k = 1; k <= 2; ++k) {
                char h = text[i + k];
                value <<= 4;
                if (h >= '0' && h <= '9')
                    value |= h - '0';
                else if (h >= 'a' && h <= 'f')
                    value |= h - 'a' + 10;
                else if (h >= 'A' && h <= 'F')
                    value |= h - 'A' + 10;
                else
                    return std::nullopt;
            }
            out += static_cast<char>(value);
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

// The value of one query parameter of a request target.
std::optional<std::string> query_param(std::string_view target, std::string_view name) {
    auto q = target.find('?');
    if (q == std::string_view::npos)
        return std::nullopt;
    std::string_view query = target.substr(q + 1);
    query = query.substr(0, query.find('#'));
    while (!query.empty()) {
        auto amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        auto eq = pair.find('=');
        if (pair.substr(0, eq) == name)
            return eq == std::string_view::npos ? std::optional<std::string>("") : decode_component(pair.substr(eq + 1));
        if (amp == std::string_view::npos)
            break;
        query.remove_prefix(amp + 1);
    }
    return std::nullopt;
}

std::string_view target_path(std::string_view target) { return target.substr(0, target.find_first_of("?#")); }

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

} // namespace

// Everything below runs on the transport's one thread, except stop() and the page sinks, which
// post to it. Sessions not yet upgraded are only ever released there (or after the thread ended).
struct LoopbackServer::Impl : std::enable_shared_from_this<LoopbackServer::Impl> {
    using UnupgradedList = std::list<Unupgraded*>;

    Impl(net::io_context& io, std::weak_ptr<TransportHost> host, std::chrono::milliseconds idle_timeout,
         ConnectionLimits limits)
        : io(io), acceptor(io), accept_timer(io), host(std::move(host)), idle_timeout(idle_timeout), limits(limits) {}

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
    std::uint16_t port = 0;
    std::atomic<bool> stopped{false};
    std::mutex mutex;
    std::vector<std::weak_ptr<Connection>> connections;
    UnupgradedList unupgraded; // least recently active first
    bool accept_failing = false; // in an episode of failed accepts, already reported
    bool crowded = false;        // at the bound on unupgraded connections, already reported
};

namespace {

using ServerImpl = LoopbackServer::Impl;

class WsSession : public Connection, public std::enable_shared_from_this<WsSession> {
public:
    // A plain socket: the HTTP stream's per-operation timer machinery would cost every message,
    // and the WebSocket has timeouts of its own.
    WsSession(tcp::socket&& socket, std::shared_ptr<ServerImpl> server, std::string token, Request request)
        : ws_(std::move(socket)), idle_timer_(ws_.get_executor()), server_(std::move(server)), token_(std::move(token)),
          request_(std::move(request)) {}

    ~WsSession() override {
        if (page_) {
            if (auto host = server_->host.lock())
                host->detach_page(*page_);
        }
    }

    void run() {
        // The stream's own idle timer is re-armed on every read, a timer system call per message;
        // watch_idle() keeps the same keep-alive with one coarse timer per period.
        websocket::stream_base::timeout timeouts{};
        timeouts.handshake_timeout = ws_handshake_timeout;
        timeouts.idle_timeout = websocket::stream_base::none();
        timeouts.keep_alive_pings = false;
        ws_.set_option(timeouts);
        ws_.control_callback([this](websocket::frame_type, beast::string_view) { active_ = true; });
        ws_.read_message_max(max_ws_message);
        ws_.async_accept(request_, beast::bind_front_handler(&WsSession::on_accept, shared_from_this()));
    }

    void close() override {
        net::post(ws_.get_executor(), [self = shared_from_this()] { self->shut(websocket::close_code::going_away); });
    }

private:
    void on_accept(beast::error_code ec) {
        if (ec)
            return;
        auto host = server_->host.lock();
        if (!host)
            return;
        std::weak_ptr<WsSession> weak = weak_from_this();
        auto sink = [weak](const std::string& message) {
            if (auto self = weak.lock())
                net::dispatch(self->ws_.get_executor(), [self, message] { self->send(message); });
        };
        auto on_close = [weak] {
            if (auto self = weak.lock())
                net::post(self->ws_.get_executor(), [self] { self->shut(websocket::close_code::going_away); });
        };
        auto binding = host->attach_page_by_token(token_, std::move(sink), std::move(on_close));
        if (!binding) {
            shut(websocket::close_code::policy_error); // the window closed between check and upgrade
            return;
        }
        page_ = binding->id;
        label_ = std::move(binding->label);
        watch_idle();
        read();
    }

    void read() { ws_.async_read(buffer_, beast::bind_front_handler(&WsSession::on_read, shared_from_this())); }

    void on_read(beast::error_code ec, std::size_t) {
        if (ec)
            return; // closed; the destructor detaches the page
        active_ = true;
        if (!ws_.got_text()) {
            buffer_.consume(buffer_.size());
            send(ipc_error_text(std::nullopt, "malformed IPC message: binary messages are not supported"));
            read();
            return;
        }
        std::string text = beast::buffers_to_string(buffer_.data());
        buffer_.consume(buffer_.size());
        handle(std::move(text));
        read();
    }

    void handle(std::string text) {
        auto request = parse_ipc_request(std::move(text));
        if (!request) {
            send(ipc_error_text(request.error().id, request.error().message));
            return;
        }
        auto host = server_->host.lock();
        if (!host) {
            send(ipc_error_text(request->id, "the application is shutting down"));
            return;
        }
        std::weak_ptr<WsSession> weak = weak_from_this();
        const std::uint64_t id = request->id;
        // A command dispatched in place replies inline; one answered elsewhere is posted here.
        host->invoke(label_, std::move(request->cmd), InvokePayload(std::move(request->args)),
                     [weak, id](InvokeReply reply) {
                         auto self = weak.lock();
                         if (!self)
                             return; // the page went away; nobody waits for this reply
                         net::dispatch(self->ws_.get_executor(),
                                       [self, text = ipc_reply_text(id, reply)]() mutable { self->send(std::move(text)); });
                     });
    }

    void send(std::string message) {
        if (closing_)
            return;
        if (queue_.size() >= max_queued_messages) {
            spdlog::warn("[ipc] page of window {} is not reading; disconnecting it", label_);
            shut(websocket::close_code::try_again_later);
            return;
        }
        queue_.push_back(std::move(message));
        if (queue_.size() == 1)
            write();
    }

    void write() {
        ws_.text(true);
        ws_.async_write(net::buffer(queue_.front()), beast::bind_front_handler(&WsSession::on_write, shared_from_this()));
    }

    void on_write(beast::error_code ec, std::size_t) {
        queue_.pop_front();
        if (ec) {
            queue_.clear();
            closing_ = true;
            return;
        }
        if (closing_) {
            queue_.clear();
            close_now();
            return;
        }
        if (!queue_.empty())
            write();
    }

    // The close frame is a write: it waits for the write in flight, whose buffer stays queued.
    void shut(websocket::close_code code) {
        if (closing_)
            return;
        closing_ = true;
        close_code_ = code;
        if (queue_.empty())
            close_now();
    }

    // Each period: a page heard from is fine; a silent one is pinged; one still silent a period
    // after the ping is disconnected.
    void watch_idle() {
        idle_timer_.expires_after(server_->idle_timeout / 2);
        idle_timer_.async_wait([weak = weak_from_this()](beast::error_code ec) {
            auto self = weak.lock();
            if (self && !ec)
                self->on_idle_period();
        });
    }

    void on_idle_period() {
        if (closing_ || !ws_.is_open())
            return;
        if (active_) {
            active_ = false;
            pinged_ = false;
        } else if (!pinged_) {
            pinged_ = true;
            ping_in_flight_ = true;
            ws_.async_ping({}, [self = shared_from_this()](beast::error_code) {
                self->ping_in_flight_ = false;
                if (self->closing_ && self->queue_.empty())
                    self->close_now();
            });
        } else {
            beast::error_code ignored;
            ws_.next_layer().close(ignored);
            return;
        }
        watch_idle();
    }

    void close_now() {
        if (ping_in_flight_)
            return; // one control frame at a time: the ping's completion closes
        idle_timer_.cancel();
        if (ws_.is_open())
            ws_.async_close(close_code_, [self = shared_from_this()](beast::error_code) {});
    }

    websocket::stream<tcp::socket> ws_;
    net::steady_timer idle_timer_;
    bool active_ = false;
    bool pinged_ = false;
    bool ping_in_flight_ = false;
    std::shared_ptr<ServerImpl> server_;
    std::string token_;
    Request request_;
    beast::flat_buffer buffer_;
    std::deque<std::string> queue_;
    std::optional<PageId> page_;
    std::string label_;
    bool closing_ = false;
    websocket::close_code close_code_ = websocket::close_code::normal;
};

class HttpSession : public Connection, public Unupgraded, public std::enable_shared_from_this<HttpSession> {
public:
    HttpSession(tcp::socket&& socket, std::shared_ptr<ServerImpl> server)
        : stream_(std::move(socket)), executor_(stream_.get_executor()), server_(std::move(server)) {}

    ~HttpSession() override { leave(); }

    // On the transport thread.
    void run() {
        slot_ = server_->enlist(this);
        read();
    }

    void close() override {
        net::post(executor_, [self = shared_from_this()] {
            if (self->upgraded_)
                return; // the WebSocket session owns the stream now
            self->drop();
        });
    }

    bool answering() const override { return answering_; }

    void drop() override {
        leave();
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
        stream_.close();
    }

private:
    void leave() {
        if (slot_)
            server_->forget(*slot_);
        slot_.reset();
    }

    void heard_from() {
        if (slot_)
            server_->touch(*slot_);
    }

    // The next request: its first byte within the idle timeout, the rest of its head within the
    // head deadline, then its body.
    void read() {
        answering_ = false;
        heard_from();
        parser_.emplace();
        parser_->body_limit(max_request_body);
        if (buffer_.size() > 0) {
            read_head(); // pipelined: it has begun
            return;
        }
        stream_.expires_after(http_idle_timeout);
        stream_.async_read_some(buffer_.prepare(first_read_size),
                                beast::bind_front_handler(&HttpSession::on_first_bytes, shared_from_this()));
    }

    void on_first_bytes(beast::error_code ec, std::size_t size) {
        buffer_.commit(size);
        if (ec == net::error::eof)
            return end_of_stream();
        if (ec)
            return;
        heard_from();
        read_head();
    }

    void read_head() {
        stream_.expires_after(server_->limits.head_timeout);
        http::async_read_header(stream_, buffer_, *parser_,
                                beast::bind_front_handler(&HttpSession::on_head, shared_from_this()));
    }

    void on_head(beast::error_code ec, std::size_t size) {
        if (ec)
            return on_read(ec, size);
        stream_.expires_after(http_idle_timeout); // the body, then the answer
        if (parser_->is_done())
            return on_read(ec, size);
        http::async_read(stream_, buffer_, *parser_, beast::bind_front_handler(&HttpSession::on_read, shared_from_this()));
    }

    void end_of_stream() {
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    }

    void on_read(beast::error_code ec, std::size_t) {
        if (ec == http::error::end_of_stream)
            return end_of_stream();
        if (ec)
            return;
        answering_ = true;
        heard_from();
        Request request = parser_->release();
        if (request.count(http::field::origin) > 1)
            return refuse(request, 403, "more than one Origin header");
        if (websocket::is_upgrade(request)) {
            upgrade(std::move(request));
            return;
        }
        respond(request, answer(request));
    }

    HttpAnswer answer(const Request& request) {
        if (request.method() != http::verb::get && request.method() != http::verb::head)
            return {405, "text/plain; charset=utf-8", "method not allowed", {}};
        if (target_path(target_of(request)) == ipc_path)
            return {400, "text/plain; charset=utf-8", "the IPC endpoint takes WebSocket connections only", {}};
        auto host = server_->host.lock();
        if (!host)
            return {503, "text/plain; charset=utf-8", "the application is shutting down", {}};
        return host->serve_page(target_of(request));
    }

    void refuse(const Request& request, unsigned status, std::string text) {
        HttpAnswer out{status, "text/plain; charset=utf-8", std::move(text), {}};
        respond(request, std::move(out), /*close=*/true);
    }

    void upgrade(Request request) {
        std::string_view target = target_of(request);
        if (target_path(target) != ipc_path)
            return refuse(request, 404, "not found");
        auto origin = request.find(http::field::origin);
        if (origin != request.end() && origin->value() != "http://127.0.0.1:" + std::to_string(server_->port))
            return refuse(request, 403, "cross-origin IPC connections are refused");
        auto token = query_param(target, "token");
        auto host = server_->host.lock();
        if (!host)
            return refuse(request, 503, "the application is shutting down");
        if (!token || token->empty() || !host->label_for_token(*token))
            return refuse(request, 401, "missing or invalid window token");
        upgraded_ = true;
        leave();
        auto session = std::make_shared<WsSession>(stream_.release_socket(), server_, std::move(*token), std::move(request));
        server_->track(session);
        session->run();
    }

    void respond(const Request& request, HttpAnswer out, bool close = false) {
        auto response = std::make_shared<http::response<http::string_body>>(
            static_cast<http::status>(out.status), request.version());
        response->set(http::field::server, "merivane");
        response->set(http::field::content_type, out.content_type);
        response->set(http::field::cache_control, "no-store");
        response->set("X-Content-Type-Options", "nosniff");
        response->set("Referrer-Policy", referrer_policy);
        if (!out.csp.empty())
            response->set("Content-Security-Policy", out.csp);
        const bool keep_alive = !close && request.keep_alive();
        response->keep_alive(keep_alive);
        if (request.method() == http::verb::head) {
            response->content_length(out.body.size());
        } else {
            response->body() = std::move(out.body);
            response->prepare_payload();
        }
        http::async_write(stream_, *response,
                          [self = shared_from_this(), response, keep_alive](beast::error_code ec, std::size_t) {
                              if (ec)
                                  return;
                              if (!keep_alive) {
                                  beast::error_code ignored;
                                  self->stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
                                  return;
                              }
                              self->read();
                          });
    }

    beast::tcp_stream stream_;
    net::any_io_executor executor_;
    std::shared_ptr<ServerImpl> server_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    std::optional<ServerImpl::UnupgradedList::iterator> slot_; // in the server's list until upgraded
    bool answering_ = false;
    bool upgraded_ = false;
};

} // namespace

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
    spdlog::warn("[ipc] accepting connections failed: {}; trying again every {} ms until it succeeds", why,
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
        spdlog::warn("[ipc] {} connections have not become a page's; closing the least recently active for each new one",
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
            spdlog::warn("[ipc] accepted connection unusable: {}", ec.message());
            continue;
        }
        socket.set_option(tcp::no_delay(true), ec); // small request/reply messages: no Nagle delay
        make_room();
        auto session = std::make_shared<HttpSession>(std::move(socket), shared_from_this());
        track(session);
        session->run();
    }
}

Result<std::unique_ptr<LoopbackServer>> LoopbackServer::start(std::weak_ptr<TransportHost> host,
                                                              std::chrono::milliseconds idle_timeout,
                                                              ConnectionLimits limits) {
    auto thread = std::make_unique<IoThread>("ipc-transport");
    auto impl = std::make_shared<Impl>(thread->context(), std::move(host), idle_timeout, limits);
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

} // namespace merivane::framework::transport
