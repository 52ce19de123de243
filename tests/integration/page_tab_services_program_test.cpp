/*
 * Starts the program once, connects with the port and token from its window line and sends
 * commands one after another over that socket. Each command gets a new number, and the helper
 * waits for the reply bearing it. No tab is created, so the tab commands are checked on ids that
 * match nothing.
 */
#include <gtest/gtest.h>

#include "framework/test_support.hpp"
#include "integration/child_process.hpp"
#include "integration/program_root.hpp"
#include "integration/window_line.hpp"

// The small browser commands over the program's loopback transport: address display, the mute
// state of a tab that is not there, the refusal of a blank profile id and closing a context that
// has no tabs.
namespace merivane::testing {
namespace {

using namespace std::chrono_literals;
using framework::testing::WsClient;

class PageTabServicesProgram : public ProgramRootTest {
protected:
    PageTabServicesProgram() : ProgramRootTest("mv-tabsvc-") {}

    Json call(const std::string& cmd, const Json& args) {
        const int id = ++next_id;
        EXPECT_TRUE(ws->send(Json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump()));
        auto reply = ws->read_until([&](const Json& m) { return m.contains("id") && m["id"] == id; }, 30s);
        // A reply that does not come in time becomes a plain text, so the caller's check fails and
        // can print it.
        return reply ? *reply : Json("no reply");
    }

    std::unique_ptr<WsClient> ws;
    int next_id = 0;
};

TEST_F(PageTabServicesProgram, SmallBrowserCommandsAnswerOverTheTransport) {
    ChildProcess child(MERIVANE_BINARY, {}, env(), root.string());
    auto window = first_window_line(child, 30s);
    ASSERT_TRUE(window.has_value()) << child.stderr_text();
    auto connected = WsClient::connect(window->port, "/ipc?token=" + window->token);
    ASSERT_TRUE(connected.has_value()) << connected.error().render();
    ws = std::move(*connected);

    // The answers keep the places of the inputs: an object for the first, null for the two that
    // are not shown as addresses.
    const auto shown = call("format_browser_urls", {{"urls", {"https://h/%7Ealice/docs?q=%41%42#top", "no url", "data:text/plain,x"}}});
    ASSERT_TRUE(shown.contains("ok")) << shown.dump();
    const auto& list = shown["ok"];
    ASSERT_EQ(list.size(), 3u) << shown.dump();
    ASSERT_TRUE(list[0].is_object()) << shown.dump();
    EXPECT_FALSE(list[0]["origin"].get<std::string>().empty());
    EXPECT_EQ(list[0]["encodedTail"], "/%7Ealice/docs?q=%41%42#top");
    // Escapes are decoded in the path and the query alike: %7E gives ~ and %41%42 gives AB.
    EXPECT_EQ(list[0]["readableTail"], "/~alice/docs?q=AB#top");
    EXPECT_TRUE(list[1].is_null());
    EXPECT_TRUE(list[2].is_null());
    EXPECT_EQ(call("format_browser_urls", {{"urls", Json::array()}})["ok"], Json::array());

    EXPECT_EQ(call("is_mute", {{"id", "no-such-tab"}})["err"], (Json{{"code", 500}, {"message", "Failed to read tab mute state"}}));
    // Two spaces count as empty. This error is a bare text, unlike the object with a code above.
    EXPECT_EQ(call("db_remove_cef_profile_with_cleanup", {{"profileId", "  "}})["err"], "cefProfileId must not be empty");
    EXPECT_EQ(call("close_context_tabs", {{"contextId", "00000000-0000-0000-0000-000000000001"}})["ok"], Json::array());
}

} // namespace
} // namespace merivane::testing
