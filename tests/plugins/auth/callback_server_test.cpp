/*
 * Drives the loopback callback listener over real sockets and checks the page it answers with.
 * listener_for() builds a listener that accepts URLs containing state=good and records what it
 * hands over in a Delivered, while raw_exchange() plays clients that are well-formed, malformed,
 * oversized or unfinished. The tests establish that one matching request ends the listener, that
 * other traffic neither ends nor delays the sign-in, and that separate CallbackListeners
 * registries do not touch one another's entries. Because a listener closes in the background after
 * it has answered, the tests poll running() before they check that a callback ended it.
 */
#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/time.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "auth_fixture.hpp"
#include "plugins/auth/callback_listeners.hpp"
#include "plugins/auth/callback_server.hpp"

namespace merivane::auth {
namespace {

using merivane::testing::poll_until;

// A connected socket to the listener, whose reads give up after `read_limit`; -1 when refused.
int connect_to(std::uint16_t port, std::chrono::seconds read_limit = std::chrono::seconds(30)) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // Without this limit a listener that never answers or closes would hang the test in recv()
    // instead of failing it.
    timeval limit{.tv_sec = static_cast<time_t>(read_limit.count()), .tv_usec = 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    // The caller owns the descriptor and has to close it.
    return fd;
}

// A raw client: sends `data`, answers what came back before the peer closed.
std::string raw_exchange(std::uint16_t port, const std::string& data, bool close_write = true,
                         std::chrono::seconds read_limit = std::chrono::seconds(30)) {
    int fd = connect_to(port, read_limit);
    // This word cannot be mistaken for an HTTP answer or for the empty string of a connection
    // closed without one.
    if (fd < 0) return "refused";
    ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    // Ends the request from the client's side while the answer can still be read. With close_write
    // false the listener sees a client that may yet send more.
    if (close_write) ::shutdown(fd, SHUT_WR);
    std::string out;
    char buf[4096];
    // A close by the peer (0) and an expired read limit (-1) both end the loop, and whatever
    // arrived before that is returned.
    ssize_t n;
    while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) out.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    return out;
}

// Filled by the listener while the test thread is busy as the client, hence the mutex. It must
// outlive the listener, whose deliver callback keeps a reference, so the tests declare it first.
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

// Each sign-in state holds its own listeners: stopping one application's leaves the other's
// running, and a take names only its own state's entries.
TEST(CallbackListenersTest, AStopEndsOnlyItsOwnStatesListeners) {
    Delivered delivered;
    CallbackListeners first;
    CallbackListeners second;
    auto a = listener_for(delivered);
    auto b = listener_for(delivered);
    const auto a_id = first.add(a->port(), a);
    second.add(b->port(), b);
    // take() is asked of the wrong registry on purpose: b's entry is in second, but a's port is
    // known only to first.
    EXPECT_FALSE(second.take(a->port())) << "the other state has no entry for this port";
    EXPECT_EQ(first.id_of(a->port()), a_id);
    first.stop_all();
    EXPECT_FALSE(a->running());
    EXPECT_FALSE(first.id_of(a->port()));
    EXPECT_TRUE(b->running()) << "the other application's sign-in still listens";
    EXPECT_TRUE(second.id_of(b->port()));
    second.stop_all();
    EXPECT_FALSE(b->running());
}

TEST(CallbackListenerTest, HandsOverOnlyTheMatchingRequestOnceThenCloses) {
    Delivered delivered;
    auto listener = listener_for(delivered);
    auto port = listener->port();
    // A browser's own side request, a callback with the wrong state and a line that is not HTTP:
    // all three get the ordinary page with status 200, and none uses up the sign-in.
    for (const char* stray : {"GET /favicon.ico HTTP/1.1\r\n\r\n", "GET /?code=x&state=bad HTTP/1.1\r\n\r\n", "nonsense\r\n\r\n"}) {
        auto answer = raw_exchange(port, stray);
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK")) << stray;
        EXPECT_NE(answer.find("location.replace(\"https://idp.example/login/otp/done\")"), std::string::npos);
    }
    EXPECT_TRUE(listener->running());
    raw_exchange(port, "GET /?code=x&state=good HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    ASSERT_TRUE(poll_until([&] { return !listener->running(); }));
    // Even a second request with the right state is too late, as the port no longer accepts
    // connections.
    EXPECT_EQ(raw_exchange(port, "GET /?code=y&state=good HTTP/1.1\r\n\r\n"), "refused");
    std::lock_guard lock(delivered.mutex);
    EXPECT_EQ(delivered.urls, std::vector<std::string>{"http://127.0.0.1:" + std::to_string(port) + "/?code=x&state=good"});
    EXPECT_FALSE(listener->stop()) << "stopping an ended listener reports it";
}

TEST(CallbackListenerTest, OversizedAndSilentConnectionsDoNotEndTheSignIn) {
    Delivered delivered;
    // The unfinished request below has to wait out this whole read time-out, so it is kept short.
    auto listener = listener_for(delivered, std::chrono::milliseconds(200));
    auto port = listener->port();
    // The state matches, so only the size of the head can be the reason for turning this request
    // away.
    auto big = "GET /?state=good&pad=" + std::string(9000, 'a') + " HTTP/1.1\r\n\r\n";
    EXPECT_TRUE(raw_exchange(port, big).starts_with("HTTP/1.1 431"));
    // A client that never finishes its head is dropped after the read time-out.
    EXPECT_EQ(raw_exchange(port, "GET /?state=good HTTP/1.1\r\n", false), "");
    EXPECT_TRUE(listener->running());
    // Both requests carried state=good, yet neither arrived as a complete head within the limits,
    // so nothing was handed over.
    EXPECT_TRUE(delivered.urls.empty());
    ASSERT_TRUE(listener->stop());
    EXPECT_FALSE(listener->running());
}

// Silent local connections are read alongside the browser's: the callback is answered and handed
// over well within the read time-out that each of them holds.
TEST(CallbackListenerTest, SilentConnectionsDoNotHoldBackTheCallback) {
    Delivered delivered;
    // Reading the three silent connections one after another would take about 30 seconds, far
    // beyond the one second allowed below.
    auto listener = listener_for(delivered, std::chrono::seconds(10));
    auto port = listener->port();
    std::vector<int> silent;
    for (int i = 0; i < 3; ++i) silent.push_back(connect_to(port));
    // connect_to() reports a refused connection as -1, so this makes sure all three are really
    // open.
    ASSERT_EQ(std::ranges::count(silent, -1), 0);
    const auto begin = std::chrono::steady_clock::now();
    auto answer = raw_exchange(port, "GET /?code=x&state=good HTTP/1.1\r\n\r\n", true, std::chrono::seconds(5));
    ASSERT_TRUE(poll_until([&] { return !listener->running(); }, std::chrono::seconds(2)));
    const auto elapsed = std::chrono::steady_clock::now() - begin;
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK")) << answer;
    EXPECT_LT(elapsed, std::chrono::seconds(1));
    {
        std::lock_guard lock(delivered.mutex);
        EXPECT_EQ(delivered.urls.size(), 1u);
    }
    for (int fd : silent) ::close(fd);
}

// A flood of idle connections cannot keep more than a bounded number open: the oldest are closed
// as newer ones arrive, and the callback still gets through.
TEST(CallbackListenerTest, IdleConnectionsBeyondTheBoundPushOutTheOldest) {
    Delivered delivered;
    auto listener = listener_for(delivered, std::chrono::seconds(10));
    auto port = listener->port();
    std::vector<int> idle;
    // Forty is more than the listener keeps open at once, which is why the first connection is
    // expected to be gone afterwards.
    for (int i = 0; i < 40; ++i) idle.push_back(connect_to(port, std::chrono::seconds(5)));
    ASSERT_EQ(std::ranges::count(idle, -1), 0);
    char byte;
    // recv() gives 0 only for an orderly close. Had the connection stayed open, the five-second
    // limit would make it return -1 and the check would fail.
    EXPECT_EQ(::recv(idle.front(), &byte, 1, 0), 0) << "the oldest connection is closed";
    auto answer = raw_exchange(port, "GET /?code=x&state=good HTTP/1.1\r\n\r\n", true, std::chrono::seconds(5));
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK")) << answer;
    EXPECT_TRUE(poll_until([&] { return !listener->running(); }, std::chrono::seconds(2)));
    for (int fd : idle) ::close(fd);
}

TEST(CallbackPageTest, IssuerIsEscapedForTheScript) {
    auto page = callback_page("https://idp.example/</script><script>alert(1)</script>");
    EXPECT_EQ(page.find("</script><script>alert"), std::string::npos);
    EXPECT_NE(page.find("\\u003c/script\\u003e\\u003cscript\\u003ealert(1)"), std::string::npos) << page;
    EXPECT_TRUE(page.starts_with("<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head><body><script>"));
}

// Covers a difference in the last character, a longer second text and an empty first one. Only the
// results are checked, not the time taken.
TEST(CallbackPageTest, ConstantTimeEquality) {
    EXPECT_TRUE(constant_time_equals("abc", "abc"));
    EXPECT_FALSE(constant_time_equals("abc", "abd"));
    EXPECT_FALSE(constant_time_equals("abc", "abcd"));
    EXPECT_FALSE(constant_time_equals("", "a"));
}

} // namespace
} // namespace merivane::auth
