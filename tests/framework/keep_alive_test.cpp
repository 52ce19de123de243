#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>

#include "framework/test_support.hpp"
#include "framework/transport/loopback_server.hpp"

namespace merivane::framework::transport {
namespace {

using namespace framework::testing;

// A host with one window, "main", whose token is "t"; it counts attached and detached pages, and
// each command answers its own name ("large" 32 MiB of letters, more than both sockets' buffers
// hold however far they grow).
class OneWindowHost : public TransportHost {
public:
    HttpAnswer serve_page(std::string_view) override { return {404, "text/plain", "", {}}; }
    std::optional<std::string> label_for_token(std::string_view token) override {
        return token == "t" ? std::optional<std::string>("main") : std::nullopt;
    }
    Result<PageBinding> attach_page_by_token(std::string_view token, PageSink, std::function<void()> on_close) override {
        if (!label_for_token(token))
            return fail("missing or invalid window token");
        {
            std::lock_guard lock(mutex);
            close_last_page = std::move(on_close);
        }
        ++attached;
        return PageBinding{static_cast<PageId>(attached.load()), "main"};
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

} // namespace
} // namespace merivane::framework::transport
