#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "integration/page_server.hpp"
#include "integration/running_program.hpp"
#include "integration/window_line.hpp"
#include "testing/http_server.hpp"
#include "testing/poll.hpp"

// The messenger tab through the program and Debian's Chromium: on the origin it was created with,
// its page gets the program's requests and its posts reach the messenger window; once the tab
// has moved to another origin, neither.
namespace merivane::testing {
namespace {

using namespace std::chrono_literals;
using framework::testing::WsClient;

// A stand-in messenger client: the bridge finds its managers, a theme request retitles the page,
// and the page itself reports its connection once loaded, through the bridge.
constexpr const char* kMessengerPage =
    "<!doctype html><html><head><title>messenger</title><script>"
    "globalThis.rootScope = {myId: 0, addEventListener() {},"
    "  managers: {rootScope: {getConnectionStatus: async () => ({})}, apiManager: {getBaseDcId: async () => 2}}};"
    "globalThis.themeController = {switchTheme: async (theme) => { document.title = 'theme:' + theme; }};"
    "addEventListener('load', () => __cefPageBridge.send('telegram', {event: 'updateConnection', data: {online: false,"
    "  from: location.origin}}));"
    "</script></head><body>messenger</body></html>";

class MessengerTabProgram : public RunningProgramTest {
protected:
    MessengerTabProgram() : RunningProgramTest("mv-messenger-", MERIVANE_BINARY) {}

    void SetUp() override {
        if (::access("/usr/lib/chromium/chromium", X_OK) != 0) GTEST_SKIP() << "Chromium is not installed (scripts/setup)";
        RunningProgramTest::SetUp();
        home = one_page_server(kMessengerPage);
        other = one_page_server(kMessengerPage);
        // The messenger window, connected as itself: its events go to it alone.
        ASSERT_EQ(call("plugin:webview|create_webview_window",
                       Json{{"label", "messenger-overlay"}, {"url", "index.html"}, {"width", 300}, {"height", 200},
                            {"visible", false}})
                      .value("ok", Json(1)),
                  Json());
        std::optional<WindowLine> line;
        while (auto text = child->read_line(15s))
            if (auto parsed = parse_window_line(*text); parsed && parsed->label == "messenger-overlay") {
                line = parsed;
                break;
            }
        ASSERT_TRUE(line.has_value());
        auto connected = WsClient::connect(line->port, "/ipc?token=" + line->token);
        ASSERT_TRUE(connected.has_value()) << connected.error().render();
        overlay = std::move(*connected);
    }

    // Reads the overlay's messages until one matches, for at most `limit`.
    bool overlay_hears(const std::function<bool(const Json&)>& match, std::chrono::milliseconds limit) {
        if (std::any_of(heard.begin(), heard.end(), match)) return true;
        auto got = overlay->read_until([&](const Json& m) {
            heard.push_back(m);
            return match(m);
        }, limit);
        if (!got) last_read_error = got.error().render();
        return got.has_value();
    }
    // An overlay event whose payload holds exactly these members, in any order.
    static std::function<bool(const Json&)> overlay_event(std::string name, Json payload) {
        return [name = std::move(name), payload = std::move(payload)](const Json& m) {
            if (m.value("event", "") != name || !m.contains("payload")) return false;
            const auto& got = m["payload"];
            if (!payload.is_object()) return got == payload;
            if (!got.is_object() || got.size() != payload.size()) return false;
            for (const auto& [key, value] : payload.items())
                if (!got.contains(key) || got[key] != value) return false;
            return true;
        };
    }

    // The main window's messages until a title event of the messenger tab says `title`.
    bool titled(const std::string& title, std::chrono::milliseconds limit) {
        const auto is_it = [&](const Json& m) {
            return m.value("event", "") == "browser-title-event" && m["payload"].dump().find("\"" + title + "\"") != std::string::npos;
        };
        if (std::any_of(seen.begin(), seen.end(), is_it)) return true;
        return ws->read_until([&](const Json& m) {
                     seen.push_back(m);
                     return is_it(m);
                 }, limit)
            .has_value();
    }

    Json ask(const Json& request) {
        return call("execute_browser_script", {{"input", {{"target", "telegram"}, {"request", request}}}});
    }

    std::string messenger_log_lines() const {
        return program_log_lines(root / "data", {"telegram", "scripts::", "prim", " warn", " error"});
    }

    std::unique_ptr<HttpServer> home;
    std::unique_ptr<HttpServer> other;
    std::unique_ptr<WsClient> overlay;
    std::vector<Json> heard;
    std::string last_read_error;
};

TEST_F(MessengerTabProgram, ObeysAndIsHeardOnlyOnItsOrigin) {
    ASSERT_EQ(call("create_browser_tab", {{"id", "telegram"},
                                          {"url", home->base_url() + "/a"},
                                          {"profileId", "messenger-user"},
                                          {"rect", {{"x", 0}, {"y", 0}, {"width", 800}, {"height", 600}}},
                                          {"scrollPos", {{"x", 0}, {"y", 0}}},
                                          {"scripts", {"telegramProbe"}}})["ok"],
              Json(true));
    // The page's own post reaches the overlay unchanged; the bridge script reports itself ready.
    const Json home_post{{"online", false}, {"from", home->base_url()}};
    const bool posted = overlay_hears(overlay_event("telegram-update://connection", home_post), 20s);
    if (!posted) call("reload_page", {{"id", "telegram"}}); // priming answered late under load: the next document has the scripts
    ASSERT_TRUE(posted || overlay_hears(overlay_event("telegram-update://connection", home_post), 30s))
        << last_read_error << "\n" << messenger_log_lines() << "\nrequests: " << home->received().size() << "\nmain:" << Json(seen).dump()
        << "\nheard:" << Json(heard).dump();
    ASSERT_TRUE(overlay_hears(overlay_event("telegram://ready", Json()), 30s));

    EXPECT_EQ(ask({{"type", "setTheme"}, {"theme", "night"}}).value("ok", Json(1)), Json());
    EXPECT_TRUE(titled("theme:night", 30s));
    EXPECT_EQ(ask({{"type", "getConnection"}}).value("ok", Json(1)), Json());
    EXPECT_TRUE(overlay_hears(overlay_event("telegram-update://connection", Json{{"online", true}}), 30s));

    // Moved to another origin, the tab's page is neither obeyed nor heard.
    seen.clear();
    call("edit_browser_link", {{"id", "telegram"}, {"newUrl", other->base_url() + "/b"}});
    ASSERT_TRUE(poll_until([&] { return !other->received().empty(); }, 30s));
    ASSERT_TRUE(titled("messenger", 30s)) << "the other origin's page loaded";
    heard.clear();
    EXPECT_EQ(ask({{"type", "setTheme"}, {"theme", "day"}}).value("ok", Json(1)), Json());
    EXPECT_EQ(ask({{"type", "getConnection"}}).value("ok", Json(1)), Json());

    // Back on its origin, a later request lands: what the other origin did, had it been heard,
    // came before it.
    call("edit_browser_link", {{"id", "telegram"}, {"newUrl", home->base_url() + "/c"}});
    ASSERT_TRUE(overlay_hears(overlay_event("telegram-update://connection", home_post), 60s));
    ASSERT_TRUE(overlay_hears(overlay_event("telegram://ready", Json()), 30s));
    EXPECT_EQ(ask({{"type", "setTheme"}, {"theme", "system"}}).value("ok", Json(1)), Json());
    EXPECT_TRUE(titled("theme:system", 30s));
    EXPECT_FALSE(titled("theme:day", 0ms)) << "obeyed on the other origin";
    const Json other_post{{"online", false}, {"from", other->base_url()}};
    EXPECT_FALSE(overlay_hears(overlay_event("telegram-update://connection", other_post), 0ms))
        << "heard from the other origin";
    EXPECT_FALSE(overlay_hears(overlay_event("telegram-update://connection", Json{{"online", true}}), 0ms))
        << "the connection request ran on the other origin";
}

} // namespace
} // namespace merivane::testing

namespace merivane::testing {
namespace {

// A signed-in stand-in client with one chat per service message; the client's formatter shows the
// key and its arguments.
constexpr const char* kServiceMessagesPage =
    "<!doctype html><html><head><title>messenger</title><script>"
    "const actions = ["
    "  {_: 'messageActionSetChatTheme', emoticon: 'E'},"
    "  {_: 'messageActionTopicEdit', closed: true},"
    "  {_: 'messageActionGiveawayResults', winners_count: 0, unclaimed_count: 3, pFlags: {stars: true}},"
    "  {_: 'messageActionPaymentSent', total_amount: 1500, currency: 'EUR'},"
    "  {_: 'messageActionNoForwardsRequest', new_value: true},"
    "  {_: 'messageActionSuggestBirthday'}];"
    "const peers = new Map(actions.map((a, i) => [10 + i, {id: 10 + i, first_name: 'P' + i}]));"
    "globalThis.I18n = {format: (key, plain, args) => key + '(' + (args || []).join('|') + ')'};"
    "globalThis.rootScope = {myId: 42, addEventListener() {}, managers: {"
    "  rootScope: {getConnectionStatus: async () => ({})}, apiManager: {getBaseDcId: async () => 2},"
    "  appUsersManager: {getSelf: async () => ({id: 42})},"
    "  appPeersManager: {getPeer: async (id) => peers.get(Number(id))},"
    "  dialogsStorage: {getFolderDialogs: async (folder) => folder ? [] : actions.map((a, i) => ({peerId: 10 + i, top_message: 1}))},"
    "  appMessagesManager: {fillConversations: async () => {}, getMessageByPeer: async (peerId, mid) =>"
    "    ({_: 'messageService', mid, peerId, fromId: peerId, date: 1, pFlags: {}, action: actions[peerId - 10]})}}};"
    "</script></head><body>messenger</body></html>";

// The bridge script as the program composes it, in Chromium: each service message of a chat list
// shows the client's text of its action.
TEST_F(MessengerTabProgram, ServiceMessagesShowTheClientsTextOfTheirAction) {
    auto server = one_page_server(kServiceMessagesPage);
    ASSERT_EQ(call("create_browser_tab", {{"id", "telegram"},
                                          {"url", server->base_url() + "/k/"},
                                          {"profileId", "messenger-user"},
                                          {"rect", {{"x", 0}, {"y", 0}, {"width", 800}, {"height", 600}}},
                                          {"scrollPos", {{"x", 0}, {"y", 0}}},
                                          {"scripts", {"telegramProbe"}}})["ok"],
              Json(true));
    bool ready = overlay_hears(overlay_event("telegram://ready", Json()), 20s);
    if (!ready) call("reload_page", {{"id", "telegram"}}); // priming answered late under load: the next document has the scripts
    ASSERT_TRUE(ready || overlay_hears(overlay_event("telegram://ready", Json()), 30s)) << last_read_error << "\n" << messenger_log_lines();
    EXPECT_EQ(ask({{"type", "getAllChats"}}).value("ok", Json(1)), Json());
    const auto answered = [](const Json& m) { return m.value("event", "") == "telegram-response://all-chats"; };
    ASSERT_TRUE(overlay_hears(answered, 30s)) << last_read_error << "\n" << messenger_log_lines();
    const auto answer = *std::find_if(heard.begin(), heard.end(), answered);
    std::vector<std::string> texts;
    for (const auto& chat : answer["payload"]["chats"]) texts.push_back(chat["lastMessage"]["displayBody"]["text"].get<std::string>());
    EXPECT_EQ(texts, (std::vector<std::string>{
                         "ChatThemeChangedTo(P0|E)",
                         "Chat.Service.Group.TopicEdited.Paused(P1|)",
                         "Giveaway.Results.NoWinners.Stars(3)",
                         "Chat.Service.PaymentSent1NoTitle(1500 EUR|P3)",
                         "Chat.Service.NoForwardsRequest.Enable(P4)",
                         "BirthdaySuggestIncoming(P5)",
                     }))
        << answer.dump();
}

// The frame probe through Chromium: a shown tab's first painted frame is reported once.
TEST_F(MessengerTabProgram, AShownTabReportsItsFirstFrame) {
    ASSERT_EQ(call("create_browser_tab", {{"id", "frame"},
                                          {"url", home->base_url() + "/frame"},
                                          {"profileId", "default"},
                                          {"rect", {{"x", 0}, {"y", 0}, {"width", 400}, {"height", 300}}},
                                          {"scrollPos", {{"x", 0}, {"y", 0}}}})["ok"],
              Json(true));
    ASSERT_TRUE(titled("messenger", 30s)) << "the page loaded";
    call("open_browser_tab", {{"id", "frame"}});
    const auto presented = [](const Json& m) {
        return m.value("event", "") == "frame-presented-event" && m["payload"] == Json{{"status", "ok"}, {"data", {{"id", "frame"}}}};
    };
    EXPECT_TRUE(ws->read_until([&](const Json& m) {
                      seen.push_back(m);
                      return presented(m);
                  }, 30s)
                    .has_value());
}

} // namespace
} // namespace merivane::testing
