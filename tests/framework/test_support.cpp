/*
 * Supplies what the framework's tests share: a ready context, an application running its event
 * loop on a thread of its own, a blocking call, and clients for a server on the loopback address.
 * The Beast clients run their own io_context inside each operation, so they make progress only
 * while one of their methods runs. The raw clients sit directly on a socket and wait with poll,
 * which gives a test control over the receive buffer, the size of each read and the exact frames.
 * RawPage adds WebSocket framing on top of RawConnection and keeps bytes not yet parsed between
 * calls.
 */
#include "framework/test_support.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "framework/acl.hpp"
#include "support/threads/wake_word.hpp"

namespace merivane::framework::testing {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

WindowConfig window_config(std::string label, bool create) {
    WindowConfig config;
    config.label = std::move(label);
    config.create = create;
    // Built from `config.label`, because `label` has already been moved from.
    config.title = config.label + " title";
    return config;
}

GeneratedContext make_context(Grants grants, std::vector<WindowConfig> windows) {
    GeneratedContext context;
    context.config.product_name = "Merivane";
    context.config.identifier = "com.merivane.test";
    context.config.app.windows = std::move(windows);
    context.config.app.security.csp = {
        {"default-src", "'self'"},
        {"script-src", "'self' 'wasm-unsafe-eval'"},
        {"style-src", "'self' 'unsafe-inline'"},
    };
    // A digest added to style-src would make browsers ignore its 'unsafe-inline', so this
    // directive is left as configured.
    context.config.app.security.dangerous_disable_asset_csp_modification = {"style-src"};
    context.assets = std::make_unique<MemoryAssetTable>(
        std::map<std::string, std::string>{{"index.html", std::string(index_html)}, {"app.js", "console.log(1)"}},
        std::vector<std::string>{"'sha256-asset'"});
    context.authority = [grants = std::move(grants)]() mutable {
        AuthorityInput input;
        for (auto& [key, labels] : grants) {
            // One entry of `grants` becomes one CommandGrant that carries all of the entry's label
            // patterns.
            CommandGrant grant;
            for (auto& label : labels)
                grant.windows.push_back(MUST(LabelPattern::compile(label)));
            input.access_list.allowed[key].push_back(std::move(grant));
        }
        return input;
    };
    return context;
}

std::unique_ptr<RunningApp> RunningApp::start(Builder builder, GeneratedContext context) {
    std::unique_ptr<RunningApp> running(new RunningApp());
    // The callbacks below keep this raw pointer. It stays valid when the unique_ptr is moved to
    // the caller, and the destructor joins the thread before the members go.
    RunningApp* self = running.get();
    builder.window_line_sink([self](std::string_view line) {
        std::lock_guard lock(self->mutex_);
        self->lines_.emplace_back(line);
    });
    auto app = builder.build(std::move(context));
    if (!app) {
        ADD_FAILURE() << "build failed: " << app.error().render();
        return nullptr;
    }
    running->handle_ = app->handle();
    running->app_.emplace(std::move(*app));
    // Started after `app_` and `handle_` are set, since the new thread uses `app_` at once.
    running->main_ = std::thread([self] {
        int code = self->app_->run([self](AppHandle&, RunEvent& event) {
            std::string name;
            if (std::holds_alternative<run_event::Ready>(event)) {
                name = "ready";
                self->ready_ = true;
            } else if (auto* requested = std::get_if<run_event::ExitRequested>(&event)) {
                // Gives "exit-requested:3" for a request with code 3 and "exit-requested:none" for
                // one without a code.
                name = "exit-requested:" + (requested->code() ? std::to_string(*requested->code()) : "none");
                if (self->prevent_exit_)
                    requested->prevent();
            } else if (auto* exit = std::get_if<run_event::Exit>(&event)) {
                name = "exit:" + std::to_string(exit->code);
            } else if (auto* window = std::get_if<run_event::WindowEvent>(&event)) {
                // Indexed by the number of the event's kind, so the names must stay in the order
                // of that enum; the first kind for the window "main" gives "window-created:main".
                static constexpr const char* kinds[] = {"created", "destroyed", "focused", "unfocused"};
                name = std::string("window-") + kinds[static_cast<int>(window->kind)] + ":" + window->label;
            }
            std::lock_guard lock(self->mutex_);
            self->events_.push_back(name);
        });
        // Stored before `finished_`, so that `wait_exit`, once it sees the flag, reads the final
        // code.
        self->code_ = code;
        self->finished_ = true;
    });
    // An application that ends before it is ready also ends this wait. On a time-out the failure
    // is recorded and the object is still returned.
    if (!wait_until([self] { return self->ready_.load() || self->finished_.load(); })) {
        ADD_FAILURE() << "the application did not become ready";
    }
    return running;
}

std::optional<int> RunningApp::wait_exit(std::chrono::milliseconds timeout) {
    if (!wait_until([this] { return finished_.load(); }, timeout))
        return std::nullopt;
    return code_.load();
}

RunningApp::~RunningApp() {
    if (!finished_) {
        handle_->stop_event_loop(0);
        // A join on a loop that never ends would hang the whole test program, so after ten seconds
        // it is aborted with a message instead.
        if (!wait_until([this] { return finished_.load(); }, 10000ms)) {
            std::fputs("watchdog: the application's event loop did not end\n", stderr);
            std::abort();
        }
    }
    main_.join();
}

std::vector<std::string> RunningApp::lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

std::vector<std::string> RunningApp::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

std::optional<InvokeReply> invoke_and_wait(const AppHandle& app, std::string label, std::string command,
                                           InvokePayload payload, std::chrono::milliseconds timeout) {
    // The reply's slot, shared with the callback, which may outlive a wait that timed out. The
    // caller sleeps on a word, so that the reply wakes it with one system call.
    struct Slot {
        std::mutex mutex;
        WakeWord answered;
        bool waiting = false;
        std::optional<InvokeReply> reply;
    };
    auto slot = std::make_shared<Slot>();
    app.invoke(std::move(label), std::move(command), std::move(payload), [slot](InvokeReply reply) {
        // A reply that comes before the caller sleeps finds `waiting` false and wakes nobody; the
        // caller's predicate then sees the reply. The wake itself comes after the lock is dropped,
        // so the woken caller does not run straight into a held mutex.
        bool wake = false;
        {
            std::lock_guard lock(slot->mutex);
            slot->reply = std::move(reply);
            wake = std::exchange(slot->waiting, false);
        }
        if (wake) slot->answered.bump_and_wake();
    });
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock lock(slot->mutex);
    if (!slot->answered.sleep_until(lock, slot->waiting, deadline, [&] { return slot->reply.has_value(); }))
        return std::nullopt;
    return std::move(slot->reply);
}

// Bytes become a binary JSON value, text is parsed, and a rejection is parsed into the error side.
// Text that is not JSON records a test failure and yields a discarded value, so the test goes on.
JsonReply as_json(const InvokeReply& reply) {
    auto parse = [](const std::string& text) {
        Json value = Json::parse(text, nullptr, /*allow_exceptions=*/false);
        EXPECT_FALSE(value.is_discarded()) << "reply text is not JSON: " << text;
        return value;
    };
    if (reply && reply->bytes)
        return Json::binary(*reply->bytes);
    if (reply)
        return parse(reply->text);
    return std::unexpected(parse(rejection_payload(reply.error())));
}

namespace {

// Runs the io_context until `done` or the timeout; on time-out cancels the socket.
bool run_with_timeout(net::io_context& io, tcp::socket& socket, const bool& done, std::chrono::milliseconds timeout) {
    // An io_context that ran out of work stays stopped, and without the restart a second operation
    // on it would return at once with nothing done.
    io.restart();
    io.run_for(timeout);
    if (done)
        return true;
    beast::error_code ignored;
    // The handlers refer to locals of the waiting caller. Cancelling and running once more lets
    // them finish with an error while those locals still exist.
    socket.cancel(ignored);
    io.restart();
    io.run_for(1000ms);
    return false;
}

Result<tcp::endpoint> loopback(std::uint16_t port) { return tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), port); }

// Starts one operation of `ws`, handing `start` its handler, and runs it to its end or the time-out;
// `what` names it in the errors.
template <class Ws, class Start>
Result<> finish_ws_op(net::io_context& io, Ws& ws, std::string_view what, std::chrono::milliseconds timeout, Start start) {
    bool done = false;
    beast::error_code ec;
    // The trailing pack lets one handler serve reads and writes, which also report a byte count,
    // and pings, which do not.
    start([&](beast::error_code e, auto...) {
        ec = e;
        done = true;
    });
    if (!run_with_timeout(io, beast::get_lowest_layer(ws), done, timeout))
        return fail(std::string(what) + " timed out");
    if (ec)
        return fail(std::string(what) + ": " + ec.message());
    return {};
}

} // namespace

Result<HttpResult> http_get(std::uint16_t port, const std::string& target, std::string method) {
    net::io_context io;
    // A plain socket: the time-out is the io_context's run, so no stream timer is needed.
    tcp::socket stream(io);
    beast::error_code ec;
    stream.connect(MUST(loopback(port)), ec);
    if (ec)
        return fail("connect: " + ec.message());
    http::request<http::empty_body> request(http::string_to_verb(method), target, 11);
    request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
    request.keep_alive(false);
    http::response_parser<http::string_body> parser;
    parser.skip(method == "HEAD"); // a HEAD answer has a length but no body
    beast::flat_buffer buffer;
    bool done = false;
    beast::error_code op_ec;
    // The read starts inside the write's handler, so one run with one limit of five seconds covers
    // the whole exchange. A failed write sets `done` itself, as no read follows it.
    http::async_write(stream, request, [&](beast::error_code e, std::size_t) {
        if (e) {
            op_ec = e;
            done = true;
            return;
        }
        http::async_read(stream, buffer, parser, [&](beast::error_code e2, std::size_t) {
            op_ec = e2;
            done = true;
        });
    });
    if (!run_with_timeout(io, stream, done, 5000ms))
        return fail("http request timed out");
    if (op_ec)
        return fail("http: " + op_ec.message());
    auto& response = parser.get();
    HttpResult out;
    out.status = response.result_int();
    // A field name that occurs more than once keeps its last value.
    for (auto& field : response)
        out.headers[std::string(field.name_string())] = std::string(field.value());
    out.body = response.body();
    return out;
}

struct WsClient::Impl {
    // Declared before the stream that is built on it, and so destroyed after it.
    net::io_context io;
    // Over a plain socket (the time-outs are the io_context's runs) and without permessage-deflate,
    // which this client never offers: neither the stream timers nor the compression are instantiated.
    websocket::stream<tcp::socket, false> ws{io};
    beast::flat_buffer buffer;
    int pongs = 0;
};

WsClient::WsClient() : impl_(std::make_unique<Impl>()) {}

WsClient::~WsClient() = default;

Result<std::unique_ptr<WsClient>> WsClient::connect(std::uint16_t port, const std::string& target,
                                                   std::optional<std::string> origin) {
    std::unique_ptr<WsClient> client(new WsClient());
    Impl& impl = *client->impl_;
    auto& lowest = beast::get_lowest_layer(impl.ws);
    beast::error_code ec;
    lowest.connect(MUST(loopback(port)), ec);
    if (ec)
        return fail("connect: " + ec.message());
    if (origin) {
        impl.ws.set_option(websocket::stream_base::decorator(
            [origin = *origin](websocket::request_type& request) { request.set(http::field::origin, origin); }));
    }
    // Beast calls this while a read is in progress, so a pong is counted only once the test reads.
    // Impl lives on the heap, which keeps the captured reference valid when the client is handed
    // to the caller.
    impl.ws.control_callback([&impl](websocket::frame_type kind, beast::string_view) {
        if (kind == websocket::frame_type::pong)
            ++impl.pongs;
    });
    // Kept outside the handler so that a refused upgrade can be reported with its HTTP status.
    websocket::response_type response;
    bool done = false;
    impl.ws.async_handshake(response, "127.0.0.1:" + std::to_string(port), target, [&](beast::error_code e) {
        ec = e;
        done = true;
    });
    if (!run_with_timeout(impl.io, lowest, done, 5000ms))
        return fail("handshake timed out");
    if (ec)
        return fail("handshake refused: status " + std::to_string(response.result_int()) + ": " + ec.message());
    return client;
}

Result<> WsClient::send(const std::string& text, bool binary) {
    // The setting stays on the stream from one message to the next, so it is set anew for each
    // send.
    impl_->ws.binary(binary);
    return finish_ws_op(impl_->io, impl_->ws, "write", 5000ms, [&](auto done) { impl_->ws.async_write(net::buffer(text), done); });
}

Result<std::string> WsClient::read(std::chrono::milliseconds timeout) {
    auto& buffer = impl_->buffer;
    TRY(finish_ws_op(impl_->io, impl_->ws, "read", timeout, [&](auto done) { impl_->ws.async_read(buffer, done); }));
    std::string text = beast::buffers_to_string(buffer.data());
    // `async_read` appends to the buffer; without this the next message would begin with the text
    // of this one.
    buffer.consume(buffer.size());
    return text;
}

// Returns when the ping has been written, not when it is answered; a later read picks up the pong.
Result<> WsClient::ping() {
    return finish_ws_op(impl_->io, impl_->ws, "ping", 5000ms, [&](auto done) { impl_->ws.async_ping({}, done); });
}

int WsClient::pongs() const { return impl_->pongs; }

// Adds what an unfinished read left in the message buffer to what the kernel holds for the socket.
std::size_t WsClient::unread_bytes() {
    beast::error_code ignored;
    return impl_->buffer.size() + beast::get_lowest_layer(impl_->ws).available(ignored);
}

Result<Json> WsClient::read_json(std::chrono::milliseconds timeout) {
    std::string text = TRY(read(timeout));
    return parse_json(text);
}

// Messages that do not match are dropped. The time-out covers the whole search: each read gets
// only what is left of it.
Result<Json> WsClient::read_until(const std::function<bool(const Json&)>& match, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left <= 0ms)
            return fail("no matching message before the time-out");
        Json message = TRY(read_json(left));
        if (match(message))
            return message;
    }
}

namespace {

// Waits for `events` on `fd` until `deadline`; false on time-out.
bool wait_for(int fd, short events, std::chrono::steady_clock::time_point deadline) {
    // Polls again with the time that remains after a signal interrupts the wait. With exactly 0 ms
    // left it still polls once, so bytes already there are found even with a zero time-out. A
    // hang-up or socket error also counts as ready, and the caller's recv then reports it.
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left < 0ms)
            return false;
        pollfd watched{fd, events, 0};
        const int ready = ::poll(&watched, 1, static_cast<int>(left.count()));
        if (ready > 0)
            return true;
        if (ready < 0 && errno != EINTR)
            return false;
    }
}

} // namespace

Result<RawConnection> RawConnection::open(std::uint16_t port, int receive_buffer) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return fail(std::string("socket: ") + std::strerror(errno));
    // Owns the descriptor from here on, so each failing return below closes it.
    RawConnection connection(fd);
    // Set before connect, because the TCP window is negotiated then. Zero or less keeps the
    // system's default size.
    if (receive_buffer > 0 && ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer) != 0)
        return fail(std::string("SO_RCVBUF: ") + std::strerror(errno));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return fail(std::string("connect: ") + std::strerror(errno));
    return connection;
}

// Closes the descriptor held so far and leaves -1 in `other`, so that each descriptor has one
// owner and is closed once.
RawConnection& RawConnection::operator=(RawConnection&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

RawConnection::~RawConnection() { close(); }

void RawConnection::close() {
    if (fd_ >= 0)
        ::close(fd_);
    // Makes a second close do nothing; the kernel may by then have given the same number to
    // another file.
    fd_ = -1;
}

void RawConnection::reset() {
    if (fd_ < 0)
        return;
    // Lingering for zero seconds makes close send a reset instead of an orderly end, and drops
    // data not yet sent.
    const linger abortive{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    close();
}

// Appends the first bytes that arrive, at most `most`, and does not wait to fill that size. `most`
// must be above zero, since a recv of no bytes returns 0, which is read here as the end of the
// connection.
Result<> RawConnection::receive_some(std::string& into, std::chrono::milliseconds timeout, std::size_t most) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (!wait_for(fd_, POLLIN, deadline))
            return fail("nothing received before the time-out");
        const std::size_t before = into.size();
        // Lets recv write straight into the string, which is then cut to what came: 10 bytes with
        // `most` 4096 grow to 4106, and 100 received leave 110. A failed recv counts as 0 and
        // restores the old size.
        into.resize(before + most);
        const auto size = ::recv(fd_, into.data() + before, most, 0);
        into.resize(before + static_cast<std::size_t>(std::max<ssize_t>(size, 0)));
        if (size == 0)
            return fail("the server ended the connection");
        if (size < 0 && errno != EINTR && errno != EAGAIN)
            return fail(std::string("recv: ") + std::strerror(errno));
        if (size > 0)
            return {};
    }
}

std::size_t RawConnection::unread_bytes() const {
    int count = 0;
    return ::ioctl(fd_, FIONREAD, &count) == 0 ? static_cast<std::size_t>(count) : 0;
}

std::uint16_t RawConnection::local_port() const {
    sockaddr_in address{};
    socklen_t size = sizeof address;
    return ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) == 0 ? ntohs(address.sin_port) : 0;
}

// Looks up the server's side of a connection in the kernel's table of IPv4 sockets. On loopback
// both ends have a row; the server's is the one with its own port as the local one. Ports are in
// hexadecimal there, so 8080 is matched as ":1F90". Gives nothing when no row fits.
std::optional<ServerEnd> server_end(std::uint16_t server_port, std::uint16_t page_port) {
    char local[8], remote[8];
    std::snprintf(local, sizeof local, ":%04X", server_port);
    std::snprintf(remote, sizeof remote, ":%04X", page_port);
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line); // the heading
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, here, there, state, queues;
        // The queues field is "sent:received" in hexadecimal; the part after the colon is what the
        // server has not read, so "00000000:0000001A" gives 26.
        fields >> slot >> here >> there >> state >> queues;
        if (here.ends_with(local) && there.ends_with(remote))
            return ServerEnd{state, std::stoul(queues.substr(queues.find(':') + 1), nullptr, 16)};
    }
    return std::nullopt;
}

Result<RawPage> RawPage::connect(std::uint16_t port, const std::string& target, int receive_buffer) {
    RawConnection connection = TRY(RawConnection::open(port, receive_buffer));
    TRY(connection.send("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                        "\r\nConnection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
                        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n"));
    // The answer's head, kept apart from the frames that may follow it at once.
    std::string received;
    // Each receive has its own five seconds, so the limit applies to each piece of the head, not
    // to the whole.
    while (received.find("\r\n\r\n") == std::string::npos)
        TRY(connection.receive_some(received, 5000ms));
    if (!received.starts_with("HTTP/1.1 101 "))
        return fail("upgrade refused: " + received.substr(0, received.find("\r\n")));
    RawPage page(std::move(connection));
    // Skips the blank line that ends the head. Frames that arrived together with it stay in the
    // buffer, where `taken_frame` finds them.
    page.received_ = received.substr(received.find("\r\n\r\n") + 4);
    return page;
}

// Writes a single final frame. The opcode is not checked and the mask can be left out, so a test
// can also send what the protocol forbids a client.
Result<> RawPage::send_frame(std::uint8_t opcode, std::string_view payload, bool masked) {
    std::string frame(1, static_cast<char>(0x80 | opcode));
    const unsigned char mask_bit = masked ? 0x80 : 0;
    if (payload.size() < 126) {
        frame += static_cast<char>(mask_bit | payload.size());
    } else {
        // Lengths from 126 to 65535 take two more bytes and larger ones eight, highest byte first.
        // An unmasked payload of 300 bytes has the length bytes 126, 0x01, 0x2C.
        const std::size_t width = payload.size() <= 0xffff ? 2 : 8;
        frame += static_cast<char>(mask_bit | (width == 2 ? 126 : 127));
        for (std::size_t i = width; i-- > 0;)
            frame += static_cast<char>((payload.size() >> (8 * i)) & 0xff);
    }
    const unsigned char key[4] = {0x37, 0xfa, 0x21, 0x3d};
    if (masked)
        frame.append(reinterpret_cast<const char*>(key), 4);
    // Byte i is combined with byte i % 4 of the key, so the mask starts over every four bytes; the
    // fixed key gives the same frame on each run.
    for (std::size_t i = 0; i < payload.size(); ++i)
        frame += static_cast<char>(masked ? payload[i] ^ static_cast<char>(key[i % 4]) : payload[i]);
    return connection_.send(frame);
}

Result<RawPage::Frame> RawPage::read_frame(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Looks in the buffer first, so a frame that came with an earlier read is returned without
        // touching the socket.
        if (auto frame = TRY(taken_frame()))
            return std::move(*frame);
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        TRY(connection_.receive_some(received_, std::max(left, 0ms)));
    }
}

// Takes in the bytes of one receive without parsing them and returns how many came; a later
// `read_frame` or `drain` parses them.
Result<std::size_t> RawPage::take(std::size_t most, std::chrono::milliseconds timeout) {
    const std::size_t before = received_.size();
    TRY(connection_.receive_some(received_, timeout, most));
    return received_.size() - before;
}

// Waits for the first read even if whole frames are already buffered, then empties the socket
// without waiting. A frame that has arrived only in part stays in the buffer for the next call, so
// the result can be empty.
Result<std::vector<RawPage::Frame>> RawPage::drain(std::chrono::milliseconds timeout) {
    constexpr std::size_t read_size = 1u << 20;
    TRY(take(read_size, timeout));
    while (connection_.unread_bytes() > 0)
        TRY(take(read_size, timeout)); // bytes are there: no wait
    std::vector<Frame> frames;
    while (auto frame = TRY(taken_frame()))
        frames.push_back(std::move(*frame));
    return frames;
}

// `next` numbers the frames over all batches, and the time-out applies to each drain. Frames
// beyond `count` in the last batch are checked too, so `is` may be asked about an index of `count`
// or more.
Result<> RawPage::drain_texts(int count, const std::function<bool(int, std::string_view)>& is,
                              std::chrono::milliseconds timeout) {
    for (int next = 0; next < count;) {
        auto frames = drain(timeout);
        if (!frames) return fail(fmt::format("after {} frames: {}", next, frames.error().render()));
        for (const auto& frame : *frames) {
            if (frame.opcode != text || !is(next, frame.payload))
                return fail(fmt::format("frame {} (opcode {}): {}", next, frame.opcode, frame.payload.substr(0, 200)));
            ++next;
        }
    }
    return {};
}

// Gives nothing while the next frame is incomplete and then leaves `parsed_` alone, so the next
// call starts again at the same frame. An error means the server sent something this reader does
// not accept.
Result<std::optional<RawPage::Frame>> RawPage::taken_frame() {
    // Parsed bytes leave the buffer once they are most of it, so that many small frames cost no more
    // than one large one.
    if (parsed_ > received_.size() / 2) {
        received_.erase(0, parsed_);
        parsed_ = 0;
    }
    // Taken after the erase above, which would leave an earlier view pointing at moved bytes.
    const std::string_view rest = std::string_view(received_).substr(parsed_);
    if (rest.size() < 2)
        return std::nullopt;
    // Read as unsigned, since a plain char of 0x80 or more could turn negative and spoil the
    // shifts below.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(rest[i]); };
    Frame frame;
    frame.opcode = byte(0) & 0x0f;
    // These bits belong to extensions, and `connect` offers none.
    if ((byte(0) & 0x70) != 0)
        return fail("a frame with reserved bits set");
    if (!(frame.opcode <= 0x2 || (frame.opcode >= 0x8 && frame.opcode <= 0xa)))
        return fail("a frame with the reserved opcode " + std::to_string(frame.opcode));
    if ((byte(1) & 0x80) != 0)
        return fail("a masked frame from the server");
    if ((byte(0) & 0x80) == 0)
        return fail("a fragment: the server sends each message as one frame");
    std::uint64_t size = byte(1) & 0x7f;
    std::size_t header = 2;
    if (size >= 126) {
        header += size == 126 ? 2 : 8;
        if (rest.size() < header)
            return std::nullopt;
        std::uint64_t wide = 0;
        for (std::size_t i = 2; i < header; ++i)
            wide = (wide << 8) | byte(i);
        // The two-byte form must hold at least 126 and the eight-byte form at least 65536; a
        // length of 100 in the two-byte form is refused.
        if (wide < (size == 126 ? 126u : 0x10000u))
            return fail("a length not in its shortest form");
        size = wide;
    }
    // Checked before the payload has arrived, so a bad length is reported at once instead of after
    // a wait for its bytes.
    if (frame.opcode >= 0x8 && size > 125)
        return fail("a control frame longer than 125 bytes");
    if (rest.size() < header + size)
        return std::nullopt;
    frame.payload = rest.substr(header, size);
    parsed_ += header + size;
    return frame;
}

// Goes on until all bytes are handed over, as one send may take only part. The socket blocks, so
// this waits without a limit when the server does not read.
Result<> RawConnection::send(std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error; a SIGPIPE would end the
        // test program.
        const auto sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR)
                continue;
            return fail(std::string("send: ") + std::strerror(errno));
        }
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return {};
}

// Returns one answer, head and body, and drops bytes received beyond it. Without a Content-Length
// spelled exactly so, the answer ends with its head.
Result<std::string> RawConnection::read_answer(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string received;
    for (;;) {
        const auto head_end = received.find("\r\n\r\n");
        if (head_end != std::string::npos) {
            std::size_t length = 0;
            const auto field = received.find("\r\nContent-Length: ");
            // The field must lie before the end of the head, so the same words in a body do not
            // count. The 18 is the length of the searched text including its line break; a head
            // ending at 100 with length 20 makes an answer of 124 bytes.
            if (field != std::string::npos && field < head_end)
                length = std::stoul(received.substr(field + 18));
            if (received.size() >= head_end + 4 + length)
                return received.substr(0, head_end + 4 + length);
        }
        if (!wait_for(fd_, POLLIN, deadline))
            return fail("no whole answer before the time-out: " + received);
        char chunk[4096];
        const auto size = ::recv(fd_, chunk, sizeof chunk, 0);
        if (size == 0)
            return fail("closed before a whole answer: " + received);
        if (size < 0 && errno != EINTR)
            return fail(std::string("recv: ") + std::strerror(errno));
        if (size > 0)
            received.append(chunk, static_cast<std::size_t>(size));
    }
}

// Reads and throws away what still arrives until the connection ends. An orderly end and an error
// such as a reset both count as closed; a time-out gives false.
bool RawConnection::closed_by_server(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (!wait_for(fd_, POLLIN, deadline))
            return false;
        char chunk[4096];
        const auto size = ::recv(fd_, chunk, sizeof chunk, 0);
        if (size == 0 || (size < 0 && errno != EINTR && errno != EAGAIN))
            return true;
    }
}

// Peeks without waiting, so a byte that is there stays unread. Only "nothing yet" gives true:
// waiting data returns 1 and a closed connection 0.
bool RawConnection::open_and_quiet() const {
    char byte;
    const auto size = ::recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return size < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

} // namespace merivane::framework::testing
