#include <atomic>
#include <mutex>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "auth_fixture.hpp"
#include "plugins/auth/callback_server.hpp"

namespace merivane::auth {
namespace {

using merivane::testing::poll_until;

// A raw client: sends `data`, answers what came back before the peer closed.
std::string raw_exchange(std::uint16_t port, const std::string& data, bool close_write = true) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return "refused";
    }
    ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (close_write) ::shutdown(fd, SHUT_WR);
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) out.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    return out;
}

struct Delivered {
    std::mutex mutex;
    std::vector<std::string> urls;
};

std::shared_ptr<CallbackListener> listener_for(Delivered& delivered, std::chrono::milliseconds read_timeout = std::chrono::seconds(10)) {
    CallbackListener::Options options;
    options.page = callback_page("https://idp.example");
    options.accepts = [](const std::string& url) { return url.find("state=good") != std::string::npos; };
    options.deliver = [&delivered](std::string url) {
        std::lock_guard lock(delivered.mutex);
        delivered.urls.push_back(std::move(url));
    };
    options.read_timeout = read_timeout;
    return CallbackListener::start(std::move(options)).value();
}

TEST(CallbackListenerTest, HandsOverOnlyTheMatchingRequestOnceThenCloses) {
    Delivered delivered;
    auto listener = listener_for(delivered);
    auto port = listener->port();
    for (const char* stray : {"GET /favicon.ico HTTP/1.1\r\n\r\n", "GET /?code=x&state=bad HTTP/1.1\r\n\r\n", "nonsense\r\n\r\n"}) {
        auto answer = raw_exchange(port, stray);
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK")) << stray;
        EXPECT_NE(answer.find("location.replace(\"https://idp.example/login/otp/done\")"), std::string::npos);
    }
    EXPECT_TRUE(listener->running());
    raw_exchange(port, "GET /?code=x&state=good HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    ASSERT_TRUE(poll_until([&] { return !listener->running(); }));
    EXPECT_EQ(raw_exchange(port, "GET /?code=y&state=good HTTP/1.1\r\n\r\n"), "refused");
    std::lock_guard lock(delivered.mutex);
    EXPECT_EQ(delivered.urls, std::vector<std::string>{"http://127.0.0.1:" + std::to_string(port) + "/?code=x&state=good"});
    EXPECT_FALSE(listener->stop()) << "stopping an ended listener reports it";
}

TEST(CallbackListenerTest, OversizedAndSilentConnectionsDoNotEndTheSignIn) {
    Delivered delivered;
    auto listener = listener_for(delivered, std::chrono::milliseconds(200));
    auto port = listener->port();
    auto big = "GET /?state=good&pad=" + std::string(9000, 'a') + " HTTP/1.1\r\n\r\n";
    EXPECT_TRUE(raw_exchange(port, big).starts_with("HTTP/1.1 431"));
    // A client that never finishes its head is dropped after the read time-out.
    EXPECT_EQ(raw_exchange(port, "GET /?state=good HTTP/1.1\r\n", false), "");
    EXPECT_TRUE(listener->running());
    EXPECT_TRUE(delivered.urls.empty());
    ASSERT_TRUE(listener->stop());
    EXPECT_FALSE(listener->running());
}

TEST(CallbackPageTest, IssuerIsEscapedForTheScript) {
    auto page = callback_page("https://idp.example/</script><script>alert(1)</script>");
    EXPECT_EQ(page.find("</script><script>alert"), std::string::npos);
    EXPECT_NE(page.find("\\u003c/script\\u003e\\u003cscript\\u003ealert(1)"), std::string::npos) << page;
    EXPECT_TRUE(page.starts_with("<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head><body><script>"));
}

TEST(CallbackPageTest, ConstantTimeEquality) {
    EXPECT_TRUE(constant_time_equals("abc", "abc"));
    EXPECT_FALSE(constant_time_equals("abc", "abd"));
    EXPECT_FALSE(constant_time_equals("abc", "abcd"));
    EXPECT_FALSE(constant_time_equals("", "a"));
}

} // namespace
} // namespace merivane::auth
