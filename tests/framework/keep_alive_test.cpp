#include <gtest/gtest.h>

#include <atomic>

#include "framework/test_support.hpp"
#include "framework/transport/loopback_server.hpp"

namespace merivane::framework::transport {
namespace {

using namespace framework::testing;

// A host with one window, "main", whose token is "t"; it counts attached and detached pages.
class OneWindowHost : public TransportHost {
public:
    HttpAnswer serve_page(std::string_view) override { return {404, "text/plain", "", {}}; }
    std::optional<std::string> label_for_token(std::string_view token) override {
        return token == "t" ? std::optional<std::string>("main") : std::nullopt;
    }
    Result<PageBinding> attach_page_by_token(std::string_view token, PageSink, std::function<void()>) override {
        if (!label_for_token(token))
            return fail("missing or invalid window token");
        ++attached;
        return PageBinding{static_cast<PageId>(attached.load()), "main"};
    }
    void detach_page(PageId) override { ++detached; }
    void invoke(std::string, std::string command, InvokePayload, ReplySink on_reply) override {
        on_reply(InvokeReply(JsonText{"\"" + command + "\""}));
    }

    std::atomic<int> attached{0};
    std::atomic<int> detached{0};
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

} // namespace
} // namespace merivane::framework::transport
