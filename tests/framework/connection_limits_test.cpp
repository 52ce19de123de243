/*
 * Runs a loopback server with tight limits against real sockets and checks which connections it
 * cuts off, and when. LimitsServer pairs the server with a LimitsHost that answers at once; raw
 * connections play HTTP clients that stall or wait, and WebSocket pages play the clients that must
 * keep working. A page's round trip doubles as a barrier, so a test looks at a socket after the
 * earlier input has been handled. The descriptor test also changes process-wide state, the default
 * logger and the open-file limit, and restores both through destructors.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include "framework/test_support.hpp"
#include "framework/transport/loopback_server.hpp"

namespace merivane::framework::transport {
namespace {

using namespace framework::testing;

// A request for the server's own address, without the blank line that ends its head, and whole.
std::string half_head(std::uint16_t port) { return "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n"; }
std::string whole_request(std::uint16_t port) { return half_head(port) + "\r\n"; }

// A host whose one window, "main", has the token "t": every page is "<p>page</p>", every call is
// answered with its command name.
class LimitsHost : public TransportHost {
public:
    HttpAnswer serve_page(std::string_view) override { return {200, "text/html; charset=utf-8", "<p>page</p>", {}}; }
    std::optional<std::string> label_for_token(std::string_view token) override {
        return token == "t" ? std::optional<std::string>("main") : std::nullopt;
    }
    Result<PageBinding> attach_page_by_token(std::string_view token, PageSink, std::function<void()>) override {
        if (!label_for_token(token))
            return fail("missing or invalid window token");
        return PageBinding{++pages, "main"};
    }
    void detach_page(PageId) override {}
    void invoke(std::string, std::string command, InvokePayload, ReplySink on_reply) override {
        // Quotes the name without escaping it, so ping becomes "ping" with its quotes; a command
        // holding a quote or backslash would not give valid JSON.
        on_reply(InvokeReply(JsonText{"\"" + command + "\""}));
    }

    std::atomic<PageId> pages{0};
};

// Keeps host and server together for one test. Members are destroyed in reverse order, so the
// server goes before this struct lets go of the host.
struct LimitsServer {
    explicit LimitsServer(ConnectionLimits limits) {
        auto started = LoopbackServer::start(host, std::chrono::minutes(5), limits);
        // A constructor cannot use ASSERT, which returns a value-less return; a failed start is
        // recorded here and leaves server null, and port() needs a server that started.
        EXPECT_TRUE(started) << started.error().render();
        if (started)
            server = std::move(*started);
    }
    std::uint16_t port() const { return server->port(); }

    std::shared_ptr<LimitsHost> host = std::make_shared<LimitsHost>();
    std::unique_ptr<LoopbackServer> server;
};

// A call answered: the transport thread has handled everything that arrived before it.
void round_trip(WsClient& page, int id) {
    // A failed ASSERT ends this helper only; the calling test carries on with its next line.
    ASSERT_TRUE(page.send(R"({"id":)" + std::to_string(id) + R"(,"cmd":"ping"})"));
    auto reply = page.read();
    ASSERT_TRUE(reply) << reply.error().render();
    EXPECT_EQ(*reply, R"({"id":)" + std::to_string(id) + R"(,"ok":"ping"})");
}

RawConnection open_raw(std::uint16_t port) {
    auto connection = RawConnection::open(port);
    EXPECT_TRUE(connection) << connection.error().render();
    return std::move(*connection);
}

TEST(ConnectionLimits, UnupgradedConnectionsAreBoundedClosingTheLeastRecentlyActive) {
    LimitsServer server(ConnectionLimits{.max_unupgraded = 4, .head_timeout = std::chrono::minutes(1)});
    auto page = WsClient::connect(server.port(), "/ipc?token=t"); // a page does not count
    ASSERT_TRUE(page) << page.error().render();

    // Being both the oldest connection and the last one heard from, it tells eviction by activity
    // apart from eviction by age.
    RawConnection first = open_raw(server.port()); // accepted first, heard from last
    std::vector<RawConnection> stalled;
    for (int i = 0; i < 3; ++i) {
        stalled.push_back(open_raw(server.port()));
        ASSERT_TRUE(stalled.back().send(half_head(server.port())));
    }
    // Makes sure the three half heads have been handled before first speaks. Without this barrier
    // first's request could be handled ahead of them, and it would no longer be the most recently
    // active.
    round_trip(**page, 1);
    ASSERT_TRUE(first.send(whole_request(server.port())));
    auto answer = first.read_answer();
    ASSERT_TRUE(answer) << answer.error().render();
    EXPECT_TRUE(answer->starts_with("HTTP/1.1 200")) << *answer;

    // The fifth connection without an upgrade: first and the three stalled ones already fill the
    // bound of 4, so one has to go.
    RawConnection fifth = open_raw(server.port());
    ASSERT_TRUE(fifth.send(half_head(server.port())));
    EXPECT_TRUE(stalled[0].closed_by_server(5s)) << "the bound of 4 is reached: the stalled one heard from first goes";
    round_trip(**page, 2);
    EXPECT_TRUE(first.open_and_quiet()) << "accepted first, but it was answered since";
    EXPECT_TRUE(stalled[1].open_and_quiet());
    EXPECT_TRUE(stalled[2].open_and_quiet());
    EXPECT_TRUE(fifth.open_and_quiet());

    // A new page is let in while the bound is full, and becomes a page.
    auto second_page = WsClient::connect(server.port(), "/ipc?token=t");
    ASSERT_TRUE(second_page) << second_page.error().render();
    // The new page arrives as an ordinary connection and counts until its upgrade. With first,
    // stalled[1], stalled[2] and fifth open it is one too many, so stalled[1], now the longest
    // silent, makes room. After the upgrade three counted connections remain, and first can still
    // be answered below.
    EXPECT_TRUE(stalled[1].closed_by_server(5s));
    round_trip(**second_page, 1);
    round_trip(**page, 3);
    ASSERT_TRUE(first.send(whole_request(server.port())));
    answer = first.read_answer();
    ASSERT_TRUE(answer) << answer.error().render();
    EXPECT_TRUE(answer->starts_with("HTTP/1.1 200")) << *answer;
}

TEST(ConnectionLimits, AHeadBegunMustEndInTimeWhileAnIdleConnectionMayWait) {
    LimitsServer server(ConnectionLimits{.head_timeout = 300ms});
    // Opened before the half-sent one, so when that is cut off this connection has been silent for
    // longer than the 300 ms too.
    RawConnection idle = open_raw(server.port());
    RawConnection half = open_raw(server.port());
    ASSERT_TRUE(half.send(half_head(server.port())));
    EXPECT_TRUE(half.closed_by_server(5s)) << "a 300 ms deadline, not the 60 s idle time-out";
    EXPECT_TRUE(idle.open_and_quiet()) << "no byte yet: no head deadline";
    ASSERT_TRUE(idle.send(whole_request(server.port())));
    auto answer = idle.read_answer();
    ASSERT_TRUE(answer) << answer.error().render();
    EXPECT_TRUE(answer->starts_with("HTTP/1.1 200")) << *answer;

    // A head sent in parts within the deadline is answered, and so is the next on the connection.
    RawConnection split = open_raw(server.port());
    ASSERT_TRUE(split.send(half_head(server.port())));
    ASSERT_TRUE(split.send("\r\n"));
    // The first round reads the answer to the split head and sends a whole request; the second
    // reads the answer to that one. The request sent in the last round is left unread.
    for (int i = 0; i < 2; ++i) {
        answer = split.read_answer();
        ASSERT_TRUE(answer) << answer.error().render();
        EXPECT_TRUE(answer->starts_with("HTTP/1.1 200")) << *answer;
        ASSERT_TRUE(split.send(whole_request(server.port())));
    }
}

// Lines of the default logger that contain "[ipc]", while it lives.
class IpcLines : public spdlog::sinks::base_sink<std::mutex> {
public:
    std::vector<std::string> lines() {
        // Taken because the test reads the lines while the server's thread may be logging. It is
        // the mutex that base_sink holds around sink_it_, which therefore must not lock it again.
        std::lock_guard lock(mutex_);
        return lines_;
    }

protected:
    void sink_it_(const spdlog::details::log_msg& message) override {
        std::string text(message.payload.data(), message.payload.size());
        if (text.find("[ipc]") != std::string::npos)
            lines_.push_back(std::move(text));
    }
    void flush_() override {}

private:
    std::vector<std::string> lines_;
};

TEST(ConnectionLimits, AcceptingRestsWhileDescriptorsRunOutAndSaysSoOncePerEpisode) {
    auto sink = std::make_shared<IpcLines>();
    auto previous = spdlog::default_logger();
    spdlog::set_default_logger(std::make_shared<spdlog::logger>("ipc-lines", sink));
    // Restoring in a destructor also covers an ASSERT that leaves the test early. The object is
    // declared before the server, so the server is gone by the time the old logger returns.
    struct RestoreLogger {
        std::shared_ptr<spdlog::logger> logger;
        ~RestoreLogger() { spdlog::set_default_logger(logger); }
    } restore_logger{previous};

    LimitsServer server(ConnectionLimits{.accept_backoff = 100ms});
    auto page = WsClient::connect(server.port(), "/ipc?token=t");
    ASSERT_TRUE(page) << page.error().render();

    // Sockets made before the limit drops connect after it: the server cannot take them.
    auto starve_and_connect = [&](std::vector<int>& sockets, int count) {
        // Creating a socket needs a free descriptor, which is why this happens before the limit
        // drops; connecting one afterwards needs no new descriptor.
        for (int i = 0; i < count; ++i)
            sockets.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        rlimit limit{};
        ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
        // open returns the lowest unused number, which shows where the next descriptor would land.
        // If 0 to 19 are taken it gives 20, and a limit of 20 permits numbers up to 19, so the
        // next accept fails while descriptors already open keep working.
        const int lowest_free = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        ASSERT_GE(lowest_free, 0);
        ::close(lowest_free);
        // Only the soft limit drops. The hard limit stays as it was, so the process may raise the
        // soft one again later.
        const rlimit starved{static_cast<rlim_t>(lowest_free), limit.rlim_max};
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &starved), 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(server.port());
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // These succeed although the server cannot accept: the kernel completes the handshake and
        // keeps the connection in the listener's queue.
        for (int fd : sockets)
            EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    };
    rlimit original{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &original), 0);
    struct RestoreLimit {
        rlimit limit;
        ~RestoreLimit() { ::setrlimit(RLIMIT_NOFILE, &limit); }
    } restore_limit{original};
    std::vector<int> sockets;
    struct CloseSockets {
        // Held by reference, so sockets added to the vector after this object is made are closed
        // as well.
        std::vector<int>& fds;
        ~CloseSockets() {
            for (int fd : fds)
                ::close(fd);
        }
    } close_sockets{sockets};

    // Several rests of 100 ms pass while the page keeps being answered.
    starve_and_connect(sockets, 4);
    const auto episode = std::chrono::steady_clock::now();
    int id = 0;
    // One second leaves room for about ten rests of 100 ms, so a report for each failed attempt
    // would show up as several lines in the check below.
    while (std::chrono::steady_clock::now() - episode < 1s)
        round_trip(**page, ++id);
    auto lines = sink->lines();
    ASSERT_EQ(lines.size(), 1u) << (lines.empty() ? std::string("none") : lines.front() + " ... " + lines.back());
    EXPECT_NE(lines[0].find("accepting connections failed: Too many open files"), std::string::npos) << lines[0];

    // Descriptors free again: the waiting connections are taken and answered.
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &original), 0);
    for (int fd : sockets) {
        const std::string request = whole_request(server.port());
        ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
        // Bounds the wait for an answer to 5 seconds, so a connection that is never taken fails
        // the test instead of hanging it.
        const timeval wait{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        // Exactly the 12 characters of "HTTP/1.1 200". MSG_WAITALL keeps recv from returning early
        // with part of them.
        char head[12] = {};
        EXPECT_EQ(::recv(fd, head, sizeof head, MSG_WAITALL), static_cast<ssize_t>(sizeof head));
        EXPECT_EQ(std::string(head, sizeof head), "HTTP/1.1 200");
    }

    // A later shortage is a new episode, reported again.
    std::vector<int> later;
    CloseSockets close_later{later};
    starve_and_connect(later, 1);
    EXPECT_TRUE(wait_until([&] { return sink->lines().size() == 2; }));
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &original), 0);
    round_trip(**page, ++id);
}

} // namespace
} // namespace merivane::framework::transport
