#pragma once

#include "testing/memory_assets.hpp"
#include "testing/poll.hpp"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "framework/app.hpp"
#include "framework/builder.hpp"
#include "framework/context.hpp"
#include "support/json.hpp"
#include "support/result.hpp"

namespace merivane::framework::testing {

using namespace std::chrono_literals;

// Polls the condition every millisecond until it holds or the timeout passes.
inline bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 5000ms) {
    return ::merivane::testing::poll_until(condition, timeout);
}

using MemoryAssetTable = ::merivane::testing::MemoryAssetTable;

inline constexpr std::string_view index_html = "<!doctype html><html><head><title>t</title></head><body>hi</body></html>";

// One grant: key -> window labels allowed.
using Grants = std::map<std::string, std::vector<std::string>>;

// A context with one "main" window, a small security policy, two assets and the grants given.
GeneratedContext make_context(Grants grants = {}, std::vector<WindowConfig> windows = {WindowConfig{}});

WindowConfig window_config(std::string label, bool create = true);

// An application running on its own main thread, stopped and joined on destruction (a watchdog
// aborts the test binary when the loop does not end).
class RunningApp {
public:
    static std::unique_ptr<RunningApp> start(Builder builder, GeneratedContext context);
    ~RunningApp();

    AppHandle handle() const { return *handle_; }
    // Waits for the loop to end and returns its code.
    std::optional<int> wait_exit(std::chrono::milliseconds timeout = 5000ms);
    std::vector<std::string> lines() const;
    std::vector<std::string> events() const; // run events in order: "ready", "exit-requested", ...
    void prevent_exit(bool prevent) { prevent_exit_ = prevent; }
    // The application's orderly stop (App::stop), from the calling thread.
    void stop(std::chrono::milliseconds in_flight_limit = App::default_in_flight_limit) { app_->stop(in_flight_limit); }

private:
    RunningApp() = default;
    std::optional<App> app_;
    std::optional<AppHandle> handle_;
    std::thread main_;
    std::atomic<bool> ready_{false};
    std::atomic<bool> finished_{false};
    std::atomic<bool> prevent_exit_{false};
    std::atomic<int> code_{-1};
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    std::vector<std::string> events_;
};

// Calls a command in process and waits for its reply.
std::optional<InvokeReply> invoke_and_wait(const AppHandle& app, std::string label, std::string command,
                                           InvokePayload payload = JsonArgs::absent(),
                                           std::chrono::milliseconds timeout = 5000ms);

// A reply with its text parsed, for comparing with expected values.
using JsonReply = std::expected<Json, Json>;
JsonReply as_json(const InvokeReply& reply);

struct HttpResult {
    unsigned status = 0;
    std::map<std::string, std::string> headers;
    std::string body;
};

Result<HttpResult> http_get(std::uint16_t port, const std::string& target, std::string method = "GET");

// A plain TCP connection to 127.0.0.1, for requests a well-behaved client would not send (half a
// head, repeated headers). Blocking calls, each with a timeout; closes on destruction.
class RawConnection {
public:
    // `receive_buffer` > 0 sets the socket's receive buffer before connecting: a small one makes
    // what the server sends back up at once.
    static Result<RawConnection> open(std::uint16_t port, int receive_buffer = 0);
    RawConnection(RawConnection&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    RawConnection& operator=(RawConnection&& other) noexcept;
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;
    ~RawConnection();

    Result<> send(std::string_view bytes);
    // One answer: its head and a body of its Content-Length.
    Result<std::string> read_answer(std::chrono::milliseconds timeout = 5000ms);
    // Waits until the server ends the connection (a close or a reset), discarding what it sends.
    bool closed_by_server(std::chrono::milliseconds timeout);
    // Nothing is waiting to be read and the server has not ended the connection.
    bool open_and_quiet() const;
    // Appends what arrives within the timeout, at least one byte and at most `most` in one read; an
    // error on time-out or end.
    Result<> receive_some(std::string& into, std::chrono::milliseconds timeout, std::size_t most = 64 * 1024);
    // Bytes received that no read has taken yet.
    std::size_t unread_bytes() const;
    std::uint16_t local_port() const;
    void close();
    // Ends the connection abortively: the server's pending write fails at once.
    void reset();

private:
    explicit RawConnection(int fd) : fd_(fd) {}
    int fd_ = -1;
};

// The server's end of the TCP connection from 127.0.0.1:`page_port` to `server_port`, as the
// kernel lists it; none once that end is gone.
struct ServerEnd {
    std::string state; // "01": established
    std::size_t unread = 0; // bytes received that the server has not read
};
std::optional<ServerEnd> server_end(std::uint16_t server_port, std::uint16_t page_port);

// A page's WebSocket at the byte level, for what a page's own client never does: stop reading,
// send control frames in the middle of a reply, vanish mid-write. Every frame it reads is checked
// as a strict client checks it.
class RawPage {
public:
    struct Frame {
        std::uint8_t opcode = 0;
        std::string payload;
    };
    static constexpr std::uint8_t text = 0x1, close_frame = 0x8, ping = 0x9, pong = 0xa;

    static Result<RawPage> connect(std::uint16_t port, const std::string& target, int receive_buffer = 0);
    // One final frame, masked as a client's must be unless `masked` is false.
    Result<> send_frame(std::uint8_t opcode, std::string_view payload, bool masked = true);
    // The next frame; an error on time-out, end of the connection or a frame no server may send.
    Result<Frame> read_frame(std::chrono::milliseconds timeout = 5000ms);
    // Takes what has arrived, at least one byte within the timeout and at most `most`, parsing
    // nothing: how many; an error on time-out or end of the connection.
    Result<std::size_t> take(std::size_t most, std::chrono::milliseconds timeout = 5000ms);
    // Takes what has arrived in reads of 1 MiB, parsing nothing, until the socket holds no more (at
    // least one byte within the timeout); then the frames now whole among the bytes taken. An error
    // on time-out, end of the connection or a frame no server may send.
    Result<std::vector<Frame>> drain(std::chrono::milliseconds timeout = 5000ms);
    // Drains until `count` frames have come, each a text that `is(i, payload)` accepts, i from 0 in
    // arrival order; an error names the first frame refused.
    Result<> drain_texts(int count, const std::function<bool(int, std::string_view)>& is,
                         std::chrono::milliseconds timeout = 5000ms);
    // Bytes the server has sent that no read has taken yet.
    std::size_t unread_bytes() const { return received_.size() - parsed_ + connection_.unread_bytes(); }
    RawConnection& connection() { return connection_; }

private:
    explicit RawPage(RawConnection connection) : connection_(std::move(connection)) {}
    // The next frame among the bytes taken already, none while it has not arrived whole.
    Result<std::optional<Frame>> taken_frame();
    RawConnection connection_;
    std::string received_;
    std::size_t parsed_ = 0; // bytes at the start of received_ that frames were taken from
};

// A WebSocket client with its own io_context; every operation has a timeout.
class WsClient {
public:
    // On a refused upgrade the error text holds "status <code>".
    static Result<std::unique_ptr<WsClient>> connect(std::uint16_t port, const std::string& target,
                                                     std::optional<std::string> origin = std::nullopt);
    Result<> send(const std::string& text, bool binary = false);
    // The next message, or an error on time-out or close.
    Result<std::string> read(std::chrono::milliseconds timeout = 5000ms);
    Result<Json> read_json(std::chrono::milliseconds timeout = 5000ms);
    // Reads until a message satisfies the predicate.
    Result<Json> read_until(const std::function<bool(const Json&)>& match, std::chrono::milliseconds timeout = 5000ms);
    Result<> ping();
    // Pongs that reads have come across so far.
    int pongs() const;
    // Bytes the server has sent that no read has taken yet.
    std::size_t unread_bytes();

    WsClient(const WsClient&) = delete;
    WsClient& operator=(const WsClient&) = delete;
    ~WsClient();

private:
    struct Impl;
    WsClient();
    std::unique_ptr<Impl> impl_;
};

} // namespace merivane::framework::testing
