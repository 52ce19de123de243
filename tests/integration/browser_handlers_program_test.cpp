/*
 * Drives the program binary over its WebSocket and checks which events a tab's pages cause. The
 * fixture serves small fixed pages from an in-process HTTP server; the test starts the program,
 * takes port and token from its first window line and connects. Commands go out through invoke,
 * and both it and await_event add the events they read to one shared list, so an event that
 * arrived early can still meet a later expectation. The steps reuse one tab and depend on their
 * order. What the engine fetched is checked separately, from the server's own record of requests.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "framework/test_support.hpp"
#include "integration/child_process.hpp"
#include "integration/page_server.hpp"
#include "integration/program_root.hpp"
#include "integration/window_line.hpp"
#include "testing/http_server.hpp"
#include "testing/poll.hpp"

// What a tab's pages report through the program, with Debian's Chromium as the engine and a local
// HTTP server's pages: titles, addresses, load ends and errors, the user-agent override, new-tab
// requests, featured popups and external protocols.
namespace merivane::testing {
namespace {

using namespace std::chrono_literals;
using framework::testing::WsClient;
namespace fs = std::filesystem;

// The server belongs to the fixture while the program is a local of the test body, so the child
// object is destroyed before the server its pages come from.
class BrowserHandlersProgram : public ProgramRootTest {
protected:
    BrowserHandlersProgram() : ProgramRootTest("mv-handlers-") {}

    void SetUp() override {
        // The base set-up comes first because root is used further down. Skipping here also skips
        // the test body, which can therefore use server without a null check.
        ProgramRootTest::SetUp();
        if (::access("/usr/lib/chromium/chromium", X_OK) != 0) GTEST_SKIP() << "Chromium is not installed (scripts/setup)";
        // A thread per connection: the engine keeps idle connections open, which would hold a
        // server that serves one at a time.
        server = std::make_unique<HttpServer>([](const HttpServer::Received& r) {
            HttpServer::Reply reply;
            reply.headers = {{"Content-Type", "text/html"}};
            // The title changes 100 ms after the script runs, so a reported "Two" shows that a
            // later title is followed and not just the one in the markup. The stylesheet link adds
            // a second request, on which the user agent can be checked too.
            if (r.target == "/t1")
                reply.body = "<!doctype html><title>One</title><link rel=stylesheet href=/s.css>"
                             "<script>setTimeout(() => { document.title = 'Two'; }, 100)</script><p>one";
            else if (r.target == "/s.css") {
                reply.headers = {{"Content-Type", "text/css"}};
                reply.body = "p { color: red }";
            } else if (r.target == "/missing") {
                reply.status = 404;
                reply.body = "<!doctype html><title>missing</title>";
            } else if (r.target == "/open")
                reply.body = "<!doctype html><title>open</title><script>window.open('/c')</script>";
            else if (r.target == "/pop")
                reply.body = "<!doctype html><title>pop</title>"
                             "<script>window.open('/p', 'x', 'width=300,height=200')</script>";
            else if (r.target == "/mail")
                reply.body = "<!doctype html><title>mail</title><script>location = 'mailto:a@b.c'</script>";
            else
                reply.body = "<!doctype html><title>page</title><p>" + r.target;
            // One connection per request: the server serves one connection at a time, and the
            // engine keeps idle ones open.
            reply.declared_length = static_cast<long long>(reply.body.size());
            // The lambda holds its own copy of the body, since reply is a local that is gone once
            // the handler has returned.
            reply.stream = [body = reply.body](const std::function<bool(std::string_view)>& write) { write(body); };
            return reply;
        }, HttpServer::Serving::thread_per_connection);
        // Openers the program must never run: they leave a mark when they do.
        fake_bin = root / "bin";
        fs::create_directories(fake_bin);
        for (const char* name : {"xdg-open", "xdg-email"}) {
            std::ofstream(fake_bin / name) << "#!/bin/sh\ntouch '" << (root / "opener-ran").string() << "'\n";
            fs::permissions(fake_bin / name, fs::perms::owner_all);
        }
    }

    // Sends one command and reads until the reply with the same id arrives. Events read on the way
    // are kept for await_event; dropping them would lose those the command caused before its
    // reply. Gives nullopt when the send fails or no reply comes within 20 s. A value means that
    // an answer came, not that the command succeeded: that is in the reply's "ok".
    std::optional<Json> invoke(const std::string& cmd, const Json& args) {
        const int id = ++next_id;
        if (!ws->send(Json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump())) return std::nullopt;
        auto reply = ws->read_until(
            [&](const Json& m) {
                if (m.contains("event")) events.push_back(m);
                return m.contains("id") && m["id"] == id;
            },
            20s);
        if (!reply) return std::nullopt;
        return *reply;
    }

    // Looks through the stored events first, then reads on until one matches or the time is up.
    // The payload must be equal as a whole, so an extra or missing field is no match. Events are
    // not used up, so an equal one from an earlier step would also satisfy a later call; each step
    // needs a payload of its own.
    bool await_event(const std::string& name, const Json& payload, std::chrono::milliseconds timeout = 30s) {
        auto seen = [&] {
            return std::ranges::any_of(events, [&](const Json& e) { return e["event"] == name && e["payload"] == payload; });
        };
        if (seen()) return true;
        return ws->read_until(
                     [&](const Json& m) {
                         if (m.contains("event")) events.push_back(m);
                         return seen();
                     },
                     timeout)
            .has_value();
    }

    // For failure messages: one event per line, without the language events, which have no part in
    // these checks.
    std::string events_text() const {
        std::string out;
        for (const auto& e : events)
            if (e["event"] != "lang-change-event") out += e.dump() + "\n";
        return out;
    }

    std::vector<HttpServer::Received> requests_for(const std::string& path) const {
        std::vector<HttpServer::Received> out;
        for (const auto& r : server->received())
            if (r.target == path) out.push_back(r);
        return out;
    }

    static Json ok(Json data) { return {{"status", "ok"}, {"data", std::move(data)}}; }

    // The display form of a loopback address with a plain path.
    static Json presented(const std::string& url) {
        const auto path_at = url.find('/', url.find("//") + 2);
        const auto path = url.substr(path_at);
        return {{"origin", url.substr(0, path_at)}, {"encodedTail", path}, {"readableTail", path}};
    }

    std::unique_ptr<HttpServer> server;
    std::unique_ptr<WsClient> ws;
    // Grows for the whole test and is not cleared between steps.
    std::vector<Json> events;
    fs::path fake_bin;
    int next_id = 0;
};

TEST_F(BrowserHandlersProgram, PagesReportThroughTheTabsHandlers) {
    auto environment = env();
    environment["PATH"] = fake_bin.string();
    ChildProcess child(MERIVANE_BINARY, {}, environment, root.string());
    auto window = first_window_line(child, 30s);
    ASSERT_TRUE(window.has_value()) << child.stderr_text();
    auto connected = WsClient::connect(window->port, "/ipc?token=" + window->token);
    ASSERT_TRUE(connected.has_value()) << connected.error().render();
    ws = std::move(*connected);
    const auto page = [&](const std::string& path) { return server->base_url() + path; };

    auto created = invoke("create_browser_tab", {{"id", "h1"},
                                                 {"url", page("/t1")},
                                                 {"profileId", "default"},
                                                 {"userAgent", "MerivaneUA/1.0"},
                                                 {"rect", {{"x", 0}, {"y", 0}, {"width", 800}, {"height", 600}}},
                                                 {"scrollPos", {{"x", 0}, {"y", 0}}}});
    ASSERT_TRUE(created);
    // Here the answer itself is checked, because the later steps all work on this tab.
    ASSERT_EQ((*created)["ok"], true);
    EXPECT_TRUE(await_event("address-change-event",
                            ok({{"id", "h1"}, {"new_url", page("/t1")}, {"presentation", presented(page("/t1"))}})))
        << events_text();
    EXPECT_TRUE(await_event("browser-title-event", ok({{"id", "h1"}, {"title", "Two"}}))) << events_text();
    EXPECT_TRUE(await_event("end-load-event",
                            ok({{"id", "h1"}, {"url", page("/t1")}, {"status_code", 200}, {"is_main_frame", true}})))
        << events_text();
    // The override has to hold for the document and for what it loads. The emptiness check must
    // stop the test before got[0] is read.
    for (const std::string path : {"/t1", "/s.css"}) {
        auto got = requests_for(path);
        ASSERT_FALSE(got.empty()) << path;
        EXPECT_EQ(got[0].headers["user-agent"], "MerivaneUA/1.0") << path;
    }

    // An answer with status 404 is still a finished load: it gives end-load-event with its code.
    // The error event is for loads without any answer, as in the next step.
    ASSERT_TRUE(invoke("edit_browser_link", {{"id", "h1"}, {"newUrl", page("/missing")}}));
    EXPECT_TRUE(await_event("end-load-event", ok({{"id", "h1"},
                                                  {"url", page("/missing")},
                                                  {"status_code", 404},
                                                  {"is_main_frame", true}})))
        << events_text();

    // The final slash is needed twice: presented() looks for it, and the engine reports an address
    // without a path with "/" added.
    const auto refused = "http://127.0.0.1:" + std::to_string(refused_loopback_port()) + "/";
    ASSERT_TRUE(invoke("edit_browser_link", {{"id", "h1"}, {"newUrl", refused}}));
    EXPECT_TRUE(await_event("error-loading-event", ok({{"id", "h1"},
                                                       {"error_text", "net::ERR_CONNECTION_REFUSED"},
                                                       {"failed_url", refused},
                                                       {"is_main_frame", true},
                                                       {"presentation", presented(refused)}})))
        << events_text();

    // Shown, the tab's window.open of a plain window becomes a new-tab request; /c is never fetched.
    ASSERT_TRUE(invoke("open_browser_tab", {{"id", "h1"}}));
    ASSERT_TRUE(invoke("edit_browser_link", {{"id", "h1"}, {"newUrl", page("/open")}}));
    EXPECT_TRUE(await_event("open-new-tab-event", ok({{"id_from", "h1"},
                                                      {"url", page("/c")},
                                                      {"open_now", true},
                                                      {"presentation", presented(page("/c"))}})))
        << events_text();

    // A featured window is a popup over the tab, until the tab goes back.
    ASSERT_TRUE(invoke("edit_browser_link", {{"id", "h1"}, {"newUrl", page("/pop")}}));
    // The header as it stands before the popup has reported anything: active, the rest null. It is
    // also the base for the closed state below.
    const Json opened = ok({{"parent_id", "h1"},
                            {"active", true},
                            {"url", nullptr},
                            {"title", nullptr},
                            {"favicon_path", nullptr},
                            {"presentation", nullptr}});
    EXPECT_TRUE(await_event("popup-header-event", opened)) << events_text();
    EXPECT_TRUE(await_event("nav-state-event", ok({{"id", "h1"},
                                                   {"is_loading", false},
                                                   {"can_back", true},
                                                   {"can_forward", false},
                                                   {"popup_open", true}})))
        << events_text();
    // This polls the server's record and not the socket, so events that come in meanwhile are left
    // for the next await_event. The title "page" expected below is the one the handler's last
    // branch gives to /p.
    EXPECT_TRUE(poll_until([&] { return !requests_for("/p").empty(); }, 20s)) << "the popup loads its page";
    // Its first title and address reach the header.
    EXPECT_TRUE(await_event("popup-header-event", ok({{"parent_id", "h1"},
                                                      {"active", true},
                                                      {"url", nullptr},
                                                      {"title", "page"},
                                                      {"favicon_path", nullptr},
                                                      {"presentation", nullptr}})))
        << events_text();
    ASSERT_TRUE(invoke("go_back_page", {{"id", "h1"}}));
    // Only "active" differs from the opened header, so the title "page" must be back to null once
    // the popup is closed.
    Json closed = opened;
    closed["data"]["active"] = false;
    EXPECT_TRUE(await_event("popup-header-event", closed)) << events_text();

    // An external protocol is reported, never opened.
    ASSERT_TRUE(invoke("edit_browser_link", {{"id", "h1"}, {"newUrl", page("/mail")}}));
    // This payload is a bare string, so it is compared without the ok() wrapper.
    EXPECT_TRUE(await_event("external-protocol-event", "mailto:a@b.c")) << events_text();

    // Checked at the end, after several more navigations, so that a late fetch of /c would be on
    // record by now.
    EXPECT_TRUE(requests_for("/c").empty()) << "a refused window fetched nothing";
    EXPECT_FALSE(fs::exists(root / "opener-ran")) << "no opener of the program's PATH ran";

    // The program has to handle SIGTERM and leave with code 0; being killed by the signal would
    // not count as a normal end.
    child.signal(SIGTERM);
    EXPECT_EQ(child.wait(60s), 0) << child.stderr_text();
}

} // namespace
} // namespace merivane::testing
