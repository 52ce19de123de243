#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "framework/test_support.hpp"
#include "framework/transport/loopback_server.hpp"
#include "testing/log_capture.hpp"
#include "testing/resident.hpp"

namespace merivane::framework::transport {
namespace {

using namespace framework::testing;

// A host with one window, "main", whose token is "t"; it counts attached and detached pages, keeps
// their sinks, and each command answers its own name ("large" 32 MiB of letters, more than both
// sockets' buffers hold however far they grow).
class OneWindowHost : public TransportHost {
public:
    HttpAnswer serve_page(std::string_view) override { return {404, "text/plain", "", {}}; }
    std::optional<std::string> label_for_token(std::string_view token) override {
        return token == "t" ? std::optional<std::string>("main") : std::nullopt;
    }
    Result<PageBinding> attach_page_by_token(std::string_view token, PageSink sink, std::function<void()> on_close) override {
        if (!label_for_token(token))
            return fail("missing or invalid window token");
        std::lock_guard lock(mutex);
        close_last_page = std::move(on_close);
        const auto id = static_cast<PageId>(++attached);
        sinks[id] = std::move(sink);
        return PageBinding{id, "main"};
    }
    // What an event of the window does: `text` goes to the page attached `page`th (from 1).
    void send(PageId page, const std::string& text) {
        PageSink sink;
        {
            std::lock_guard lock(mutex);
            sink = sinks[page];
        }
        ASSERT_TRUE(sink) << "no page " << page;
        sink(text);
    }
    // What the window's closing does to the page attached last.
    void close_page() {
        std::lock_guard lock(mutex);
        close_last_page();
    }
    void detach_page(PageId) override { ++detached; }
    void invoke(std::string, std::string command, InvokePayload, ReplySink on_reply) override {
        on_reply(InvokeReply(JsonText{"\"" + (command == "large" ? std::string(32u << 20, 'q') : command) + "\""}));
    }

    std::atomic<int> attached{0};
    std::atomic<int> detached{0};

private:
    std::mutex mutex;
    std::function<void()> close_last_page;
    std::map<PageId, PageSink> sinks;
};

TEST(KeepAlive, APageThatAnswersPingsStaysAndASilentOneIsDropped) {
    auto host = std::make_shared<OneWindowHost>();
    auto server = LoopbackServer::start(host, 200ms);
    ASSERT_TRUE(server) << server.error().render();
    const std::uint16_t port = (*server)->port();

    auto silent = WsClient::connect(port, "/ipc?token=t");
    auto live = WsClient::connect(port, "/ipc?token=t");
    ASSERT_TRUE(silent && live);
    ASSERT_TRUE((*live)->send(R"({"id":1,"cmd":"hello"})"));
    ASSERT_EQ(*(*live)->read(), R"({"id":1,"ok":"hello"})");
    ASSERT_TRUE(wait_until([&] { return host->attached.load() == 2; }));

    // The live page reads (a read answers pings) and says nothing for several periods; the silent
    // one never reads, so its pings go unanswered.
    EXPECT_FALSE((*live)->read(700ms)) << "no message was due";
    EXPECT_EQ(host->detached.load(), 1) << "only the silent page is dropped";
}

// The window closes while its page reads nothing: the close frame cannot follow the reply under
// way, so the page is cut off after a whole idle period instead of being held.
TEST(KeepAlive, APageThatStopsReadingIsCutOffWhenItsWindowCloses) {
    auto host = std::make_shared<OneWindowHost>();
    auto server = LoopbackServer::start(host, 1s);
    ASSERT_TRUE(server) << server.error().render();
    auto page = WsClient::connect((*server)->port(), "/ipc?token=t");
    ASSERT_TRUE(page);
    ASSERT_TRUE((*page)->send(R"({"id":1,"cmd":"large"})"));
    ASSERT_TRUE(wait_until([&] { return (*page)->unread_bytes() > 0; }));
    host->close_page();
    EXPECT_TRUE(wait_until([&] { return host->detached.load() == 1; }, 5s));
}

// Bytes that the server's end of its one established connection on `port` has received and not
// read yet.
std::optional<std::size_t> server_unread_bytes(std::uint16_t port) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line); // the heading
    char local_port[8];
    std::snprintf(local_port, sizeof local_port, ":%04X", port);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues;
        fields >> slot >> local >> remote >> state >> queues;
        if (state == "01" && local.ends_with(local_port))
            return std::stoul(queues.substr(queues.find(':') + 1), nullptr, 16);
    }
    return std::nullopt;
}

// The reply (the command's name, 8 MiB) stays in flight while the page does not read, and the pong
// of the page's ping waits behind it; a server stopped then still releases the session.
TEST(TransportStop, ASessionWhosePongWaitsBehindAReplyInFlightIsReleased) {
    auto host = std::make_shared<OneWindowHost>();
    auto server = LoopbackServer::start(host, 60s);
    ASSERT_TRUE(server) << server.error().render();
    const std::uint16_t port = (*server)->port();
    auto page = WsClient::connect(port, "/ipc?token=t");
    ASSERT_TRUE(page);
    ASSERT_TRUE((*page)->send(R"({"id":1,"cmd":")" + std::string(8u << 20, 'q') + R"("})"));
    ASSERT_TRUE(wait_until([&] { return (*page)->unread_bytes() > 0; }));
    ASSERT_TRUE((*page)->ping());
    ASSERT_TRUE(wait_until([&] { return server_unread_bytes(port) == 0u; })) << "the server read the ping";
    server->reset();
    EXPECT_EQ(host->detached.load(), 1);
}

// A server whose bounds on what waits for a page are small and whose stall period is short.
struct BoundServer {
    explicit BoundServer(PageWriteLimits limits, std::chrono::milliseconds idle_timeout = 60s) {
        auto started = LoopbackServer::start(host, idle_timeout, {}, limits);
        EXPECT_TRUE(started) << started.error().render();
        if (started)
            server = std::move(*started);
    }
    BoundServer(std::size_t bound, std::chrono::milliseconds stall)
        : BoundServer(PageWriteLimits{.max_waiting_bytes = bound, .stall_timeout = stall}) {}
    std::uint16_t port() const { return server->port(); }

    std::shared_ptr<OneWindowHost> host = std::make_shared<OneWindowHost>();
    std::unique_ptr<LoopbackServer> server;
};

// A page that reads nothing while events pile up for it: any number of them may wait within the
// byte bound, however long; past it the page is cut off, once its socket has taken nothing for the
// stall period, and the next page is served.
TEST(PageWrites, APageThatStopsReadingIsCutOffPastTheByteBoundAndTheNextPageIsServed) {
    merivane::testing::LogCapture log;
    constexpr std::size_t bound = 1u << 20;
    constexpr auto stall = 100ms;
    BoundServer bounded(bound, stall);
    auto stopped = RawPage::connect(bounded.port(), "/ipc?token=t", 64 * 1024);
    ASSERT_TRUE(stopped) << stopped.error().render();
    ASSERT_TRUE(wait_until([&] { return bounded.host->attached.load() == 1; }));
    auto other = WsClient::connect(bounded.port(), "/ipc?token=t");
    ASSERT_TRUE(other) << other.error().render();
    ASSERT_TRUE(wait_until([&] { return bounded.host->attached.load() == 2; }));
    const std::uint16_t stopped_port = stopped->connection().local_port();
    const auto established = [&] {
        return server_end(bounded.port(), stopped_port).value_or(ServerEnd{}).state == "01";
    };
    // Once the other page's call is answered, the server has handled every event sent before it.
    int calls = 0;
    const auto events_handled = [&] {
        ASSERT_TRUE((*other)->send(R"({"id":)" + std::to_string(++calls) + R"(,"cmd":"hello"})"));
        EXPECT_EQ(*(*other)->read(), R"({"id":)" + std::to_string(calls) + R"(,"ok":"hello"})");
    };

    // One event more than the sockets hold stays under way; 20,000 small ones wait behind it,
    // within the bound together.
    bounded.host->send(1, std::string(8u << 20, 'e'));
    ASSERT_TRUE(wait_until([&] { return stopped->unread_bytes() > 0; }));
    std::size_t waiting = 0;
    for (int i = 0; i < 20000; ++i) {
        const std::string event = R"({"event":"small","payload":)" + std::to_string(i) + "}";
        waiting += event.size();
        bounded.host->send(1, event);
    }
    ASSERT_LT(waiting, bound);
    events_handled();
    EXPECT_FALSE(wait_until([&] { return !established(); }, 3 * stall)) << "cut off within the bound";

    bounded.host->send(1, std::string(bound - waiting + 1, 'e'));
    EXPECT_TRUE(wait_until([&] { return !established(); })) << "past the bound, the page is cut off";
    EXPECT_TRUE(wait_until([&] { return bounded.host->detached.load() == 1; }));
    EXPECT_TRUE(log.contains("[ipc] page of window main is not reading; disconnecting it"));

    events_handled();
    auto next = WsClient::connect(bounded.port(), "/ipc?token=t");
    ASSERT_TRUE(next) << next.error().render();
    ASSERT_TRUE(wait_until([&] { return bounded.host->attached.load() == 3; }));
    bounded.host->send(3, R"({"event":"after","payload":1})");
    EXPECT_EQ(*(*next)->read(), R"({"event":"after","payload":1})");
    ASSERT_TRUE((*next)->send(R"({"id":1,"cmd":"hello"})"));
    EXPECT_EQ(*(*next)->read(), R"({"id":1,"ok":"hello"})");
}

// A page that calls and reads nothing: the first reply waiting behind the one under way may be of
// any size; once more would wait, the page is cut off, and another page is answered.
TEST(PageWrites, APageThatStopsReadingIsCutOffOnceMoreThanTheBoundWaitsForIt) {
    BoundServer bounded(1u << 20, 100ms);
    auto raw = RawPage::connect(bounded.port(), "/ipc?token=t", 64 * 1024);
    ASSERT_TRUE(raw) << raw.error().render();
    const std::uint16_t port = raw->connection().local_port();
    auto other = WsClient::connect(bounded.port(), "/ipc?token=t");
    ASSERT_TRUE(other);
    const auto call = [&](int id, std::string_view cmd) {
        return raw->send_frame(RawPage::text, R"({"id":)" + std::to_string(id) + R"(,"cmd":")" + std::string(cmd) + R"("})");
    };
    // Once the server has read the page's calls, one call of the other page later it has answered them.
    const auto calls_taken = [&] {
        EXPECT_TRUE(wait_until([&] { return server_end(bounded.port(), port).value_or(ServerEnd{}).unread == 0; }));
        ASSERT_TRUE((*other)->send(R"({"id":9,"cmd":"whoami"})"));
        EXPECT_EQ(*(*other)->read(), R"({"id":9,"ok":"whoami"})");
    };
    ASSERT_TRUE(call(1, "large")); // more than the sockets hold
    ASSERT_TRUE(wait_until([&] { return raw->unread_bytes() > 0; }));
    ASSERT_TRUE(call(2, "large")); // far more than the bound
    calls_taken();
    EXPECT_FALSE(wait_until([&] { return server_end(bounded.port(), port).value_or(ServerEnd{}).state != "01"; }, 300ms))
        << "one reply of any size may wait";
    ASSERT_TRUE(call(3, "small"));
    EXPECT_TRUE(wait_until([&] { return server_end(bounded.port(), port).value_or(ServerEnd{}).state != "01"; }))
        << "the page is cut off";
    ASSERT_TRUE((*other)->send(R"({"id":10,"cmd":"after"})"));
    EXPECT_EQ(*(*other)->read(), R"({"id":10,"ok":"after"})");
}

// How a slow page reads: `read` bytes at most every `interval` (a fraction of the stall period),
// for `periods` stall periods.
struct SlowReading {
    const char* name;
    std::size_t read;
    int reads_per_period;
    int periods;
};

class PageWritesSlowReader : public ::testing::TestWithParam<SlowReading> {};

// Far more than the bound waits, for longer than the stall period and the idle period, for a page
// that takes a little at a time and says nothing: it is not cut off, nor pinged (the ping would
// wait behind all the rest), and every event arrives whole and in order. Reads far smaller than
// the page's receive buffer free too little of it for the system to tell the server, whose own
// queue then stays full between them: what the page has taken is seen at the page's end.
TEST_P(PageWritesSlowReader, APageThatKeepsTakingBytesIsNotCutOffHoweverMuchWaits) {
    merivane::testing::LogCapture log;
    const SlowReading reading = GetParam();
    constexpr auto stall = 300ms;
    BoundServer bounded(PageWriteLimits{.max_waiting_bytes = 256u << 10, .stall_timeout = stall}, 2 * stall);
    auto page = RawPage::connect(bounded.port(), "/ipc?token=t", 64 * 1024);
    ASSERT_TRUE(page) << page.error().render();
    ASSERT_TRUE(wait_until([&] { return bounded.host->attached.load() == 1; }));

    constexpr int events = 256;
    const auto event = [](int i) { return std::to_string(i) + ":" + std::string(64u << 10, 'e'); };
    for (int i = 0; i < events; ++i)
        bounded.host->send(1, event(i));
    const std::size_t burst = events * event(0).size();

    // Most of the burst still waits at the end.
    std::size_t taken = 0;
    const auto interval = std::chrono::duration_cast<std::chrono::milliseconds>(stall) / reading.reads_per_period;
    const auto start = std::chrono::steady_clock::now();
    for (auto next = start; next - start < reading.periods * stall; next += interval) {
        std::this_thread::sleep_until(next); // the page's own pace
        auto read = page->take(reading.read);
        ASSERT_TRUE(read) << "after " << taken << " bytes: " << read.error().render();
        taken += *read;
    }
    ASSERT_LT(taken, burst / 2);

    auto arrived = page->drain_texts(events, [&](int i, std::string_view payload) { return payload == event(i); });
    ASSERT_TRUE(arrived) << arrived.error().render();
    EXPECT_FALSE(log.contains("is not reading"));
    EXPECT_EQ(bounded.host->detached.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(PageWrites, PageWritesSlowReader,
                         ::testing::Values(SlowReading{"SteadyReads", 32u << 10, 20, 2},
                                           SlowReading{"SmallReadsFarApart", 4u << 10, 3, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

// A page that reads nothing while small events pour in: past the hard bound it is cut off at once,
// long before its stall period, the memory that waited for it goes back to the system, and the next
// page is served.
TEST(PageWrites, APageWhoseQueuePassesTheHardBoundIsCutOffWithinTheStallPeriod) {
    merivane::testing::LogCapture log;
    constexpr std::size_t hard_bound = 96u << 20;
    BoundServer bounded(PageWriteLimits{.max_waiting_bytes = 1u << 20, .stall_timeout = 60s, .max_held_bytes = hard_bound});
    auto stopped = RawPage::connect(bounded.port(), "/ipc?token=t", 64 * 1024);
    ASSERT_TRUE(stopped) << stopped.error().render();
    ASSERT_TRUE(wait_until([&] { return bounded.host->attached.load() == 1; }));
    const std::uint16_t stopped_port = stopped->connection().local_port();
    bounded.host->send(1, std::string(8u << 20, 'e')); // under way: more than the sockets hold
    ASSERT_TRUE(wait_until([&] { return stopped->unread_bytes() > 0; }));

    const std::size_t resident_before = merivane::testing::resident_bytes();
    const std::string event = R"({"event":"small","payload":")" + std::string(1000, 'p') + R"("})";
    for (std::size_t sent = 0; sent <= hard_bound; sent += event.size())
        bounded.host->send(1, event);
    EXPECT_TRUE(wait_until([&] { return server_end(bounded.port(), stopped_port).value_or(ServerEnd{}).state != "01"; }))
        << "past the hard bound the page is cut off";
    EXPECT_TRUE(wait_until([&] { return bounded.host->detached.load() == 1; }));
    EXPECT_TRUE(log.contains("[ipc] more than 96 MiB wait for the page of window main; disconnecting it"));
    EXPECT_TRUE(wait_until([&] { return merivane::testing::resident_bytes() < resident_before + hard_bound / 4; }))
        << "resident " << (merivane::testing::resident_bytes() >> 20) << " MiB against " << (resident_before >> 20)
        << " MiB before";

    auto next = WsClient::connect(bounded.port(), "/ipc?token=t");
    ASSERT_TRUE(next) << next.error().render();
    ASSERT_TRUE((*next)->send(R"({"id":1,"cmd":"hello"})"));
    EXPECT_EQ(*(*next)->read(), R"({"id":1,"ok":"hello"})");
}

} // namespace
} // namespace merivane::framework::transport
