/*
 * Drives the HTTP client against small servers inside the test process, whose handlers script each
 * reply. The first tests cover single exchanges: what is sent, how limits and time-outs end a
 * transfer, and which error kind the caller sees. The connection tests then send several requests
 * in a row and compare the number of requests with the number of accepted connections, which shows
 * when a connection was reused. Trust store and proxy are chosen through environment variables,
 * which a scope guard restores afterwards.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "support/env.hpp"
#include "support/http/http.hpp"
#include "testing/http_server.hpp"

namespace merivane::http {
namespace {

using testing::HttpServer;

TEST(HttpClient, SendsMethodHeadersAndBodyAndReadsTheReply) {
    HttpServer server([](const HttpServer::Received& r) {
        // The server side looks the header up in lower case although it was sent as "X-Key"; the
        // reply's lookup below accepts either case.
        return HttpServer::Reply{201, {{"X-Echo", r.headers.count("x-key") ? r.headers.at("x-key") : ""}}, r.method + ":" + r.body};
    });
    auto reply = send({.method = "POST", .url = server.base_url() + "/batch/?a=1", .headers = {{"X-Key", "k1"}}, .body = "{\"x\":1}"});
    // A failure has two parts: a kind to branch on and an Error with the text.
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
        // No length is declared here, so the client learns the size only while reading: 10 pieces
        // of 500 bytes, 5000 in total. A failed write means that the client has gone, and the
        // handler stops.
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
    // The limit is inclusive: 5000 bytes pass with a limit of 5000.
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
    // Chunk sizes are not fixed, so just their sum is compared with the announced length.
    EXPECT_EQ(got, 100000u);
    // Streamed data goes to the callback and is not collected a second time in the response.
    EXPECT_TRUE(whole->body.empty());

    // on_start may be left out; returning false from on_data ends the transfer as aborted.
    auto stopped = send_streaming({.url = server.base_url() + "/f"}, {.on_data = [](std::string_view) { return false; }});
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().kind, ErrorKind::aborted);
}

TEST(HttpClient, BadRequestsAndUnreachablePeersFail) {
    struct Case {
        Request request;
        ErrorKind kind;
    };
    // Taken from a server that is destroyed at the end of the block, so that nothing listens on
    // the port any more.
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
    // The kind shows where a request was stopped. A header value with a line break must fail as
    // invalid_request; a connect error there would mean that the client had already tried to reach
    // the peer.
    for (const auto& c : cases) {
        auto reply = send(c.request);
        ASSERT_FALSE(reply) << c.request.url;
        EXPECT_EQ(reply.error().kind, c.kind) << c.request.url << ": " << reply.error().error.render();
    }
}

TEST(HttpClient, SlowPeerTimesOut) {
    HttpServer server([](const HttpServer::Received&) {
        HttpServer::Reply reply;
        // The peer promises 10 bytes, sends 3 and sleeps for 400 ms, so the 100 ms limit runs out
        // in the middle of the body.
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
    // Keeps the server's handler waiting until the test lets it go. It is declared before the
    // server, so it outlives it.
    struct Hold {
        std::mutex mutex;
        std::condition_variable cv;
        bool open = false;
        void release() {
            {
                // The flag is set under the mutex; otherwise the handler could check it, miss the
                // notification and go on sleeping.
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
    // Locals are destroyed in reverse order, so this opens the hold before the server goes, also
    // when an assertion leaves the test early. Without it the handler could still be waiting out
    // its 60 seconds.
    struct OpenOnExit {
        Hold& hold;
        ~OpenOnExit() { hold.release(); }
    } open_on_exit{hold};
    std::uint64_t received = 0;
    const auto begin = std::chrono::steady_clock::now();
    // The overall limit is far above the 5 seconds allowed below, so the 300 ms stall limit has to
    // be what ends the transfer.
    auto reply = send_streaming({.url = server.base_url() + "/", .timeout = std::chrono::seconds(60),
                                 .stall_timeout = std::chrono::milliseconds(300)},
                                {.on_data = [&](std::string_view chunk) {
                                    received += chunk.size();
                                    return true;
                                }});
    const auto elapsed = std::chrono::steady_clock::now() - begin;
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().kind, ErrorKind::timeout) << reply.error().error.render();
    // What arrived before the silence has still been delivered to the callback.
    EXPECT_EQ(received, 1000u);
    EXPECT_LT(elapsed, std::chrono::seconds(5)) << "the peer holds its reply for 60 s";
}

// Sets environment variables for a scope and puts back what was there.
class ScopedEnv {
public:
    // An empty value removes the variable. The guard itself is returned so that calls can be
    // chained.
    ScopedEnv& set(const char* name, std::optional<std::string> value) {
        // The old value must be read before it is overwritten.
        saved_.emplace_back(name, env::get(name));
        if (value)
            env::set(name, *value);
        else
            env::unset(name);
        return *this;
    }
    ~ScopedEnv() {
        // Goes backwards because a name may have been set more than once: after values A, B and C
        // the saved ones are the original, A and B, and the original has to be put back last.
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second)
                env::set(it->first, *it->second);
            else
                env::unset(it->first);
        }
    }

private:
    // Names are kept as pointers and not copied, so they must outlive the guard; string literals
    // do.
    std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

// A TLS peer that keeps its connections alive; "/close" answers and then ends the connection,
// "/big" sends 100,000 bytes, anything else echoes its method and target.
std::unique_ptr<HttpServer> keep_alive_peer() {
    return HttpServer::https([](const HttpServer::Received& r) {
        HttpServer::Reply reply{200, {}, r.method + " " + r.target};
        if (r.target == "/close") reply.close_after = true;
        if (r.target == "/big") reply.body = std::string(100000, 'z');
        return reply;
    });
}

TEST(HttpConnections, RequestsInARowShareOneTlsConnection) {
    auto peer = keep_alive_peer();
    ScopedEnv env;
    // Makes the client trust the CA that signed this peer's certificate.
    env.set("SSL_CERT_FILE", peer->ca_file());
    for (const char* method : {"GET", "POST", "PUT", "GET"}) {
        // Comparing with a std::string compares the text; two char pointers would compare
        // addresses.
        auto reply = send({.method = method, .url = peer->base_url() + "/a", .body = method == std::string("GET") ? "" : "x", .use_proxy = false});
        ASSERT_TRUE(reply) << method << ": " << reply.error().error.render();
        EXPECT_EQ(reply->body, std::string(method) + " /a");
    }
    EXPECT_EQ(peer->request_count(), 4u);
    // Four requests over one accepted connection, so a change of method or a request body does not
    // cost a new one.
    EXPECT_EQ(peer->accepted_count(), 1u);
}

TEST(HttpConnections, ARequestAfterThePeerClosedItsSideSucceeds) {
    auto peer = keep_alive_peer();
    ScopedEnv env;
    env.set("SSL_CERT_FILE", peer->ca_file());
    for (const char* path : {"/close", "/after", "/close", "/after"}) {
        auto reply = send({.method = "POST", .url = peer->base_url() + path, .body = "{}", .use_proxy = false});
        ASSERT_TRUE(reply) << path << ": " << reply.error().error.render();
        EXPECT_EQ(reply->body, std::string("POST ") + path);
    }
    // The first "/close" ends connection one. "/after" opens the second, which the next "/close"
    // uses and ends, and the last "/after" needs a third.
    EXPECT_EQ(peer->accepted_count(), 3u);
}

// An exchange that ends badly on a kept connection leaves nothing the next request reads.
TEST(HttpConnections, AFailedExchangeLeavesNoConnectionBehindForTheNext) {
    struct Case {
        const char* name;
        // Takes the address as an argument because the table is built before the peer is started.
        std::function<HttpResult<Response>(const std::string& base)> fail;
        ErrorKind kind;
    };
    const std::vector<Case> cases = {
        {"stopped by the reader",
         [](const std::string& base) {
             return send_streaming({.url = base + "/big", .use_proxy = false}, {.on_data = [](std::string_view) { return false; }});
         },
         ErrorKind::aborted},
        {"announced too large",
         [](const std::string& base) { return send({.url = base + "/big", .max_body = 1000, .use_proxy = false}); },
         ErrorKind::too_large},
        {"refused at the start",
         [](const std::string& base) {
             return send_streaming({.url = base + "/big", .use_proxy = false}, {.on_start = [](long, auto) { return false; }});
         },
         ErrorKind::aborted},
    };
    auto peer = keep_alive_peer();
    ScopedEnv env;
    env.set("SSL_CERT_FILE", peer->ca_file());
    for (const auto& c : cases) {
        // Puts a working connection in place first, so that the failing exchange has one it can
        // reuse.
        auto before = send({.url = peer->base_url() + "/before", .use_proxy = false});
        ASSERT_TRUE(before) << c.name << ": " << before.error().error.render();
        auto failed = c.fail(peer->base_url());
        ASSERT_FALSE(failed) << c.name;
        EXPECT_EQ(failed.error().kind, c.kind) << c.name;
        auto after = send({.url = peer->base_url() + "/after", .use_proxy = false});
        ASSERT_TRUE(after) << c.name << ": " << after.error().error.render();
        EXPECT_EQ(after->status, 200) << c.name;
        // Unread bytes of "/big" on a reused connection would turn up here in place of the echo.
        EXPECT_EQ(after->body, "GET /after") << c.name;
    }
}

// A connection verified under one trust store serves no request made under another.
TEST(HttpConnections, AnotherTrustStoreGetsAConnectionOfItsOwn) {
    auto peer = keep_alive_peer();
    auto stranger = HttpServer::https(); // its CA did not sign the peer's certificate
    ScopedEnv env;
    env.set("SSL_CERT_FILE", peer->ca_file());
    ASSERT_TRUE(send({.url = peer->base_url() + "/trusted", .use_proxy = false}));
    env.set("SSL_CERT_FILE", stranger->ca_file());
    auto refused = send({.url = peer->base_url() + "/untrusted", .use_proxy = false});
    ASSERT_FALSE(refused) << "a connection verified under the peer's CA was reused";
    EXPECT_EQ(refused.error().kind, ErrorKind::tls) << refused.error().error.render();
    env.set("SSL_CERT_FILE", peer->ca_file());
    auto again = send({.url = peer->base_url() + "/trusted", .use_proxy = false});
    ASSERT_TRUE(again) << again.error().error.render();
    // Two and not three: the refused request never got as far as the peer's handler.
    EXPECT_EQ(peer->request_count(), 2u);
}

// A direct connection does not carry a request that is to go through the proxy, nor the other way.
TEST(HttpConnections, ProxiedAndDirectRequestsKeepTheirOwnConnections) {
    HttpServer origin([](const HttpServer::Received& r) { return HttpServer::Reply{200, {}, "direct " + r.target}; });
    HttpServer proxy([](const HttpServer::Received& r) { return HttpServer::Reply{200, {}, "proxied " + r.target}; });
    ScopedEnv env;
    // Both spellings are set or cleared, since an inherited HTTP_PROXY could name another proxy
    // and an inherited no_proxy could exempt the local address.
    env.set("http_proxy", proxy.base_url()).set("HTTP_PROXY", std::nullopt).set("no_proxy", std::nullopt).set("NO_PROXY", std::nullopt);
    const std::string url = origin.base_url() + "/x";
    struct Step {
        bool use_proxy;
        std::string body;
    };
    // A proxy receives the whole URL as its target and the origin just the path, so the body tells
    // which way a request went. Alternating gives each kind the chance to pick up the other's
    // connection.
    const std::vector<Step> steps = {{false, "direct /x"}, {true, "proxied " + url}, {false, "direct /x"}, {true, "proxied " + url}};
    for (const auto& step : steps) {
        auto reply = send({.url = url, .use_proxy = step.use_proxy});
        ASSERT_TRUE(reply) << step.body << ": " << reply.error().error.render();
        EXPECT_EQ(reply->body, step.body);
    }
    // Two requests went each way over one connection each, so switching back and forth did not
    // drop the kept ones.
    EXPECT_EQ(origin.accepted_count(), 1u);
    EXPECT_EQ(proxy.accepted_count(), 1u);
}

// Callers on several threads at once, each with a handle of its own, all get their answers.
TEST(HttpConnections, ConcurrentCallersEachGetTheirAnswer) {
    auto peer = keep_alive_peer();
    ScopedEnv env;
    // Set before the threads start and restored after they have been joined, because changing the
    // environment while another thread reads it is a data race.
    env.set("SSL_CERT_FILE", peer->ca_file());
    constexpr int kThreads = 4;
    constexpr int kRequests = 25;
    // One slot per thread, sized in advance, so the threads write without a lock.
    std::vector<std::string> failures(kThreads);
    {
        // The threads join when this block ends, before the slots are read below.
        std::vector<std::jthread> callers;
        for (int t = 0; t < kThreads; ++t)
            callers.emplace_back([&, t] {
                for (int i = 0; i < kRequests && failures[t].empty(); ++i) {
                    // Thread and index make the path unique, so an answer that went to the wrong
                    // caller is noticed.
                    const std::string path = "/t" + std::to_string(t) + "/" + std::to_string(i);
                    auto reply = send({.method = i % 2 ? "POST" : "GET", .url = peer->base_url() + path, .body = i % 2 ? path : "", .use_proxy = false});
                    if (!reply)
                        failures[t] = path + ": " + reply.error().error.render();
                    else if (reply->body != std::string(i % 2 ? "POST " : "GET ") + path)
                        failures[t] = path + " answered " + reply->body;
                }
            });
    }
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], "") << "thread " << t;
    EXPECT_EQ(peer->request_count(), static_cast<std::size_t>(kThreads * kRequests));
}

TEST(HttpClient, FormEncodingEscapesEverythingOutsideTheUnreservedSet) {
    // A space becomes %20 and not a plus sign, and the accented letter is escaped as its two UTF-8
    // bytes, C3 and A9.
    EXPECT_EQ(url_encode("a b&c=d/é~._-"), "a%20b%26c%3Dd%2F%C3%A9~._-");
    // The plus inside the value is escaped, as a form decoder would read it as a space; the
    // separators between pairs stay as they are.
    EXPECT_EQ(form_encode({{"grant_type", "refresh_token"}, {"token", "x+y"}}), "grant_type=refresh_token&token=x%2By");
}

} // namespace
} // namespace merivane::http
