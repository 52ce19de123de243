#include <gtest/gtest.h>

#include <ostream>

#include "fake_hosts.hpp"
#include "commands/command_app.hpp"
#include "commands/command_registry.hpp"
#include "plugins/browser/plugin.hpp"
#include "plugins/browser/scripts/bridge_router.hpp"
#include "plugins/browser/scripts/compose.hpp"
#include "plugins/browser/scripts/messenger_tab.hpp"
#include "plugins/browser/scripts/telegram.hpp"
#include "plugins/browser/small_commands.hpp"
#include "tab_fixture.hpp"
#include "testing/log_capture.hpp"

namespace merivane::browser {
namespace {

using types::args::TabScript;

struct EncodeCase {
    const char* name;
    const char* request; // the "request" of ScriptInputs
    const char* script;  // the call, or nullptr when the request does not read
};
void PrintTo(const EncodeCase& c, std::ostream* os) { *os << c.name << ": " << c.request; }

constexpr EncodeCase kEncodeCases[] = {
    {"get_me", R"({"type": "getMe"})", R"({"requestName":"me","args":{},"ensureBridge":true})"},
    {"get_all_chats", R"({"type": "getAllChats"})", R"({"requestName":"allChats","args":{},"ensureBridge":true})"},
    {"get_chats_empty", R"({"type": "getChats", "ids": []})", R"({"requestName":"chats","args":{"ids":[]},"ensureBridge":true})"},
    {"get_chats", R"({"type": "getChats", "ids": ["1", "-2"]})",
     R"({"requestName":"chats","args":{"ids":["1","-2"]},"ensureBridge":true})"},
    {"open_chat", R"({"type": "openChat", "peerId": "42"})", R"({"requestName":"openChat","args":{"peerId":"42"},"ensureBridge":false})"},
    {"get_avatar", R"({"type": "getAvatar", "peerId": "7"})", R"({"requestName":"avatar","args":{"peerId":"7"},"ensureBridge":true})"},
    {"set_theme", R"({"type": "setTheme", "theme": "night"})", R"({"requestName":"theme","args":{"theme":"night"},"ensureBridge":false})"},
    {"set_lang", R"({"type": "setLang", "langCode": "ru"})", R"({"requestName":"lang","args":{"langCode":"ru"},"ensureBridge":false})"},
    {"online", R"({"type": "online"})", R"({"requestName":"online","args":{},"ensureBridge":false})"},
    {"offline", R"({"type": "offline"})", R"({"requestName":"offline","args":{},"ensureBridge":false})"},
    {"sign_out", R"({"type": "signOut"})", R"({"requestName":"signOut","args":{},"ensureBridge":true})"},
    {"get_connection", R"({"type": "getConnection"})", R"({"requestName":"connection","args":{},"ensureBridge":true})"},
    {"reconnect", R"({"type": "reconnect"})", R"({"requestName":"reconnect","args":{},"ensureBridge":false})"},
    // Values enter the script only as JSON, line separators escaped.
    {"hostile_peer", R"({"type": "openChat", "peerId": "1\"));alert(1);//\u2028"})",
     R"({"requestName":"openChat","args":{"peerId":"1\"));alert(1);//\u2028"},"ensureBridge":false})"},
    {"peer_as_number", R"({"type": "openChat", "peerId": 42})", nullptr},
};

class MessengerRequestEncoding : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(MessengerRequestEncoding, GivesOneFixedCall) {
    const auto& c = GetParam();
    const auto input =
        wire::read<types::args::ScriptInputs>(wire::JsonValue::parse(std::string(R"({"target": "telegram", "request": )") + c.request + "}"));
    if (!c.script) {
        EXPECT_FALSE(input.has_value());
        return;
    }
    ASSERT_TRUE(input.has_value()) << input.error().render();
    const auto call = telegram::telegram_probe_request_encode(std::get<0>(*input));
    const auto script = telegram::telegram_bridge_script(call);
    ASSERT_TRUE(script.has_value());
    EXPECT_EQ(script->script, std::string("(() => globalThis.guardedRequest(") + c.script + "))();");
    EXPECT_EQ(script->label, "telegram://request/" + call.request_name);
}
INSTANTIATE_TEST_SUITE_P(Table, MessengerRequestEncoding, ::testing::ValuesIn(kEncodeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MessengerAgentRequests, CarryTheRequestIdAndChatRefs) {
    const telegram::TelegramAgentChatRef ref{.chat_id = "7", .auth_id = "42", .title = ""};
    const auto call = telegram::telegram_agent_request_encode(
        telegram::AgentChatMessages{.request_id = "r1", .chat = ref, .since = 100, .cursor = std::nullopt});
    EXPECT_EQ(telegram::telegram_bridge_script(call)->script,
              R"((() => globalThis.guardedRequest({"requestName":"agentChatMessages","args":{"chat":{"authId":"42","chatId":"7","title":""},"cursor":null,"requestId":"r1","since":100},"ensureBridge":true}))();)");
    const auto unread = telegram::telegram_agent_request_encode(
        telegram::AgentUnreadMessages{.request_id = "r2", .chats = {ref}, .cursor = "c"});
    EXPECT_EQ(unread.request_name, "agentUnreadMessages");
    EXPECT_EQ(unread.args["cursor"], "c");
    EXPECT_EQ(telegram::telegram_agent_request_encode(telegram::AgentListChats{"r3", {}}).args["chats"], wire::JsonValue::array());
    EXPECT_EQ(telegram::telegram_agent_request_encode(telegram::AgentListUnreadChats{"r4", {ref}}).request_name,
              "agentListUnreadChats");
}

// Records what the messenger page's events reach.
struct RecordedSinks {
    std::vector<std::pair<std::string, std::string>> overlay;
    std::vector<std::size_t> notifications;
    std::vector<types::TelegramAgentResponse> agent;

    telegram::TelegramSinks sinks() {
        return {.emit_overlay = [this](std::string_view event, std::string_view payload) -> Result<> {
                    overlay.emplace_back(event, payload);
                    return {};
                },
                .notification = [this](types::TelegramEvent e) { notifications.push_back(e.index()); },
                .agent_response = [this](types::TelegramAgentResponse r) { agent.push_back(std::move(r)); }};
    }
};

struct RouteCase {
    const char* name;
    const char* payload;
    const char* overlay_event; // nullptr: nothing to the overlay
    const char* overlay_data;
};
void PrintTo(const RouteCase& c, std::ostream* os) { *os << c.name; }

constexpr RouteCase kRouteCases[] = {
    {"ready", R"({"event": "ready"})", "telegram://ready", "null"},
    {"signed_out", R"({"event": "updateSignedOut", "data": null})", "telegram-update://signed-out", "null"},
    {"signed_in", R"({"event": "updateSignedIn"})", "telegram-update://signed-in", "null"},
    {"reset", R"({"event": "updateReset"})", "telegram-update://reset", "null"},
    {"connection", R"({"event": "updateConnection", "data": {"online": false}})", "telegram-update://connection", R"({"online":false})"},
    {"me_unauthorized", R"({"event": "responseMe", "data": "unauthorized"})", "telegram-response://me", R"("unauthorized")"},
    {"all_chats", R"({"event": "responseAllChats", "data": "failed"})", "telegram-response://all-chats", R"("failed")"},
    {"chats", R"({"event": "responseChats", "data": {}})", "telegram-response://chats", "{}"},
    {"avatar", R"({"event": "responseAvatar", "data": {"peerId": "1"}})", "telegram-response://avatar", R"({"peerId":"1"})"},
    {"update_me", R"({"event": "updateMe", "data": {"userId": "1"}})", "telegram-update://me", R"({"userId":"1"})"},
    {"select_chat", R"({"event": "updateSelectChat", "data": {}})", "telegram-update://select-chat", "{}"},
    {"user_status", R"({"event": "updateUserStatus", "data": 1})", "telegram-update://user-status", "1"},
    {"typing", R"({"event": "updateTypingStatus", "data": 2})", "telegram-update://typing-status", "2"},
    {"chats_update", R"({"event": "updateChats", "data": []})", "telegram-update://chats", "[]"},
    {"chats_removed", R"({"event": "updateChatsRemoved", "data": 3})", "telegram-update://chats-removed", "3"},
    {"avatar_update", R"({"event": "updateAvatar", "data": 4})", "telegram-update://avatar", "4"},
    {"notification", R"({"event": "updateNotification", "data": ["k", "1", "2", "message", null, {}]})", nullptr, nullptr},
    {"agent", R"({"event": "agentResponse", "data": {"requestId": "r", "status": "error"}})", nullptr, nullptr},
    {"unknown_event", R"({"event": "updateEverything", "data": 1})", nullptr, nullptr},
};

class MessengerEventRouting : public ::testing::TestWithParam<RouteCase> {};

TEST_P(MessengerEventRouting, SendsEachEventWhereItBelongs) {
    const auto& c = GetParam();
    RecordedSinks recorded;
    telegram::handle_page_event(recorded.sinks(), "telegram", wire::JsonValue::parse(c.payload));
    if (c.overlay_event) {
        ASSERT_EQ(recorded.overlay.size(), 1u);
        EXPECT_EQ(recorded.overlay[0].first, c.overlay_event);
        EXPECT_EQ(recorded.overlay[0].second, c.overlay_data);
    } else {
        EXPECT_TRUE(recorded.overlay.empty());
    }
}
INSTANTIATE_TEST_SUITE_P(Table, MessengerEventRouting, ::testing::ValuesIn(kRouteCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MessengerEventSinks, NotificationsAndAgentAnswersLeaveTheOverlayAlone) {
    RecordedSinks recorded;
    merivane::testing::LogCapture log;
    telegram::handle_page_event(recorded.sinks(), "telegram",
                                wire::JsonValue::parse(R"({"event": "updateUnreadReactions", "data": ["a", "p", 1, []]})"));
    telegram::handle_page_event(recorded.sinks(), "telegram",
                                wire::JsonValue::parse(R"({"event": "agentResponse", "data": {"requestId": "r", "status": "error"}})"));
    telegram::handle_page_event(recorded.sinks(), "tab-x", wire::JsonValue::parse(R"({"event": "nope"})"));
    EXPECT_EQ(recorded.notifications, std::vector<std::size_t>{types::TelegramEvent::UpdateUnreadReactions});
    ASSERT_EQ(recorded.agent.size(), 1u);
    EXPECT_EQ(recorded.agent[0].request_id, "r");
    EXPECT_FALSE(recorded.agent[0].error.has_value());
    EXPECT_TRUE(log.contains("telegram::handle_page_event: tab 'tab-x': malformed event: unknown variant `nope`"));

    // Texts of the page never reach the log, not even inside a reading error.
    telegram::handle_page_event(recorded.sinks(), "telegram",
                                wire::JsonValue::parse(R"({"event": "updateNotification", "data": {"key": "secret chat text", "peerId": "1", "authId": "2", "kind": "message", "notification": null, "messageId": "hello there"}})"));
    EXPECT_TRUE(log.contains("malformed event: invalid type: string \"(text)\", expected i64"));
    EXPECT_FALSE(log.contains("hello there"));
}

// The bridge router over the model engine's tabs.
class PageBridgeRouter : public testing::TabFixture {
protected:
    void create_with(std::string id, std::string url, std::vector<TabScript> scripts) {
        auto args = tab(id, std::move(url));
        args.scripts = std::move(scripts);
        ASSERT_TRUE(service->create_tab(std::move(args)));
        pump();
    }
    bool post(const std::string& id, std::string text, std::optional<scripts::PostingFrame> frame,
              std::string claimed_url = "https://web.telegram.org/") {
        SharedTabId cell(id);
        return scripts::on_process_message(*service, cell, frame,
                                           scripts::PageMessage{std::string(scripts::kPagePostHook),
                                                                std::vector<std::string>{std::move(claimed_url), std::move(text)}},
                                           handlers());
    }
    scripts::BridgeHandlers handlers() { return {.telegram = recorded.sinks()}; }
    std::pair<std::int32_t, std::int32_t> scroll_of(const std::string& id) {
        const auto r = service->hide_tab_capture_scroll(id);
        return r.scroll_point ? std::pair{r.scroll_point->x, r.scroll_point->y} : std::pair{-1, -1};
    }
    RecordedSinks recorded;
    const scripts::PostingFrame main_frame{true, "https://web.telegram.org/k/"};
};

TEST_F(PageBridgeRouter, LeavesOtherMessagesAndConsumesBrokenOnes) {
    SharedTabId cell("a");
    EXPECT_FALSE(scripts::on_process_message(*service, cell, main_frame, std::nullopt, handlers()));
    EXPECT_FALSE(scripts::on_process_message(*service, cell, main_frame, scripts::PageMessage{"otherMessage", {}}, handlers()));
    EXPECT_TRUE(scripts::on_process_message(*service, cell, main_frame,
                                            scripts::PageMessage{std::string(scripts::kPagePostHook), std::nullopt}, handlers()));
    EXPECT_TRUE(post("a", "not json", main_frame));
}

TEST_F(PageBridgeRouter, StoresRoundedClampedScrollOnlyForGrantedTabs) {
    create_with("s", "https://example.com/", {TabScript::ScrollProbe});
    create_with("m", "https://web.telegram.org/k/", {TabScript::TelegramProbe});
    merivane::testing::LogCapture log;
    const scripts::PostingFrame frame{true, "https://example.com/"};
    EXPECT_TRUE(post("s", R"({"channel": "scroll.position", "payload": {"x": 2.5, "y": -0.5}})", frame));
    EXPECT_EQ(scroll_of("s"), std::pair(3, -1));
    post("s", R"({"channel": "scroll.position", "payload": {"x": 1e12, "y": -1e12}})", frame);
    EXPECT_EQ(scroll_of("s"), std::pair(2147483647, -2147483647 - 1));
    post("s", R"({"channel": "scroll.position", "payload": {"x": 5}})", frame);
    post("s", R"({"channel": "scroll.position"})", frame);
    EXPECT_EQ(scroll_of("s"), std::pair(2147483647, -2147483647 - 1));
    EXPECT_TRUE(log.contains("scripts::handle_scroll: tab 's': malformed payload"));
    post("m", R"({"channel": "scroll.position", "payload": {"x": 1, "y": 1}})", main_frame);
    EXPECT_TRUE(log.contains("scripts::on_process_message: tab 'm': channel 'scroll.position' is not granted, dropping"));
    EXPECT_EQ(scroll_of("m"), std::pair(0, 0));
    post("s", R"({"channel": "scroll.position", "payload": {"x": 9, "y": 9}})", scripts::PostingFrame{false, "https://example.com/"});
    EXPECT_TRUE(log.contains("scripts::on_process_message: tab 's': channel 'scroll.position' from non-main frame, dropping"));
}

TEST_F(PageBridgeRouter, MessengerChannelOnlyFromTheMainFrameOnTheCreationOrigin) {
    create_with("telegram", "https://web.telegram.org/k/", {TabScript::TelegramProbe});
    create_with("other", "https://evil.example/", {TabScript::TelegramProbe});
    merivane::testing::LogCapture log;
    const auto ready = R"({"channel": "telegram", "payload": {"event": "updateConnection", "data": {"online": true}}})";
    post("telegram", ready, main_frame);
    ASSERT_EQ(recorded.overlay.size(), 1u);
    EXPECT_EQ(recorded.overlay[0].first, "telegram-update://connection");

    // An iframe, a main frame that moved elsewhere (whatever address it claims), another tab.
    post("telegram", ready, scripts::PostingFrame{false, "https://web.telegram.org/k/"});
    post("telegram", ready, scripts::PostingFrame{true, "https://evil.example/"}, "https://web.telegram.org/k/");
    post("other", ready, scripts::PostingFrame{true, "https://web.telegram.org/k/"});
    post("unknown", ready, main_frame);
    EXPECT_EQ(recorded.overlay.size(), 1u);
    EXPECT_TRUE(log.contains("channel 'telegram' from non-main frame, dropping"));
    EXPECT_TRUE(log.contains("scripts::on_process_message: tab 'telegram': channel 'telegram' from origin 'https://evil.example', dropping"));
    EXPECT_TRUE(log.contains("scripts::on_process_message: tab 'unknown': channel 'telegram' is not granted, dropping"));
}

TEST_F(PageBridgeRouter, MessengerRequestsRunOnlyOnTheCreationOrigin) {
    merivane::testing::LogCapture log;
    const auto theme = wire::read<types::args::ScriptInputs>(
                           wire::JsonValue::parse(R"({"target": "telegram", "request": {"type": "setTheme", "theme": "night"}})"))
                           .value();
    EXPECT_TRUE(telegram::execute_messenger_request(service.get(), theme));
    pump();
    EXPECT_TRUE(engine.stats().scripts_run.empty());
    EXPECT_TRUE(log.contains("execute_script_in_tab: tab 'telegram' has no browser, dropping 'telegram://request/theme'"));

    create_with("telegram", "https://web.telegram.org/k/", {TabScript::TelegramProbe});
    engine.finish_loads();
    pump();
    const auto before = engine.stats().scripts_run.size();
    EXPECT_TRUE(telegram::execute_messenger_request(service.get(), theme));
    pump();
    ASSERT_EQ(engine.stats().scripts_run.size(), before + 1);
    EXPECT_EQ(engine.stats().scripts_run.back(),
              R"((() => globalThis.guardedRequest({"requestName":"theme","args":{"theme":"night"},"ensureBridge":false}))();)");

    service->navigate_tab("telegram", "https://evil.example/");
    pump();
    // Accepted here: the tab, on the main thread, drops the request for its origin (logged below).
    EXPECT_TRUE(telegram::execute_messenger_request(service.get(), theme));
    pump();
    EXPECT_EQ(engine.stats().scripts_run.size(), before + 1);
    EXPECT_TRUE(log.contains("execute_script_in_tab: tab 'telegram' is on 'https://evil.example', not 'https://web.telegram.org', dropping"));
}

// The command as the program registers it: without a browser there is no entry to run the script
// in (500); with one, a missing messenger tab drops the script and the answer is null.
TEST_F(PageBridgeRouter, TheScriptCommandFailsOnlyWithoutABrowser) {
    auto state = std::make_shared<BrowserState>(whole_environment());
    commands::testing::CommandApp app([&](commands::CommandRegistry& registry) {
        register_small_browser_commands(registry, state, std::make_shared<const BrowserEnvironment>(whole_environment()));
    });
    const Json input{{"input", {{"target", "telegram"}, {"request", {{"type", "getMe"}}}}}};
    merivane::testing::LogCapture log;
    const auto without = app.call("execute_browser_script", input);
    ASSERT_FALSE(without);
    EXPECT_EQ(without.error(), (Json{{"code", 500}, {"message", "Failed to get browser entry"}}));
    EXPECT_TRUE(log.contains("execute_script_in_tab: no browser entry for tab 'telegram', refusing 'telegram://request/me'"));

    state->set_tab_service(service);
    const auto no_tab = app.call("execute_browser_script", input);
    ASSERT_TRUE(no_tab) << no_tab.error().dump();
    EXPECT_EQ(*no_tab, nullptr);
    create_with("telegram", "https://web.telegram.org/k/", {TabScript::TelegramProbe});
    engine.finish_loads();
    pump();
    const auto before = engine.stats().scripts_run.size();
    const auto ran = app.call("execute_browser_script", input);
    ASSERT_TRUE(ran) << ran.error().dump();
    pump();
    ASSERT_EQ(engine.stats().scripts_run.size(), before + 1);
    EXPECT_EQ(engine.stats().scripts_run.back(),
              R"((() => globalThis.guardedRequest({"requestName":"me","args":{},"ensureBridge":true}))();)");
    state->set_tab_service(nullptr);
    EXPECT_EQ(telegram::tab_script_error(telegram::TabScriptError::ParseInput),
              (types::Error{400, "Failed to parse input script type"}));
}

TEST_F(PageBridgeRouter, TheEnginesPagePostsReachTheRouterWithTheEnginesFrame) {
    env.bridge_handlers = std::make_shared<const scripts::BridgeHandlers>(handlers());
    make_service(2);
    create_with("s", "https://example.com/", {TabScript::ScrollProbe});
    create_with("telegram", "https://web.telegram.org/k/", {TabScript::TelegramProbe});
    scripts::install_page_bridge(engine, service);
    const auto id_of = [this](const std::string& tab) { return service->tab_browser(tab)->identifier(); };

    engine.page_post(id_of("s"), true, "https://example.com/", std::string(scripts::kPagePostHook),
                     R"({"channel": "scroll.position", "payload": {"x": 0, "y": 1500}})");
    EXPECT_EQ(scroll_of("s"), std::pair(0, 1500));
    // Another hook's name is not the bridge's; an unknown browser is nobody's.
    engine.page_post(id_of("s"), true, "https://example.com/", "otherHook", R"({"channel": "scroll.position", "payload": {"x": 1, "y": 1}})");
    engine.page_post(999, true, "https://example.com/", std::string(scripts::kPagePostHook), R"({"channel": "scroll.position", "payload": {"x": 1, "y": 1}})");
    EXPECT_EQ(scroll_of("s"), std::pair(0, 1500));

    // The page claims the messenger's address; the engine knows better.
    engine.page_post(id_of("telegram"), true, "https://evil.example/", std::string(scripts::kPagePostHook),
                     R"({"channel": "telegram", "payload": {"event": "ready"}})", "https://web.telegram.org/k/");
    EXPECT_TRUE(recorded.overlay.empty());
    engine.page_post(id_of("telegram"), true, "https://web.telegram.org/k/", std::string(scripts::kPagePostHook),
                     R"({"channel": "telegram", "payload": {"event": "ready"}})");
    ASSERT_EQ(recorded.overlay.size(), 1u);
    EXPECT_EQ(recorded.overlay[0].first, "telegram://ready");
    engine.set_page_post_handler({});
}

TEST_F(PageBridgeRouter, EachServiceHandsPostsToItsOwnHandlers) {
    // Two services over one engine: the bridge of the second holds no handlers; the first's still
    // hear their own tab after the second was made.
    env.bridge_handlers = std::make_shared<const scripts::BridgeHandlers>(handlers());
    make_service(2);
    create_with("telegram", "https://web.telegram.org/k/", {TabScript::TelegramProbe});
    const auto first = service;
    const auto telegram_browser = service->tab_browser("telegram")->identifier();
    env.bridge_handlers.reset();
    auto second = std::make_shared<TabService>(engine, whole_environment(), events, 2);
    ASSERT_TRUE(second->create_tab(tab("telegram", "https://web.telegram.org/k/")));
    pump();
    const auto ready = std::string(R"({"channel": "telegram", "payload": {"event": "ready"}})");

    scripts::install_page_bridge(engine, second);
    engine.page_post(second->tab_browser("telegram")->identifier(), true, "https://web.telegram.org/k/",
                     std::string(scripts::kPagePostHook), ready);
    EXPECT_TRUE(recorded.overlay.empty());

    scripts::install_page_bridge(engine, first);
    engine.page_post(telegram_browser, true, "https://web.telegram.org/k/", std::string(scripts::kPagePostHook), ready);
    ASSERT_EQ(recorded.overlay.size(), 1u);
    EXPECT_EQ(recorded.overlay[0].first, "telegram://ready");
    engine.set_page_post_handler({});
    second->close_all_tab_browsers();
    pump();
    second->take_all_tabs_for_exit();
    second->release_request_contexts_for_exit();
    pump();
}

} // namespace
} // namespace merivane::browser
