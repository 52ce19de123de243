#include "framework/transport/loopback_server_impl.hpp"

#include <array>
#include <deque>
#include <optional>

#include <boost/asio/dispatch.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <spdlog/spdlog.h>

#include "framework/transport/ipc_message.hpp"
#include "support/json/text_buffers.hpp"

namespace merivane::framework::transport::loopback {

namespace websocket = beast::websocket;

namespace {

constexpr std::size_t max_ws_message = 64u << 20;
constexpr std::size_t max_queued_messages = 10000; // a page that stops reading is disconnected
constexpr auto ws_handshake_timeout = std::chrono::seconds(30);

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
        // A message goes out as one frame in one gathered write, not in write-buffer-sized chunks.
        ws_.auto_fragment(false);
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
                         Outgoing out;
                         if (reply && reply->bytes) {
                             out.data = ipc_binary_reply(id, *reply->bytes);
                             out.binary = true;
                         } else {
                             // The value's text is sent where it lies, between the frame's head and tail.
                             out.head = ipc_reply_head(id, reply.has_value());
                             out.data = reply ? std::move(reply->text) : std::move(reply.error().text);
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
    };

    void send(std::string message) { send_outgoing(Outgoing{std::move(message), false, {}}); }

    void send_outgoing(Outgoing message) {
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
        const Outgoing& front = queue_.front();
        ws_.text(!front.binary);
        auto done = beast::bind_front_handler(&WsSession::on_write, shared_from_this());
        if (front.head.empty()) {
            ws_.async_write(net::buffer(front.data), std::move(done));
            return;
        }
        const std::array<net::const_buffer, 3> parts{net::buffer(front.head), net::buffer(front.data),
                                                     net::buffer(ipc_reply_tail.data(), ipc_reply_tail.size())};
        ws_.async_write(parts, std::move(done));
    }

    void on_write(beast::error_code ec, std::size_t) {
        wire::give_back_text_buffer(std::move(queue_.front().data)); // kept for the next large reply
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
    std::deque<Outgoing> queue_;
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
