#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "support/http/http.hpp"
#include "testing/http_server.hpp"

namespace merivane::http {
namespace {

using testing::HttpServer;

TEST(HttpClient, SendsMethodHeadersAndBodyAndReadsTheReply) {
    HttpServer server([](const HttpServer::Received& r) {
        return HttpServer::Reply{201, {{"X-Echo", r.headers.count("x-key") ? r.headers.at("x-key") : ""}}, r.method + ":" + r.body};
    });
    auto reply = send({.method = "POST", .url = server.base_url() + "/batch/?a=1", .headers = {{"X-Key", "k1"}}, .body = "{\"x\":1}"});
    ASSERT_TRUE(reply) << reply.error().error.render();
    EXPECT_EQ(reply->status, 201);
    EXPECT_EQ(reply->body, "POST:{\"x\":1}");
    EXPECT_EQ(reply->header("x-echo"), "k1");
    EXPECT_EQ(reply->header("X-ECHO"), "k1");
    ASSERT_EQ(server.request_count(), 1u);
    EXPECT_EQ(server.received()[0].target, "/batch/?a=1");
}

TEST(HttpClient, ErrorStatusIsAResponseNotAFailure) {
    HttpServer server([](const HttpServer::Received&) { return HttpServer::Reply{500, {}, "boom"}; });
    auto reply = send({.url = server.base_url() + "/"});
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 500);
    EXPECT_EQ(reply->body, "boom");
}

TEST(HttpClient, BodiesBeyondTheLimitAreRefused) {
    // Announced too large, and unannounced (read until close) past the limit.
    HttpServer server([](const HttpServer::Received& r) {
        HttpServer::Reply reply;
        if (r.target == "/announced") {
            reply.body = std::string(2000, 'a');
            return reply;
        }
        reply.stream = [](const auto& write) {
            for (int i = 0; i < 10; ++i)
                if (!write(std::string(500, 'b'))) return;
        };
        return reply;
    });
    for (const char* path : {"/announced", "/unannounced"}) {
        auto reply = send({.url = server.base_url() + path, .max_body = 1000});
        ASSERT_FALSE(reply) << path;
        EXPECT_EQ(reply.error().kind, ErrorKind::too_large) << path;
    }
    auto fits = send({.url = server.base_url() + "/unannounced", .max_body = 5000});
    ASSERT_TRUE(fits);
    EXPECT_EQ(fits->body.size(), 5000u);
}

TEST(HttpClient, StreamingDeliversChunksAndStopsWhenAsked) {
    HttpServer server([](const HttpServer::Received&) { return HttpServer::Reply{200, {}, std::string(100000, 'z')}; });
    std::size_t got = 0;
    std::optional<std::uint64_t> announced;
    long status = 0;
    auto whole = send_streaming({.url = server.base_url() + "/f"},
                                {.on_start = [&](long s, std::optional<std::uint64_t> n) { status = s; announced = n; return true; },
                                 .on_data = [&](std::string_view chunk) { got += chunk.size(); return true; }});
    ASSERT_TRUE(whole);
    EXPECT_EQ(status, 200);
    EXPECT_EQ(announced, 100000u);
    EXPECT_EQ(got, 100000u);
    EXPECT_TRUE(whole->body.empty());

    auto stopped = send_streaming({.url = server.base_url() + "/f"}, {.on_data = [](std::string_view) { return false; }});
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().kind, ErrorKind::aborted);
}

TEST(HttpClient, BadRequestsAndUnreachablePeersFail) {
    struct Case {
        Request request;
        ErrorKind kind;
    };
    unsigned short closed_port;
    {
        HttpServer gone;
        closed_port = gone.port();
    }
    const std::vector<Case> cases = {
        {{.url = "file:///etc/passwd"}, ErrorKind::invalid_request},
        {{.url = "ftp://127.0.0.1/x"}, ErrorKind::invalid_request},
        {{.url = "http://127.0.0.1:" + std::to_string(closed_port) + "/"}, ErrorKind::connect},
        {{.url = "http://127.0.0.1:1/", .headers = {{"X-Bad", "a\r\nInjected: 1"}}}, ErrorKind::invalid_request},
    };
    for (const auto& c : cases) {
        auto reply = send(c.request);
        ASSERT_FALSE(reply) << c.request.url;
        EXPECT_EQ(reply.error().kind, c.kind) << c.request.url << ": " << reply.error().error.render();
    }
}

TEST(HttpClient, SlowPeerTimesOut) {
    HttpServer server([](const HttpServer::Received&) {
        HttpServer::Reply reply;
        reply.declared_length = 10;
        reply.stream = [](const auto& write) {
            write("abc");
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
        };
        return reply;
    });
    auto reply = send({.url = server.base_url() + "/", .timeout = std::chrono::milliseconds(100)});
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().kind, ErrorKind::timeout);
}

// A peer that promises a megabyte, sends a kilobyte and goes quiet: the stall limit ends the
// exchange as a time-out well before the peer would resume.
TEST(HttpClient, StalledTransferEndsAtTheStallLimit) {
    struct Hold {
        std::mutex mutex;
        std::condition_variable cv;
        bool open = false;
        void release() {
            {
                std::lock_guard lock(mutex);
                open = true;
            }
            cv.notify_all();
        }
    } hold;
    HttpServer server([&](const HttpServer::Received&) {
        HttpServer::Reply reply;
        reply.declared_length = 1'000'000;
        reply.stream = [&](const auto& write) {
            write(std::string(1000, 'x'));
            std::unique_lock lock(hold.mutex);
            hold.cv.wait_for(lock, std::chrono::seconds(60), [&] { return hold.open; });
        };
        return reply;
    });
    struct OpenOnExit {
        Hold& hold;
        ~OpenOnExit() { hold.release(); }
    } open_on_exit{hold};
    std::uint64_t received = 0;
    const auto begin = std::chrono::steady_clock::now();
    auto reply = send_streaming({.url = server.base_url() + "/", .timeout = std::chrono::seconds(60),
                                 .stall_timeout = std::chrono::milliseconds(300)},
                                {.on_data = [&](std::string_view chunk) {
                                    received += chunk.size();
                                    return true;
                                }});
    const auto elapsed = std::chrono::steady_clock::now() - begin;
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().kind, ErrorKind::timeout) << reply.error().error.render();
    EXPECT_EQ(received, 1000u);
    EXPECT_LT(elapsed, std::chrono::seconds(5)) << "the peer holds its reply for 60 s";
}

TEST(HttpClient, FormEncodingEscapesEverythingOutsideTheUnreservedSet) {
    EXPECT_EQ(url_encode("a b&c=d/é~._-"), "a%20b%26c%3Dd%2F%C3%A9~._-");
    EXPECT_EQ(form_encode({{"grant_type", "refresh_token"}, {"token", "x+y"}}), "grant_type=refresh_token&token=x%2By");
}

} // namespace
} // namespace merivane::http
