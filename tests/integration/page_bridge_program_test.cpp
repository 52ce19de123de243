#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>

#include "framework/test_support.hpp"
#include "integration/child_process.hpp"
#include "integration/page_server.hpp"
#include "integration/program_root.hpp"
#include "integration/window_line.hpp"
#include "testing/http_server.hpp"
#include "testing/poll.hpp"

// Page scripts through the program and Debian's Chromium: a primed tab's page finds the frozen
// bridge before its own scripts run, and its posts reach the tab's store only on granted channels.
namespace merivane::testing {
namespace {

using namespace std::chrono_literals;
using framework::testing::WsClient;

// The page's own head script: it titles the page with what it finds of the bridge ("object:frozen"
// or "undefined") and, when the bridge is there and frozen, reports a scroll of 1500.
constexpr const char* kBridgePage =
    "<!doctype html><html><head><script>"
    "document.title = typeof __cefPageBridge +"
    "  (typeof __cefPageBridge === 'object' && Object.isFrozen(__cefPageBridge) ? ':frozen' : '');"
    "if (typeof __cefPageBridge === 'object' && Object.isFrozen(__cefPageBridge))"
    "  __cefPageBridge.send('scroll.position', {x: 0, y: 1500});"
    "</script></head><body>bridge</body></html>";

class PageBridgeProgram : public ProgramRootTest {
protected:
    PageBridgeProgram() : ProgramRootTest("mv-bridge-") {}

    void SetUp() override {
        ProgramRootTest::SetUp();
        if (::access("/usr/lib/chromium/chromium", X_OK) != 0) GTEST_SKIP() << "Chromium is not installed (scripts/setup)";
        server = one_page_server(kBridgePage);
    }

    Json call(const std::string& cmd, const Json& args) {
        const int id = ++next_id;
        EXPECT_TRUE(ws->send(Json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump()));
        auto reply = ws->read_until([&](const Json& m) {
            if (m.contains("event")) events.push_back(m);
            return m.contains("id") && m["id"] == id;
        }, 30s);
        return reply ? *reply : Json("no reply");
    }

    // Whether a title event of tab `id` said `title`, reading the window's messages for up to `limit`.
    bool titled(const std::string& id, const std::string& title, std::chrono::milliseconds limit) {
        const auto is_it = [&](const Json& m) {
            if (m.value("event", "") != "browser-title-event") return false;
            const auto payload = m["payload"].dump();
            return payload.find("\"id\":\"" + id + "\"") != std::string::npos &&
                   payload.find("\"title\":\"" + title + "\"") != std::string::npos;
        };
        if (std::ranges::any_of(events, is_it)) return true;
        return ws->read_until([&](const Json& m) {
                     if (m.contains("event")) events.push_back(m);
                     return is_it(m);
                 }, limit)
            .has_value();
    }

    std::string titles() const {
        std::string out;
        for (const auto& e : events)
            if (e.value("event", "") == "browser-title-event") out += e["payload"].dump() + "\n";
        return out;
    }

    Json create(const std::string& id, const Json& scripts) {
        return call("create_browser_tab", {{"id", id},
                                           {"url", server->base_url() + "/" + id},
                                           {"profileId", "default"},
                                           {"rect", {{"x", 0}, {"y", 0}, {"width", 800}, {"height", 600}}},
                                           {"scrollPos", {{"x", 3}, {"y", 40}}},
                                           {"scripts", scripts}})["ok"];
    }

    Json scroll_point(const std::string& id) { return call("hide_browser_tabs", {{"ids", {id}}})["ok"][0]["scrollPoint"]; }

    std::size_t requests_for(const std::string& path) const {
        std::size_t n = 0;
        for (const auto& r : server->received()) n += r.target == path ? 1 : 0;
        return n;
    }

    std::string bridge_log_lines() const { return program_log_lines(root / "data", {"prim", "Prime", "scripts::"}); }

    std::unique_ptr<HttpServer> server;
    std::unique_ptr<WsClient> ws;
    int next_id = 0;
    std::vector<Json> events;
};

TEST_F(PageBridgeProgram, PrimedPagesPostOnlyOnGrantedChannels) {
    ChildProcess child(MERIVANE_BINARY, {}, env(), root.string());
    auto window = first_window_line(child, 30s);
    ASSERT_TRUE(window.has_value()) << child.stderr_text();
    auto connected = WsClient::connect(window->port, "/ipc?token=" + window->token);
    ASSERT_TRUE(connected.has_value()) << connected.error().render();
    ws = std::move(*connected);

    ASSERT_EQ(create("probe", Json::array({"scrollProbe"})), true);
    ASSERT_EQ(create("messenger", Json::array({"telegramProbe"})), true);
    ASSERT_EQ(create("plain", Json::array()), true);
    ASSERT_TRUE(poll_until([&] { return requests_for("/probe") >= 1 && requests_for("/messenger") >= 1 && requests_for("/plain") >= 1; }, 60s))
        << requests_for("/probe") << requests_for("/messenger") << requests_for("/plain") << "\n" << bridge_log_lines();

    // The granted tab's post lands; the page's own scripts ran after the bridge was there. Under
    // load the engine may answer the priming after its four seconds, and the first document loads
    // without scripts; the registration stays, so the next document of the tab has them.
    const auto posted = [&] { return scroll_point("probe") == Json{{"x", 0}, {"y", 1500}}; };
    if (!poll_until(posted, 10s)) call("reload_page", {{"id", "probe"}});
    EXPECT_TRUE(poll_until(posted, 30s))
        << scroll_point("probe").dump() << "\n" << bridge_log_lines();
    // A tab with only the messenger bridge posts the same and keeps its creation point; a tab
    // without scripts has no bridge at all.
    EXPECT_EQ(scroll_point("messenger"), (Json{{"x", 3}, {"y", 40}}));
    EXPECT_EQ(scroll_point("plain"), (Json{{"x", 3}, {"y", 40}}));
    // The page's own head script saw the frozen bridge in the primed tab, nothing without scripts.
    EXPECT_TRUE(titled("probe", "object:frozen", 30s)) << titles();
    EXPECT_TRUE(titled("plain", "undefined", 30s)) << titles();
    EXPECT_FALSE(std::ranges::any_of(events, [](const Json& e) {
        const auto payload = e["payload"].dump();
        return e.value("event", "") == "browser-title-event" && payload.find("\"id\":\"plain\"") != std::string::npos &&
               payload.find("\"title\":\"object") != std::string::npos;
    })) << titles();
}

} // namespace
} // namespace merivane::testing
