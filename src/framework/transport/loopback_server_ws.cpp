#include "framework/transport/loopback_server_impl.hpp"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <utility>

#include <boost/asio/async_result.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "framework/transport/ipc_message.hpp"
#include "support/heap.hpp"
#include "support/json/text_buffers.hpp"
#include "support/log.hpp"

namespace merivane::framework::transport::loopback {

namespace websocket = beast::websocket;

namespace {

constexpr std::size_t max_ws_message = 64u << 20;
// One write takes the messages waiting from the front while they fit these (the first whatever
// its size); the library's own writes may go between two writes.
constexpr std::size_t max_batch_buffers = IOV_MAX;
constexpr std::size_t max_batch_bytes = 1u << 20;
constexpr auto ws_handshake_timeout = std::chrono::seconds(30);

using ServerImpl = LoopbackServer::Impl;

// Bytes that the far end of a TCP connection within this machine has received and not read yet, as
// the system's socket table lists them; none when the table does not answer.
std::optional<std::uint64_t> peer_unread(const tcp::socket& socket) {
    beast::error_code ec;
    const tcp::endpoint here = socket.local_endpoint(ec);
    if (ec)
        return std::nullopt;
    const tcp::endpoint there = socket.remote_endpoint(ec);
    if (ec || here.address().is_v4() != there.address().is_v4())
        return std::nullopt;
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } ask{};
    ask.header.nlmsg_len = sizeof ask;
    ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    ask.header.nlmsg_flags = NLM_F_REQUEST;
    ask.request.sdiag_family = there.address().is_v4() ? AF_INET : AF_INET6;
    ask.request.sdiag_protocol = IPPROTO_TCP;
    ask.request.idiag_states = ~0u;
    // The far end's socket: its own address is `there`, its peer's `here`.
    auto& id = ask.request.id;
    id.idiag_sport = htons(there.port());
    id.idiag_dport = htons(here.port());
    const auto put = [](const net::ip::address& address, __be32 (&into)[4]) {
        if (address.is_v4())
            std::memcpy(into, address.to_v4().to_bytes().data(), 4);
        else
            std::memcpy(into, address.to_v6().to_bytes().data(), 16);
    };
    put(there.address(), id.idiag_src);
    put(here.address(), id.idiag_dst);
    id.idiag_cookie[0] = id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

    const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0)
        return std::nullopt;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    std::optional<std::uint64_t> unread;
    alignas(nlmsghdr) std::array<char, 4096> answer;
    // The system answers within the request: the answer is there when sendto returns.
    if (::sendto(fd, &ask, sizeof ask, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) ==
        static_cast<ssize_t>(sizeof ask)) {
        const ssize_t got = ::recv(fd, answer.data(), answer.size(), MSG_DONTWAIT);
        const auto* header = reinterpret_cast<const nlmsghdr*>(answer.data());
        if (got >= static_cast<ssize_t>(NLMSG_LENGTH(sizeof(inet_diag_msg))) && header->nlmsg_type == SOCK_DIAG_BY_FAMILY) {
            const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
            if (found->id.idiag_sport == id.idiag_sport && found->id.idiag_dport == id.idiag_dport)
                unread = found->idiag_rqueue;
        }
    }
    ::close(fd);
    return unread;
}

// The page's socket under the WebSocket stream. The session writes its messages' frames itself,
// many in one system call when the socket has room: the library's writes go out in 64 KiB pieces,
// a system call and a wake-up of the page each, which made a large reply cost twice its copying.
// The library's own writes (handshake, pong, ping, close) and the session's frames take turns, one
// whole write at a time, so frames never interleave. Transport thread only.
class FrameSocket {
public:
    using executor_type = tcp::socket::executor_type;
    using Done = std::move_only_function<void(beast::error_code, std::size_t)>;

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
                                         FrameSocket* self = f.turn.take();
                                         self->written_ += n;
                                         self->finished();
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

    // Writes all of `parts` (they stay valid until `done`), in as few system calls as the socket allows;
    // only from a start given to when_idle. `done` runs from the loop, never within this call.
    void write_whole(std::span<const net::const_buffer> parts, Done done) {
        busy_ = true;
        write_rest(parts, {}, std::move(done));
    }

    // What the page has taken of the bytes written to it: what the socket took less what still
    // waits in the system's send queue and in the page's receive queue. A page reading little at a
    // time frees too little of its receive window for the system to tell this end, whose queue then
    // stays as it was: its own queue tells. `all`: nothing waits.
    struct Taken {
        std::uint64_t bytes = 0;
        bool all = false;
    };
    Taken taken() {
        int queued = 0; // bytes in the system's send queue: written, not yet received by the page
        const bool known = ::ioctl(socket_.native_handle(), SIOCOUTQ, &queued) == 0 && queued >= 0;
        const std::uint64_t waiting = (known ? static_cast<std::uint64_t>(queued) : 0) + peer_unread(socket_).value_or(0);
        return {written_ - waiting, known && waiting == 0};
    }

    // How long the page has taken nothing of what was written to it, as far as this and earlier
    // looks tell: zero once it took a byte or took it all.
    std::chrono::steady_clock::duration unread_for() {
        const Taken now_taken = taken();
        const auto now = std::chrono::steady_clock::now();
        if (now_taken.all) {
            unread_since_.reset();
            return {};
        }
        if (!unread_since_ || unread_since_->taken != now_taken.bytes) {
            unread_since_ = Unread{now, now_taken.bytes};
            return {};
        }
        return now - unread_since_->at;
    }
    // The next look starts a new clock.
    void forget_unread() { unread_since_.reset(); }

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
    struct Position {
        std::size_t part = 0;
        std::size_t offset = 0; // into parts[part]
    };

    // sendmsg calls of up to IOV_MAX buffers while the socket takes them; a socket short of room
    // takes the rest once it has some.
    void write_rest(std::span<const net::const_buffer> parts, Position at, Done done) {
        beast::error_code ec;
        while (at.part < parts.size()) {
            std::array<iovec, IOV_MAX> pieces;
            std::size_t count = 0;
            for (std::size_t i = at.part; i < parts.size() && count < pieces.size(); ++i) {
                const std::size_t skip = i == at.part ? at.offset : 0;
                if (parts[i].size() > skip)
                    pieces[count++] = {const_cast<char*>(static_cast<const char*>(parts[i].data())) + skip,
                                       parts[i].size() - skip};
            }
            if (count == 0)
                break; // only empty parts left
            msghdr message{};
            message.msg_iov = pieces.data();
            message.msg_iovlen = count;
            const ssize_t sent = ::sendmsg(socket_.native_handle(), &message, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent < 0 && errno == EINTR)
                continue;
            if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                socket_.async_wait(tcp::socket::wait_write,
                                   [f = Finish<Done>{std::move(done), Turn(this)}, parts, at](beast::error_code ec) mutable {
                                       FrameSocket* self = f.turn.take();
                                       if (!ec) {
                                           self->write_rest(parts, at, std::move(f.done));
                                           return;
                                       }
                                       self->finished();
                                       f.done(ec, 0);
                                   });
                return;
            }
            if (sent < 0) {
                ec.assign(errno, boost::system::system_category());
                break;
            }
            written_ += static_cast<std::size_t>(sent);
            advance(parts, at, static_cast<std::size_t>(sent));
        }
        std::size_t size = 0;
        for (const auto& part : parts)
            size += part.size();
        net::post(socket_.get_executor(), [f = Finish<Done>{std::move(done), Turn(this)}, ec, size]() mutable {
            FrameSocket* self = f.turn.take();
            self->finished();
            f.done(ec, ec ? 0 : size);
        });
    }

    static void advance(std::span<const net::const_buffer> parts, Position& at, std::size_t sent) {
        while (at.part < parts.size()) {
            const std::size_t left = parts[at.part].size() - at.offset;
            if (sent < left) {
                at.offset += sent;
                return;
            }
            sent -= left;
            ++at.part;
            at.offset = 0;
        }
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

    // What the page had taken (written_ less the send queue) when it was first seen taking nothing.
    struct Unread {
        std::chrono::steady_clock::time_point at;
        std::uint64_t taken = 0;
    };

    tcp::socket socket_;
    std::uint64_t written_ = 0; // bytes the socket took, of either kind
    std::optional<Unread> unread_since_;
    bool busy_ = false;
    bool running_ = false;
    std::deque<std::move_only_function<void()>> waiting_;
};

class WsSession : public Connection, public std::enable_shared_from_this<WsSession> {
public:
    // A plain socket: the HTTP stream's per-operation timer machinery would cost every message,
    // and the WebSocket has timeouts of its own.
    WsSession(tcp::socket&& socket, std::shared_ptr<ServerImpl> server, std::string token, Request request)
        : ws_(std::move(socket)), idle_timer_(ws_.get_executor()), stall_timer_(ws_.get_executor()),
          server_(std::move(server)), token_(std::move(token)), request_(std::move(request)) {}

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
        queued_bytes_ += message.size();
        queue_.push_back(std::move(message));
        if (queue_.size() == 1) {
            write();
        } else if (waiting_behind() > server_->page_writes.max_held_bytes) {
            log::warn("[ipc] more than {} MiB wait for the page of window {}; disconnecting it",
                      server_->page_writes.max_held_bytes >> 20, label_);
            cut_off();
        } else if (!stall_watched_ && over_bound()) {
            watch_stall();
        }
    }

    // What waits behind the oldest message not yet written, when more than one message does: a
    // single one may be of any size.
    std::size_t waiting_behind() const { return queue_.size() > 2 ? queued_bytes_ - queue_.front().size() : 0; }
    bool over_bound() const { return waiting_behind() > server_->page_writes.max_waiting_bytes; }

    // The messages waiting, from the front, each as one unmasked final frame (no extension is
    // negotiated) with a reply's head, value and tail as parts of their own, in one gathered write;
    // after a close frame went out it fails as the stream's write would.
    void write() {
        ws_.next_layer().when_idle([self = shared_from_this()] {
            if (!self->ws_.is_open()) {
                self->on_write(websocket::error::closed, 0);
                return;
            }
            self->fill_batch();
            self->ws_.next_layer().write_whole(self->batch_, beast::bind_front_handler(&WsSession::on_write, self));
        });
    }

    void fill_batch() {
        std::size_t bytes = 0;
        for (Outgoing& message : queue_) {
            const std::string_view tail = message.head.empty() ? std::string_view{} : ipc_reply_tail;
            const std::size_t parts = message.head.empty() ? 2 : 4;
            if (batched_ > 0 && (batch_.size() + parts > max_batch_buffers || bytes >= max_batch_bytes))
                break;
            const std::size_t size = message.size() + tail.size();
            const std::size_t header = frame_header(message.frame, message.binary, size);
            batch_.push_back(net::buffer(message.frame.data(), header));
            if (!message.head.empty())
                batch_.push_back(net::buffer(message.head));
            batch_.push_back(net::buffer(message.data));
            if (!tail.empty())
                batch_.push_back(net::buffer(tail.data(), tail.size()));
            bytes += header + size;
            ++batched_;
        }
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
        for (; batched_ > 0; --batched_) {
            queued_bytes_ -= queue_.front().size();
            wire::give_back_text_buffer(std::move(queue_.front().data)); // kept for the next large reply
            queue_.pop_front();
        }
        batch_.clear();
        if (ec || closing_) {
            queue_.clear();
            queued_bytes_ = 0;
            if (std::exchange(cut_, false))
                release_memory();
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

    // Over the bound, a page that has taken nothing for a whole stall period, while bytes waited
    // for it in the sockets, is not reading; one that takes bytes is watched on. What the socket
    // was not given is the transport's to write, not the page's to read.
    void watch_stall() {
        const auto stall = std::chrono::steady_clock::duration(server_->page_writes.stall_timeout);
        const auto unread = ws_.next_layer().unread_for();
        if (unread >= stall) {
            log::warn("[ipc] page of window {} is not reading; disconnecting it", label_);
            cut_off();
            return;
        }
        stall_watched_ = true;
        stall_timer_.expires_after(stall - unread);
        stall_timer_.async_wait([weak = weak_from_this()](beast::error_code ec) {
            auto self = weak.lock();
            if (self && !ec)
                self->on_stall_period();
        });
    }

    void on_stall_period() {
        stall_watched_ = false;
        if (!closing_ && over_bound())
            watch_stall();
        else
            ws_.next_layer().forget_unread();
    }

    // Ends the connection at once, dropping what was not sent: for a page that does not read,
    // which neither a close frame nor the rest of a reply would reach.
    void cut_off() {
        closing_ = true;
        cut_ = true;
        idle_timer_.cancel();
        stall_timer_.cancel();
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
        // A page taking bytes is there, though a ping may wait behind what it has yet to take.
        const std::uint64_t taken = ws_.next_layer().taken().bytes;
        const bool took = std::exchange(idle_taken_, taken) != taken;
        if (active_ || took) {
            active_ = false;
            pinged_ = false;
        } else if (!pinged_) {
            pinged_ = true;
            if (!ping_in_flight_) { // one sent earlier may still wait for its turn
                ping_in_flight_ = true;
                ws_.async_ping({}, [self = shared_from_this()](beast::error_code) {
                    self->ping_in_flight_ = false;
                    if (self->closing_ && self->queue_.empty())
                        self->close_now();
                });
            }
        } else {
            cut_off();
            return;
        }
        watch_idle();
    }

    // What waited for a page cut off is freed: the allocator's free pages go back to the system now,
    // rather than once the threads that held them allocate again, which they may never do.
    void release_memory() {
        if (!heap::release_free_memory() && !std::exchange(server_->release_refused, true))
            log::warn("[ipc] the allocator refused to hand its free memory back");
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
    net::steady_timer stall_timer_;
    bool active_ = false;
    bool pinged_ = false;
    bool ping_in_flight_ = false;
    std::uint64_t idle_taken_ = 0; // what the page had taken at the last idle check
    std::shared_ptr<ServerImpl> server_;
    std::string token_;
    Request request_;
    beast::flat_buffer buffer_;
    std::deque<Outgoing> queue_;         // not yet written whole; the first `batched_` being written
    std::size_t queued_bytes_ = 0;       // of the messages in queue_
    std::vector<net::const_buffer> batch_; // the write under way: parts of the first `batched_` messages
    std::size_t batched_ = 0;
    bool stall_watched_ = false; // over the bound, the stall timer is set
    bool close_waited_ = false;     // the close frame waited a whole idle period
    std::optional<PageId> page_;
    std::string label_;
    bool closing_ = false;
    bool cut_ = false; // cut off: what waited is dropped by the write under way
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
