#include "framework/transport/loopback_server_impl.hpp"

#include <array>
#include <deque>
#include <functional>
#include <optional>
#include <utility>

#include <boost/asio/async_result.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "framework/transport/ipc_message.hpp"
#include "support/json/text_buffers.hpp"
#include "support/log.hpp"

namespace merivane::framework::transport::loopback {

namespace websocket = beast::websocket;

namespace {

constexpr std::size_t max_ws_message = 64u << 20;
// A page that stops reading is cut off once more than this waits for it behind the message being
// written (the first message waiting may be of any size).
constexpr std::size_t max_queued_messages = 10000;
constexpr std::size_t max_queued_bytes = 64u << 20;
constexpr auto ws_handshake_timeout = std::chrono::seconds(30);

using ServerImpl = LoopbackServer::Impl;

// The page's socket under the WebSocket stream. The session writes its messages' frames itself,
// each in one system call when the socket has room: the library's writes go out in 64 KiB pieces,
// a system call and a wake-up of the page each, which made a large reply cost twice its copying.
// The library's own writes (handshake, pong, ping, close) and the session's frames take turns, one
// whole write at a time, so frames never interleave. Transport thread only.
class FrameSocket {
public:
    using executor_type = tcp::socket::executor_type;

    explicit FrameSocket(tcp::socket&& socket) : socket_(std::move(socket)) {}
    FrameSocket(const FrameSocket&) = delete;
    FrameSocket& operator=(const FrameSocket&) = delete;

    executor_type get_executor() noexcept { return socket_.get_executor(); }
    tcp::socket& socket() noexcept { return socket_; }

    template <class MutableBuffers, class Handler>
    auto async_read_some(const MutableBuffers& buffers, Handler&& handler) {
        return socket_.async_read_some(buffers, std::forward<Handler>(handler));
    }

    // The library's writes: each is written whole before the next write of either kind starts.
    template <class ConstBuffers, class Handler>
    auto async_write_some(const ConstBuffers& buffers, Handler&& handler) {
        return net::async_initiate<Handler, void(beast::error_code, std::size_t)>(
            [this](auto done, const ConstBuffers& b) {
                when_idle([this, b, done = std::move(done)]() mutable {
                    busy_ = true;
                    net::async_write(socket_, b,
                                     [f = Finish<decltype(done)>{std::move(done), Turn(this)}](beast::error_code ec,
                                                                                               std::size_t n) mutable {
                                         f.turn.take()->finished();
                                         f.done(ec, n);
                                     });
                });
            },
            handler, buffers);
    }

    // Runs `start` once no write is in flight; a start that writes calls write_whole.
    void when_idle(std::move_only_function<void()> start) {
        waiting_.push_back(std::move(start));
        run_waiting();
    }

    // Writes all of `parts` (they stay valid until `done`); only from a start given to when_idle.
    template <std::size_t N>
    void write_whole(const std::array<net::const_buffer, N>& parts,
                     std::move_only_function<void(beast::error_code, std::size_t)> done) {
        busy_ = true;
        write_rest(parts, 0, std::move(done));
    }

    friend void beast_close_socket(FrameSocket& s) {
        beast::error_code ignored;
        s.socket_.close(ignored);
    }
    friend void teardown(beast::role_type role, FrameSocket& s, beast::error_code& ec) {
        beast::websocket::teardown(role, s.socket_, ec);
    }
    template <class Handler>
    friend void async_teardown(beast::role_type role, FrameSocket& s, Handler&& handler) {
        beast::websocket::async_teardown(role, s.socket_, std::forward<Handler>(handler));
    }

private:
    // One sendmsg with everything not yet written; a socket short of room takes the rest later.
    template <std::size_t N>
    void write_rest(const std::array<net::const_buffer, N>& parts, std::size_t sent,
                    std::move_only_function<void(beast::error_code, std::size_t)> done) {
        std::array<net::const_buffer, N> rest{}; // written parts left out, empty ones at the end
        std::size_t count = 0, skip = sent;
        for (const auto& part : parts) {
            if (skip >= part.size()) {
                skip -= part.size();
                continue;
            }
            rest[count++] = part + skip;
            skip = 0;
        }
        using Done = std::move_only_function<void(beast::error_code, std::size_t)>;
        socket_.async_write_some(rest, [f = Finish<Done>{std::move(done), Turn(this)}, parts, sent](beast::error_code ec,
                                                                                                 std::size_t n) mutable {
            FrameSocket* self = f.turn.take();
            sent += n;
            if (!ec && sent < net::buffer_size(parts)) {
                self->write_rest(parts, sent, std::move(f.done));
                return;
            }
            self->finished();
            f.done(ec, sent);
        });
    }

    // Held by the write in flight. Dropped without running (the transport's loop is gone), it drops
    // the starts waiting behind it, whose handlers would otherwise keep their session alive.
    class Turn {
    public:
        explicit Turn(FrameSocket* socket) : socket_(socket) {}
        Turn(Turn&& other) noexcept : socket_(std::exchange(other.socket_, nullptr)) {}
        Turn& operator=(Turn&&) = delete;
        ~Turn() {
            if (!socket_) return;
            auto dropped = std::move(socket_->waiting_);
            socket_->waiting_.clear();
        }
        FrameSocket* take() { return std::exchange(socket_, nullptr); }

    private:
        FrameSocket* socket_;
    };

    // A write's completion. `turn` goes first, while `done`, which holds the session, keeps this
    // socket alive.
    template <class Done>
    struct Finish {
        Done done;
        Turn turn;
    };

    void finished() {
        busy_ = false;
        run_waiting();
    }

    void run_waiting() {
        while (!busy_ && !running_ && !waiting_.empty()) {
            auto start = std::move(waiting_.front());
            waiting_.pop_front();
            running_ = true; // a start that writes nothing may queue more; the loop runs them
            start();
            running_ = false;
        }
    }

    tcp::socket socket_;
    bool busy_ = false;
    bool running_ = false;
    std::deque<std::move_only_function<void()>> waiting_;
};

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
        std::optional<std::uint64_t> refused_id;
        auto request = parse_ipc_request(std::move(text), refused_id);
        if (!request) {
            send(ipc_error_text(refused_id, request.error().render()));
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
                         Outgoing out;
                         if (reply && reply->bytes) {
                             out.data = ipc_binary_reply(id, *reply->bytes);
                             out.binary = true;
                         } else {
                             // The value's text is sent where it lies, between the frame's head and tail.
                             out.head = ipc_reply_head(id, reply.has_value());
                             out.data = reply ? std::move(reply->text) : rejection_payload(reply.error());
                         }
                         net::dispatch(self->ws_.get_executor(), [self, out = std::move(out)]() mutable {
                             self->send_outgoing(std::move(out));
                         });
                     });
    }

    struct Outgoing {
        std::string data; // the whole message, or a reply's value after `head`
        bool binary = false;
        std::string head; // empty: `data` is the whole message
        std::array<unsigned char, 10> frame{}; // the frame's header, written with the message
        std::size_t size() const { return head.size() + data.size(); }
    };

    void send(std::string message) { send_outgoing(Outgoing{std::move(message), false, {}}); }

    void send_outgoing(Outgoing message) {
        if (closing_)
            return;
        if (!queue_.empty()) {
            const std::size_t size = message.size();
            if (queue_.size() > max_queued_messages || (waiting_bytes_ > 0 && waiting_bytes_ + size > max_queued_bytes)) {
                log::warn("[ipc] page of window {} is not reading; disconnecting it", label_);
                cut_off();
                return;
            }
            waiting_bytes_ += size;
        }
        queue_.push_back(std::move(message));
        if (queue_.size() == 1)
            write();
    }

    // The message as one unmasked final frame (no extension is negotiated), head, value and tail
    // in one gathered write; after a close frame went out it fails as the stream's write would.
    void write() {
        ws_.next_layer().when_idle([self = shared_from_this()] {
            if (!self->ws_.is_open()) {
                self->on_write(websocket::error::closed, 0);
                return;
            }
            Outgoing& front = self->queue_.front();
            const std::string_view tail = front.head.empty() ? std::string_view{} : ipc_reply_tail;
            const std::size_t header = frame_header(front.frame, front.binary, front.head.size() + front.data.size() + tail.size());
            const std::array<net::const_buffer, 4> parts{net::buffer(front.frame.data(), header), net::buffer(front.head),
                                                         net::buffer(front.data), net::buffer(tail.data(), tail.size())};
            self->ws_.next_layer().write_whole(parts, beast::bind_front_handler(&WsSession::on_write, self));
        });
    }

    static std::size_t frame_header(std::array<unsigned char, 10>& out, bool binary, std::uint64_t size) {
        out[0] = binary ? 0x82 : 0x81; // final frame, binary or text
        if (size < 126) {
            out[1] = static_cast<unsigned char>(size);
            return 2;
        }
        const std::size_t width = size <= 0xffff ? 2 : 8;
        out[1] = width == 2 ? 126 : 127;
        for (std::size_t i = 0; i < width; ++i)
            out[2 + i] = static_cast<unsigned char>(size >> (8 * (width - 1 - i)));
        return 2 + width;
    }

    void on_write(beast::error_code ec, std::size_t) {
        wire::give_back_text_buffer(std::move(queue_.front().data)); // kept for the next large reply
        queue_.pop_front();
        if (!queue_.empty())
            waiting_bytes_ -= queue_.front().size();
        if (ec || closing_) {
            queue_.clear();
            waiting_bytes_ = 0;
        }
        if (ec) {
            closing_ = true;
            return;
        }
        if (closing_) {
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

    // Ends the connection at once, dropping what was not sent: for a page that does not read,
    // which neither a close frame nor the rest of a reply would reach.
    void cut_off() {
        closing_ = true;
        idle_timer_.cancel();
        auto& socket = ws_.next_layer().socket();
        beast::error_code ignored;
        socket.set_option(net::socket_base::linger(true, 0), ignored);
        socket.close(ignored);
    }

    void on_idle_period() {
        if (!ws_.is_open())
            return;
        if (closing_) {
            // The close frame waits behind a write the page does not take: after a whole period
            // it is cut off.
            if (queue_.empty())
                return;
            if (std::exchange(close_waited_, true)) {
                cut_off();
                return;
            }
            watch_idle();
            return;
        }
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
            cut_off();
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

    // Without permessage-deflate (no option enables it): the compression code is not instantiated.
    websocket::stream<FrameSocket, false> ws_;
    net::steady_timer idle_timer_;
    bool active_ = false;
    bool pinged_ = false;
    bool ping_in_flight_ = false;
    std::shared_ptr<ServerImpl> server_;
    std::string token_;
    Request request_;
    beast::flat_buffer buffer_;
    std::deque<Outgoing> queue_;
    std::size_t waiting_bytes_ = 0; // of the messages behind the one being written
    bool close_waited_ = false;     // the close frame waited a whole idle period
    std::optional<PageId> page_;
    std::string label_;
    bool closing_ = false;
    websocket::close_code close_code_ = websocket::close_code::normal;
};

} // namespace

void start_ws_session(tcp::socket&& socket, std::shared_ptr<LoopbackServer::Impl> server, std::string token,
                      Request request) {
    auto session = std::make_shared<WsSession>(std::move(socket), server, std::move(token), std::move(request));
    server->track(session);
    session->run();
}

} // namespace merivane::framework::transport::loopback
