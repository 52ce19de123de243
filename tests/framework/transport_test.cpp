/*
 * Runs an application on loopback and checks how its port serves pages and answers IPC calls over
 * a WebSocket. The fixture starts it with windows main and files and a handler for a few commands;
 * a test takes the token from a window's page URL, connects with it, sends calls as JSON text and
 * compares the replies. Raw sockets stand in where a request or a way of reading is needed that an
 * ordinary client would not produce. The slow command shares a mutex, a condition variable and two
 * fields with the fixture, and teardown releases it before the application stops.
 */
#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <set>

#include "framework/invocation.hpp"
#include "framework/runtime.hpp"
#include "framework/test_support.hpp"
#include "support/json/text_buffers.hpp"
#include "support/json/wire.hpp"
#include "testing/log_capture.hpp"
#include "testing/regex.hpp"

namespace merivane::framework {
namespace {

using namespace testing;

// Commands: "whoami", "echo" (replies with its arguments as sent), "later" (the same from the
// blocking pool), "numbers" (floats written by the wire writer), "large" (a long string, rejected
// when the length is negative) and "slow" (holds a blocking-pool thread until released, at most 2 s).
class Transport : public ::testing::Test {
protected:
    void SetUp() override {
        Builder builder;
        // Returning true says that the command was taken, even when the reply comes later from
        // another thread. False leads to the "Command ... not found" rejection that tests below
        // expect.
        builder.invoke_handler([this](CommandInvocation& call) {
            if (call.command() == "whoami") {
                call.resolve(call.window_label());
                return true;
            }
            if (call.command() == "echo") {
                // raw() is the argument text as it arrived, so blanks, escapes and number
                // spellings survive into the reply; a parse and dump would lose them.
                call.resolve_text(std::string(call.args()->raw()));
                return true;
            }
            if (call.command() == "later") {
                // The reply is sent after this handler has returned, so the closure owns the
                // responder and a copy of the arguments instead of holding on to call.
                call.app().runtime().spawn_blocking([responder = call.take_responder(), args = *call.args()]() mutable {
                    responder.resolve_text(std::string(args.raw()));
                });
                return true;
            }
            if (call.command() == "bytes") {
                // As many bytes as the argument says, counting up from 0.
                const auto n = call.args()->to_json().get<std::size_t>();
                std::vector<std::uint8_t> body(n);
                for (std::size_t i = 0; i < n; ++i) body[i] = static_cast<std::uint8_t>(i);
                call.resolve_bytes(std::move(body));
                return true;
            }
            if (call.command() == "large") {
                // A JSON string of as many letters as the argument says; rejected when negative.
                const auto n = call.args()->to_json().get<std::int64_t>();
                // The quotes make the text valid JSON, since it goes into the reply as it is. An
                // argument of 3 resolves with "qqq", -3 rejects with the same text, and 0 resolves
                // with an empty string.
                std::string text = "\"" + std::string(static_cast<std::size_t>(n < 0 ? -n : n), 'q') + "\"";
                if (n < 0)
                    call.reject_text(std::move(text));
                else
                    call.resolve_text(std::move(text));
                return true;
            }
            if (call.command() == "numbers") {
                std::string text;
                wire::write(std::vector<double>{1e15, 0.00001, 1.5e-7}, text);
                call.resolve_text(std::move(text));
                return true;
            }
            if (call.command() == "slow") {
                // Captures this, so the fixture's mutex, condition variable and fields must
                // outlive the task.
                call.app().runtime().spawn_blocking([this, responder = call.take_responder()]() mutable {
                    std::unique_lock lock(slow_mutex);
                    ++slow_started;
                    slow_wake.notify_all();
                    // The wait gives up the mutex, so many slow calls can be parked here together.
                    // The predicate lets a call that starts after the release pass straight
                    // through, and the limit frees the pool thread if no release comes.
                    slow_wake.wait_for(lock, 2s, [this] { return slow_released; });
                    responder.resolve_text("\"done\"");
                });
                return true;
            }
            return false;
        });
        builder.plugin(Plugin{"app-bootstrap", {"window.__MERIVANE_LOG_LEVEL__ = \"info\";"}, {}, {}});
        running = RunningApp::start(std::move(builder),
                                    make_context({}, {window_config("main"), window_config("files")}));
        // A fatal failure in SetUp makes GoogleTest skip the test body, so tests can use app
        // without checking it.
        ASSERT_TRUE(running);
        app.emplace(running->handle());
    }

    void TearDown() override { release_slow_calls(); }

    // May run twice, once from a test and again from TearDown. The flag changes under the mutex so
    // that a waiter cannot test it, miss the notification and then sleep until its limit.
    void release_slow_calls() {
        std::lock_guard lock(slow_mutex);
        slow_released = true;
        slow_wake.notify_all();
    }
    // The token is the rest of the URL after "token=", whose six characters the offset skips, so
    // it has to be the last parameter. Without a URL the result is an empty string, with the
    // failure already recorded.
    std::string token_of(const std::string& label) {
        auto url = app->page_url(label);
        EXPECT_TRUE(url);
        return url ? url->substr(url->find("token=") + 6) : std::string();
    }

    // Null on failure, so callers assert the pointer before using it. The error is rendered only
    // when the expectation fails, as a connected client has no error to read.
    std::unique_ptr<WsClient> connect(const std::string& label) {
        auto client = WsClient::connect(app->ipc_port(), "/ipc?token=" + token_of(label));
        EXPECT_TRUE(client) << client.error().render();
        return client ? std::move(*client) : nullptr;
    }

    // Guards slow_started and slow_released. Declared before running because members are destroyed
    // in reverse: the application stops while the mutex and condition variable its tasks use still
    // exist.
    std::mutex slow_mutex;
    std::condition_variable slow_wake;
    int slow_started = 0;
    bool slow_released = false;
    std::unique_ptr<RunningApp> running;
    std::optional<AppHandle> app;
};

TEST_F(Transport, RefusesTheUpgradeWithoutAValidToken) {
    const std::string main_token = token_of("main");
    std::string wrong = main_token;
    // Same length, one character off: a token ending in 0 now ends in 1, and any other ending
    // becomes 0.
    wrong.back() = wrong.back() == '0' ? '1' : '0';
    for (const std::string& target : {std::string("/ipc"), std::string("/ipc?token="), "/ipc?token=" + wrong,
                                     "/ipc?token=" + main_token.substr(0, 16), "/ipc?other=" + main_token}) {
        auto client = WsClient::connect(app->ipc_port(), target);
        ASSERT_FALSE(client) << target;
        EXPECT_NE(client.error().render().find("status 401"), std::string::npos) << client.error().render();
    }
}

TEST_F(Transport, RefusesCrossOriginUpgradesAndOtherPaths) {
    // The token is valid in all three requests, so the origin alone explains the 403 and the path
    // alone the 404. The own origin in between shows that sending an Origin header is not itself a
    // reason to refuse.
    auto foreign = WsClient::connect(app->ipc_port(), "/ipc?token=" + token_of("main"), "http://evil.example");
    ASSERT_FALSE(foreign);
    EXPECT_NE(foreign.error().render().find("status 403"), std::string::npos) << foreign.error().render();
    auto own = WsClient::connect(app->ipc_port(), "/ipc?token=" + token_of("main"),
                                 "http://127.0.0.1:" + std::to_string(app->ipc_port()));
    EXPECT_TRUE(own) << own.error().render();
    auto elsewhere = WsClient::connect(app->ipc_port(), "/socket?token=" + token_of("main"));
    ASSERT_FALSE(elsewhere);
    EXPECT_NE(elsewhere.error().render().find("status 404"), std::string::npos);
}

TEST_F(Transport, AConnectionIsBoundToTheLabelOfItsToken) {
    auto main = connect("main");
    auto files = connect("files");
    ASSERT_TRUE(main && files);
    // A label in the message cannot change who is calling.
    ASSERT_TRUE(main->send(R"({"id":1,"cmd":"whoami","args":{"label":"files"}})"));
    ASSERT_TRUE(files->send(R"({"id":1,"cmd":"whoami"})"));
    EXPECT_EQ(*main->read_json(), Json({{"id", 1}, {"ok", "main"}}));
    EXPECT_EQ(*files->read_json(), Json({{"id", 1}, {"ok", "files"}}));
}

TEST_F(Transport, RepliesCarryTheCallIdAndErrorsTheirValue) {
    auto page = connect("main");
    ASSERT_TRUE(page);
    ASSERT_TRUE(page->send(R"({"id":41,"cmd":"echo","args":{"x":[1,"two",null]}})"));
    EXPECT_EQ(*page->read_json(), Json::parse(R"({"id":41,"ok":{"x":[1,"two",null]}})"));
    ASSERT_TRUE(page->send(R"({"id":42,"cmd":"missing_cmd","args":{}})"));
    EXPECT_EQ(*page->read_json(), Json::parse(R"({"id":42,"err":"Command missing_cmd not found"})"));
}

TEST_F(Transport, MalformedMessagesGetAnErrorAndTheConnectionKeepsWorking) {
    auto page = connect("main");
    auto bystander = connect("files");
    ASSERT_TRUE(page && bystander);
    struct Case {
        std::string text;
        // The id the error reply must carry: null when the message has none that can be used, as
        // with -1 or "7", and the call's own when only the command is missing or of the wrong
        // type.
        Json id;
    };
    const Case cases[] = {
        {"not json", nullptr},
        {"[1,2]", nullptr},
        {R"({"cmd":"echo"})", nullptr},
        {R"({"id":-1,"cmd":"echo"})", nullptr},
        {R"({"id":"7","cmd":"echo"})", nullptr},
        {R"({"id":7})", 7},
        {R"({"id":9,"cmd":42})", 9},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(page->send(c.text));
        auto reply = page->read_json();
        ASSERT_TRUE(reply) << c.text << ": " << reply.error().render();
        EXPECT_EQ((*reply)["id"], c.id) << c.text;
        ASSERT_TRUE((*reply)["err"].is_string()) << reply->dump();
        EXPECT_NE((*reply)["err"].get<std::string>().find("malformed IPC message"), std::string::npos);
    }
    ASSERT_TRUE(page->send("binary", /*binary=*/true));
    EXPECT_TRUE(page->read_json()->contains("err"));

    ASSERT_TRUE(page->send(R"({"id":10,"cmd":"echo","args":1})"));
    EXPECT_EQ(*page->read_json(), Json({{"id", 10}, {"ok", 1}}));
    // Nothing reached the other window's page.
    ASSERT_TRUE(bystander->send(R"({"id":1,"cmd":"whoami"})"));
    EXPECT_EQ(*bystander->read_json(), Json({{"id", 1}, {"ok", "files"}}));
}

TEST_F(Transport, AnEscapedLoneSurrogateIsRefusedWithTheCallsId) {
    auto page = connect("main");
    ASSERT_TRUE(page);
    for (const std::string command : {"echo", "later"}) {
        // A high surrogate alone, a low one nested in an object, and a high one followed by an
        // ordinary letter instead of a low one.
        for (const std::string text : {R"("\ud800")", R"({"k":["\udfff"]})", R"("\ud800\u0041")"}) {
            ASSERT_TRUE(page->send(R"({"id":71,"cmd":")" + command + R"(","args":)" + text + "}"));
            auto reply = page->read_json();
            ASSERT_TRUE(reply) << text << ": " << reply.error().render();
            EXPECT_EQ((*reply)["id"], 71) << text;
            ASSERT_TRUE((*reply)["err"].is_string()) << reply->dump();
            EXPECT_TRUE((*reply)["err"].get<std::string>().starts_with("malformed IPC message: ")) << reply->dump();
        }
        // A high and a low surrogate together are valid. read() gives the text itself, so the
        // escapes must come back as escapes and not as encoded UTF-8.
        ASSERT_TRUE(page->send(R"({"id":72,"cmd":")" + command + R"(","args":"\ud83d\ude00"})"));
        EXPECT_EQ(*page->read(), R"({"id":72,"ok":"\ud83d\ude00"})") << "a pair is one character";
    }
}

// An upgrade or page request, as raw text, with the Origin lines given.
std::string request_with_origins(std::uint16_t port, const std::string& target, const std::vector<std::string>& origins,
                                 bool upgrade) {
    std::string text = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
    if (upgrade)
        text += "Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
    for (const auto& origin : origins)
        text += "Origin: " + origin + "\r\n";
    return text + "\r\n";
}

TEST_F(Transport, ARequestWithMoreThanOneOriginIsRefused) {
    const std::uint16_t port = app->ipc_port();
    const std::string own = "http://127.0.0.1:" + std::to_string(port);
    const std::string ipc = "/ipc?token=" + token_of("main");
    struct Case {
        std::string target;
        std::vector<std::string> origins;
        bool upgrade;
        std::string status;
    };
    // Two Origin lines are refused in either order and even when they are equal, for an upgrade as
    // for a page. The last two rows send the own origin once and succeed, so it is the second line
    // that causes the refusal.
    const Case cases[] = {
        {ipc, {own, "http://evil.example"}, true, "403"},
        {ipc, {"http://evil.example", own}, true, "403"},
        {ipc, {own, own}, true, "403"},
        {"/index.html", {own, "http://evil.example"}, false, "403"},
        {ipc, {own}, true, "101"},
        {"/index.html", {own}, false, "200"},
    };
    for (const auto& c : cases) {
        auto connection = RawConnection::open(port);
        ASSERT_TRUE(connection) << connection.error().render();
        ASSERT_TRUE(connection->send(request_with_origins(port, c.target, c.origins, c.upgrade)));
        auto answer = connection->read_answer();
        ASSERT_TRUE(answer) << answer.error().render();
        EXPECT_TRUE(answer->starts_with("HTTP/1.1 " + c.status + " ")) << c.target << " " << c.origins.size() << ": "
                                                                        << answer->substr(0, answer->find('\r'));
    }
}

// Pages and the IPC upgrade answer only a request for the server's own address: under another
// name (a DNS name rebound to the loopback) they are 421 and the connection closes.
TEST_F(Transport, ARequestForAnotherHostIsMisdirected) {
    const std::uint16_t port = app->ipc_port();
    const std::string own = "127.0.0.1:" + std::to_string(port);
    const std::string ipc = "/ipc?token=" + token_of("main");
    const std::string upgrade = "Connection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
                                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n";
    struct Case {
        std::vector<std::string> hosts; // one Host line each
        std::string status;
    };
    // Near misses of the own address: a wrong name, the port left out or one too high, the address
    // as the start of a longer name, the IPv6 loopback, an empty value, no Host line at all and a
    // second line after a correct one. The last row is the correct address; its status is empty
    // since the success code depends on the kind of request.
    const Case cases[] = {
        {{"evil.example:" + std::to_string(port)}, "421"},
        {{"localhost:" + std::to_string(port)}, "421"},
        {{"127.0.0.1"}, "421"},
        {{"127.0.0.1:" + std::to_string(port + 1)}, "421"},
        {{own + ".evil.example"}, "421"},
        {{"[::1]:" + std::to_string(port)}, "421"},
        {{""}, "421"},
        {{}, "421"},
        {{own, "evil.example"}, "421"},
        {{own}, ""},
    };
    for (const bool upgrading : {false, true}) {
        for (const auto& c : cases) {
            std::string text = "GET " + (upgrading ? ipc : "/index.html?token=" + token_of("main")) + " HTTP/1.1\r\n";
            for (const auto& host : c.hosts)
                text += "Host: " + host + "\r\n";
            if (upgrading)
                text += upgrade;
            auto connection = RawConnection::open(port);
            ASSERT_TRUE(connection) << connection.error().render();
            ASSERT_TRUE(connection->send(text + "\r\n"));
            auto answer = connection->read_answer();
            ASSERT_TRUE(answer) << answer.error().render();
            // An empty status stands for success: 101 when upgrading, 200 for a page.
            const std::string status = c.status.empty() ? (upgrading ? "101" : "200") : c.status;
            EXPECT_TRUE(answer->starts_with("HTTP/1.1 " + status + " "))
                << (upgrading ? "upgrade" : "page") << " for " << (c.hosts.empty() ? "no Host" : c.hosts.front()) << ": "
                << answer->substr(0, answer->find('\r'));
            if (status == "421") {
                EXPECT_EQ(answer->find("<script"), std::string::npos) << "a page was served";
                EXPECT_TRUE(connection->closed_by_server(5000ms)) << "the connection stays open";
            }
        }
    }
    // The page's own address still works on a new connection.
    auto page = http_get(port, "/index.html?token=" + token_of("main"));
    ASSERT_TRUE(page) << page.error().render();
    EXPECT_EQ(page->status, 200u);
}

TEST_F(Transport, EveryAnswerAsksForNoReferrer) {
    for (const std::string& target : {"/?token=" + token_of("main"), std::string("/app.js"), std::string("/missing.css"),
                                     std::string("/ipc")}) {
        auto answer = http_get(app->ipc_port(), target);
        ASSERT_TRUE(answer) << target << ": " << answer.error().render();
        EXPECT_EQ(answer->headers["Referrer-Policy"], "no-referrer") << target;
    }
    // A refused upgrade is checked over a raw connection, as WsClient reports an error text and no
    // headers. The search includes the line breaks on both sides, so the header must match as a
    // whole line.
    auto refused = RawConnection::open(app->ipc_port());
    ASSERT_TRUE(refused);
    ASSERT_TRUE(refused->send(request_with_origins(app->ipc_port(), "/ipc", {}, true)));
    auto answer = refused->read_answer();
    ASSERT_TRUE(answer) << answer.error().render();
    EXPECT_TRUE(answer->starts_with("HTTP/1.1 401 ")) << *answer;
    EXPECT_NE(answer->find("\r\nReferrer-Policy: no-referrer\r\n"), std::string::npos) << *answer;
}

TEST_F(Transport, EventsAndChannelValuesArriveOnTheWindowsConnection) {
    auto main = connect("main");
    auto files = connect("files");
    ASSERT_TRUE(main && files);
    // The page is attached once a call has been answered on its connection.
    ASSERT_TRUE(main->send(R"({"id":1,"cmd":"echo"})"));
    ASSERT_TRUE(main->read_json());
    ASSERT_TRUE(files->send(R"({"id":1,"cmd":"echo"})"));
    ASSERT_TRUE(files->read_json());

    // Sent to files first: main's first message must then be the broadcast, which shows that the
    // targeted event skipped it, while files sees both in the order they were emitted.
    ASSERT_TRUE(app->emit_to("files", "only-files", Json(1)));
    ASSERT_TRUE(app->emit("everyone", Json{{"a", true}}));
    ASSERT_TRUE(app->send_to_channel("main", 3, Json("chunk")));
    EXPECT_EQ(*main->read_json(), Json({{"event", "everyone"}, {"payload", {{"a", true}}}}));
    EXPECT_EQ(*main->read_json(), Json({{"channel", 3}, {"payload", "chunk"}}));
    EXPECT_EQ(*files->read_json(), Json({{"event", "only-files"}, {"payload", 1}}));
    EXPECT_EQ(*files->read_json(), Json({{"event", "everyone"}, {"payload", {{"a", true}}}}));
}

TEST_F(Transport, ClosingTheWindowEndsItsConnectionAndRetiresItsToken) {
    const std::string token = token_of("files");
    auto files = connect("files");
    ASSERT_TRUE(files);
    ASSERT_TRUE(files->send(R"({"id":1,"cmd":"echo"})"));
    ASSERT_TRUE(files->read_json());
    ASSERT_TRUE(app->close_window("files"));
    EXPECT_FALSE(files->read(2000ms)) << "the connection closes";
    auto again = WsClient::connect(app->ipc_port(), "/ipc?token=" + token);
    ASSERT_FALSE(again);
    EXPECT_NE(again.error().render().find("status 401"), std::string::npos);
}

TEST_F(Transport, ServesPagesWithInitScriptsAndTheirPolicy) {
    auto page = http_get(app->ipc_port(), "/?token=" + token_of("main"));
    ASSERT_TRUE(page) << page.error().render();
    EXPECT_EQ(page->status, 200u);
    EXPECT_EQ(page->headers["Content-Type"], "text/html; charset=utf-8");
    const std::string& body = page->body;
    // Offsets into the body, compared to prove order. A missing <head> gives npos, the largest
    // value, and fails the first comparison.
    auto head = body.find("<head>");
    auto init = body.find("window.__MERIVANE_LOG_LEVEL__ = \"info\";");
    auto title = body.find("<title>");
    ASSERT_NE(init, std::string::npos);
    EXPECT_LT(head, init);
    EXPECT_LT(init, title) << "init scripts run before the page's own content";
    EXPECT_NE(body.find("__MERIVANE_IPC__"), std::string::npos) << "the bridge script is injected";

    const std::string csp = page->headers["Content-Security-Policy"];
    // Group 1 is the nonce named in the header. The same value must stand in a nonce attribute in
    // the body, as the two have to agree for the nonce to admit a script.
    merivane::testing::RegexGroups nonce;
    ASSERT_TRUE(merivane::testing::regex_search(csp, nonce, merivane::testing::Regex("'nonce-([0-9a-f]+)'"))) << csp;
    EXPECT_NE(body.find("nonce=\"" + nonce[1] + "\""), std::string::npos);
    EXPECT_TRUE(csp.ends_with("; style-src 'self' 'unsafe-inline'")) << csp;
    EXPECT_NE(csp.find("script-src 'self' 'wasm-unsafe-eval' 'sha256-asset' 'sha256-"), std::string::npos) << csp;

    auto second = http_get(app->ipc_port(), "/index.html");
    ASSERT_TRUE(second);
    EXPECT_NE(second->headers["Content-Security-Policy"], csp) << "a fresh nonce per answer";
}

TEST_F(Transport, AnswersAssetsMissingPathsAndOtherMethods) {
    struct Case {
        std::string method, target;
        unsigned status;
        std::string content_type;
    };
    // HEAD must give the status and type that GET gives. A path climbing above the root is a
    // missing file, not the index page; a GET of the IPC path without an upgrade is a bad request;
    // and POST is refused even for a page that exists.
    const Case cases[] = {
        {"GET", "/app.js", 200, "text/javascript; charset=utf-8"},
        {"HEAD", "/app.js", 200, "text/javascript; charset=utf-8"},
        {"GET", "/missing.css", 404, "text/plain; charset=utf-8"},
        {"GET", "/../index.html", 404, "text/plain; charset=utf-8"},
        {"GET", "/ipc", 400, "text/plain; charset=utf-8"},
        {"POST", "/index.html", 405, "text/plain; charset=utf-8"},
    };
    for (const auto& c : cases) {
        auto answer = http_get(app->ipc_port(), c.target, c.method);
        ASSERT_TRUE(answer) << c.method << " " << c.target << ": " << answer.error().render();
        EXPECT_EQ(answer->status, c.status) << c.method << " " << c.target;
        EXPECT_EQ(answer->headers["Content-Type"], c.content_type) << c.method << " " << c.target;
    }
    auto script = http_get(app->ipc_port(), "/app.js");
    EXPECT_EQ(script->body, "console.log(1)");
}

TEST_F(Transport, DeeplyNestedArgumentsAreRefusedAndTheNextCallAnswers) {
    auto page = connect("main");
    ASSERT_TRUE(page);
    // Deep enough that a parser recursing without a limit could exhaust its stack. The array text
    // is 200000 opening and as many closing brackets, 400000 bytes; the object text comes to
    // 1200001.
    constexpr std::size_t depth = 200000;
    std::string deep_object;
    for (std::size_t i = 0; i < depth; ++i)
        deep_object += R"({"a":)";
    deep_object += "1" + std::string(depth, '}');
    std::string deep_array = std::string(depth, '[') + std::string(depth, ']');
    std::uint64_t id = 0;
    for (const std::string command : {"echo", "later"}) {
        for (const std::string* deep : {&deep_array, &deep_object}) {
            // Ids run on across the rounds: the four refused calls take 1, 3, 5 and 7 and the
            // calls that follow them 2, 4, 6 and 8, so a late or repeated reply would not match.
            const std::uint64_t refused = ++id;
            ASSERT_TRUE(page->send(R"({"id":)" + std::to_string(refused) + R"(,"cmd":")" + command + R"(","args":)" +
                                   *deep + "}"));
            auto reply = page->read_json();
            ASSERT_TRUE(reply) << command << ": " << reply.error().render();
            EXPECT_EQ((*reply)["id"], refused) << command;
            ASSERT_TRUE((*reply)["err"].is_string()) << reply->dump();
            EXPECT_NE((*reply)["err"].get<std::string>().find("recursion limit exceeded"), std::string::npos)
                << reply->dump();

            const std::uint64_t next = ++id;
            ASSERT_TRUE(page->send(R"({"id":)" + std::to_string(next) + R"(,"cmd":")" + command + R"(","args":[[1]]})"));
            EXPECT_EQ(*page->read_json(), Json({{"id", next}, {"ok", {{1}}}})) << command;
        }
    }
}

TEST_F(Transport, TheEmptyCommandNameIsAnUnknownCommand) {
    auto page = connect("main");
    ASSERT_TRUE(page);
    ASSERT_TRUE(page->send(R"({"id":8,"cmd":""})"));
    // The name is put into the message as it is, hence the two spaces.
    EXPECT_EQ(*page->read(), R"({"id":8,"err":"Command  not found"})");
    auto reply = invoke_and_wait(*app, "main", "");
    ASSERT_TRUE(reply);
    ASSERT_FALSE(*reply);
    EXPECT_EQ(rejection_payload(reply->error()), R"("Command  not found")");
}

TEST_F(Transport, RepliesCarryTheWireWritersTextAsItStands) {
    auto page = connect("main");
    ASSERT_TRUE(page);
    ASSERT_TRUE(page->send(R"({"id":5,"cmd":"numbers"})"));
    // Compared as text through read(), because parsing would make 1e15 and 1000000000000000.0
    // equal and hide the spelling under test.
    EXPECT_EQ(*page->read(), R"({"id":5,"ok":[1000000000000000.0,0.00001,1.5e-7]})");
    // Arguments echoed come back byte for byte, blanks and number spellings included.
    ASSERT_TRUE(page->send(R"({"id":6,"cmd":"echo","args":{ "x" : [1.0e2, -0, "\u00e9"] }})"));
    EXPECT_EQ(*page->read(), R"({"id":6,"ok":{ "x" : [1.0e2, -0, "\u00e9"] }})");
}

TEST_F(Transport, LargeRepliesArriveWholeAndInOrderAndLeaveTheirBufferForTheNext) {
    auto page = connect("main");
    ASSERT_TRUE(page);
    const std::size_t large = 3 * wire::kKeptTextBufferMin;
    const std::string letters(large, 'q');
    // Sent together: each reply is one whole message, in the order of the calls.
    ASSERT_TRUE(page->send(R"({"id":1,"cmd":"large","args":)" + std::to_string(large) + "}"));
    ASSERT_TRUE(page->send(R"({"id":2,"cmd":"whoami"})"));
    ASSERT_TRUE(page->send(R"({"id":3,"cmd":"large","args":-)" + std::to_string(large) + "}"));
    ASSERT_TRUE(page->send(R"({"id":4,"cmd":"large","args":0})"));
    // Whole texts are compared in call order. The minus sign before the length in call 3 is what
    // turns its reply into an err, and the 0 in call 4 gives an empty string.
    EXPECT_EQ(*page->read(), R"({"id":1,"ok":")" + letters + R"("})");
    EXPECT_EQ(*page->read(), R"({"id":2,"ok":"main"})");
    EXPECT_EQ(*page->read(), R"({"id":3,"err":")" + letters + R"("})");
    EXPECT_EQ(*page->read(), R"({"id":4,"ok":""})");
    // Once sent, the large texts' storage is kept for the next writer.
    EXPECT_TRUE(wait_until([] { return wire::kept_text_buffers() > 0; }));
    EXPECT_GE(wire::take_text_buffer().capacity(), large);
}

// Each length field's edges: the page's client refuses a frame whose length is not in its
// shortest form.
TEST_F(Transport, RepliesAtEachFrameLengthEdgeArriveWhole) {
    auto page = connect("main");
    ASSERT_TRUE(page);
    // The wrapping is 14 characters before the letters and 2 after, so 16 is the smallest message
    // possible, with no letters at all; 126 takes 110 letters.
    const std::string head = R"({"id":1,"ok":")", tail = R"("})";
    // WebSocket frames store a length up to 125 in 7 bits, up to 65535 in 16 more and anything
    // larger in 64. Both sides of each step are tried: 125 and 126, then 65535 and 65536.
    for (const std::size_t message : {std::size_t{16}, std::size_t{125}, std::size_t{126}, std::size_t{65535},
                                      std::size_t{65536}, std::size_t{65537}}) {
        const std::size_t letters = message - head.size() - tail.size();
        ASSERT_TRUE(page->send(R"({"id":1,"cmd":"large","args":)" + std::to_string(letters) + "}"));
        auto reply = page->read();
        ASSERT_TRUE(reply) << message << ": " << reply.error().render();
        EXPECT_EQ(*reply, head + std::string(letters, 'q') + tail) << message;
    }
}

// A reply larger than the sockets hold stays in flight until the page reads; a ping arriving
// meanwhile is answered after it, never inside its frame.
TEST_F(Transport, APongWaitsForTheReplyInFlight) {
    auto page = connect("main");
    ASSERT_TRUE(page);
    const std::size_t large = 8u << 20;
    ASSERT_TRUE(page->send(R"({"id":1,"cmd":"large","args":)" + std::to_string(large) + "}"));
    // Bytes waiting at the client mean that the reply has begun to go out, so the ping is sent
    // while it is still in flight. Reading before the ping could let the reply finish first.
    ASSERT_TRUE(wait_until([&] { return page->unread_bytes() > 0; }));
    ASSERT_TRUE(page->ping());
    auto reply = page->read();
    ASSERT_TRUE(reply) << reply.error().render();
    // EXPECT_TRUE on the comparison, with the size as message, keeps a failure from printing
    // megabytes of text.
    EXPECT_TRUE(*reply == R"({"id":1,"ok":")" + std::string(large, 'q') + R"("})") << reply->size();
    ASSERT_TRUE(page->send(R"({"id":2,"cmd":"whoami"})"));
    EXPECT_EQ(*page->read(), R"({"id":2,"ok":"main"})");
    // Pongs are counted as reads pass them. This one follows the large reply, so it takes the read
    // of the second reply to reach it; checking earlier could find 0.
    EXPECT_EQ(page->pongs(), 1);
}

// Events emitted far faster than frames go out one a write: a page that takes whatever has
// arrived (reads of 1 MiB, parsing only afterwards) gets every one, whole and in order, and stays.
TEST_F(Transport, ABurstOfEventsReachesAPageThatReadsWholeAndInOrder) {
    merivane::testing::LogCapture log;
    auto page = RawPage::connect(app->ipc_port(), "/ipc?token=" + token_of("main"));
    ASSERT_TRUE(page) << page.error().render();
    ASSERT_TRUE(page->send_frame(RawPage::text, R"({"id":1,"cmd":"whoami"})")); // answered: attached
    auto attached = page->read_frame();
    ASSERT_TRUE(attached) << attached.error().render();
    ASSERT_EQ(attached->payload, R"({"id":1,"ok":"main"})");

    constexpr int events = 100000;
    // Declared before the emitter that writes it, so that it outlives the join in the jthread's
    // destructor when an assertion returns early.
    std::atomic<int> refused{0};
    std::jthread emitter([&] {
        for (int i = 0; i < events; ++i)
            if (!app->emit_to("main", "burst", Json(i)))
                ++refused;
    });
    auto arrived = page->drain_texts(events, [](int i, std::string_view payload) {
        // Text that does not parse becomes a default Json, which differs from the expected event,
        // so the frame is refused by its index instead of throwing.
        return parse_json(std::string(payload)).value_or(Json()) == Json{{"event", "burst"}, {"payload", i}};
    });
    ASSERT_TRUE(arrived) << arrived.error().render();
    // The count is final only after the join; the emitter could otherwise still add to it while
    // the test reads it.
    emitter.join();
    EXPECT_EQ(refused.load(), 0);
    ASSERT_TRUE(page->send_frame(RawPage::text, R"({"id":2,"cmd":"whoami"})"));
    auto reply = page->read_frame();
    ASSERT_TRUE(reply) << reply.error().render();
    EXPECT_EQ(reply->payload, R"({"id":2,"ok":"main"})");
    EXPECT_FALSE(log.contains("is not reading"));
}

TEST_F(Transport, BinaryRepliesCarryTheCallIdBigEndianThenTheBody) {
    auto page = connect("main");
    ASSERT_TRUE(page);
    ASSERT_TRUE(page->send(R"({"id":258,"cmd":"bytes","args":3})"));
    // 258 is 0x0102, so the eight id bytes end in 1 and 2, followed by the body 0, 1, 2: eleven
    // bytes. The explicit length is needed since the text starts with a zero byte.
    EXPECT_EQ(*page->read(), std::string("\0\0\0\0\0\0\x01\x02\0\x01\x02", 11));
    // An empty body is the id alone; a large id keeps all eight bytes.
    ASSERT_TRUE(page->send(R"({"id":1099511627776,"cmd":"bytes","args":0})"));
    // 1099511627776 is 2 to the power 40, which sets the sixth byte from the end.
    EXPECT_EQ(*page->read(), std::string("\0\0\x01\0\0\0\0\0", 8));
    // JSON replies go on as before on the same connection.
    ASSERT_TRUE(page->send(R"({"id":9,"cmd":"whoami"})"));
    EXPECT_EQ(*page->read(), R"({"id":9,"ok":"main"})");

    auto in_process = invoke_and_wait(*app, "main", "bytes", JsonArgs::from_json(Json(2)));
    ASSERT_TRUE(in_process && *in_process);
    EXPECT_EQ((*in_process)->bytes, (std::vector<std::uint8_t>{0, 1}));
}

TEST_F(Transport, SlowAsynchronousCallsDoNotHoldUpOthers) {
    auto page = connect("main");
    ASSERT_TRUE(page);
    constexpr int slow_calls = 16;
    for (int i = 1; i <= slow_calls; ++i)
        ASSERT_TRUE(page->send(R"({"id":)" + std::to_string(i) + R"(,"cmd":"slow"})"));
    // Waits until all sixteen have started, reading the count under the mutex the tasks change it
    // under. Only then does timing the echo say anything about calls being held up.
    ASSERT_TRUE(wait_until([&] {
        std::lock_guard lock(slow_mutex);
        return slow_started == slow_calls;
    })) << "every slow call holds a blocking thread at once";

    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(page->send(R"({"id":100,"cmd":"echo","args":"now"})"));
    auto reply = page->read_json();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(reply) << reply.error().render();
    EXPECT_EQ(*reply, Json({{"id", 100}, {"ok", "now"}}));
    // Half of the two seconds a slow call may hold its thread, so an echo queued behind a newly
    // started one would miss it.
    EXPECT_LT(elapsed, 1s);
    // A further asynchronous call gets a thread of its own too.
    ASSERT_TRUE(page->send(R"({"id":101,"cmd":"later","args":"also"})"));
    EXPECT_EQ(*page->read_json(), Json({{"id", 101}, {"ok", "also"}}));

    release_slow_calls();
    // Replies may come in any order. A set drops a repeated id, so sixteen distinct ones mean each
    // call was answered once.
    std::set<std::uint64_t> answered;
    for (int i = 0; i < slow_calls; ++i) {
        auto done = page->read_json();
        ASSERT_TRUE(done) << done.error().render();
        EXPECT_EQ((*done)["ok"], "done");
        answered.insert((*done)["id"].get<std::uint64_t>());
    }
    EXPECT_EQ(answered.size(), static_cast<std::size_t>(slow_calls));
}

} // namespace
} // namespace merivane::framework

namespace merivane::framework {
namespace {

// Linux limits a thread's name to 15 characters and a terminator, which is what the buffer holds.
// The name is that of the calling thread, so the place of the call matters.
std::string thread_name() {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

TEST(TransportDispatch, CommandsRunWhereTheCallArrivesUnlessTheyNeedTheMainThread) {
    Builder builder;
    builder.invoke_handler([](CommandInvocation& call) {
        call.resolve(Json{{"main", call.app().on_main_thread()}, {"thread", thread_name()}});
        return true;
    });
    builder.main_thread_commands([](std::string_view command) { return command == "main_work"; });
    auto running = testing::RunningApp::start(std::move(builder), testing::make_context());
    ASSERT_TRUE(running);
    auto app = running->handle();
    const std::string url = *app.page_url("main");
    auto page = testing::WsClient::connect(app.ipc_port(), "/ipc?token=" + url.substr(url.find("token=") + 6));
    ASSERT_TRUE(page) << page.error().render();

    ASSERT_TRUE((*page)->send(R"({"id":1,"cmd":"plain"})"));
    EXPECT_EQ(*(*page)->read_json(), Json({{"id", 1}, {"ok", {{"main", false}, {"thread", "ipc-transport"}}}}));
    ASSERT_TRUE((*page)->send(R"({"id":2,"cmd":"main_work"})"));
    auto on_main = (*page)->read_json();
    ASSERT_TRUE(on_main);
    EXPECT_EQ((*on_main)["ok"]["main"], true);

    // In process, the caller's thread serves the call.
    auto reply = testing::invoke_and_wait(app, "main", "plain");
    ASSERT_TRUE(reply);
    // thread_name() here runs on the test's thread, so equality ties the handler to that thread's
    // name and not to the transport's.
    EXPECT_EQ(testing::as_json(*reply), testing::JsonReply(Json{{"main", false}, {"thread", thread_name()}}));
}

TEST(TransportPages, GlobalScriptsComeAfterTheBridgeAndBeforePluginScriptsOnlyWhenEnabled) {
    // The same scripts are configured in both rounds, so the flag alone decides whether the global
    // one is in the page.
    for (bool enabled : {true, false}) {
        auto context = testing::make_context();
        context.config.app.with_global_api = enabled;
        context.global_scripts = {"installGlobals();"};
        Builder builder;
        builder.plugin(Plugin{"log", {"pluginInit();"}, {}, {}});
        auto running = testing::RunningApp::start(std::move(builder), std::move(context));
        ASSERT_TRUE(running);
        auto page = testing::http_get(running->handle().ipc_port(), "/");
        ASSERT_TRUE(page) << page.error().render();
        auto bridge = page->body.find("__MERIVANE_IPC__");
        auto globals = page->body.find("installGlobals();");
        auto plugin = page->body.find("pluginInit();");
        ASSERT_NE(plugin, std::string::npos);
        if (enabled) {
            // npos is the largest value, so a missing global script would pass the comparison with
            // the bridge; a missing bridge fails it by itself.
            ASSERT_NE(globals, std::string::npos);
            EXPECT_LT(bridge, globals);
            EXPECT_LT(globals, plugin);
        } else {
            EXPECT_EQ(globals, std::string::npos);
        }
    }
}

} // namespace
} // namespace merivane::framework
