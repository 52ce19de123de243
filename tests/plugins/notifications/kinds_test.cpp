/*
 * Checks how the agent, web and messenger kinds turn their input into notification envelopes and
 * how these travel through the centre. A test sets the application's context, clock, templates and
 * query handler, hands an event to a kind, and reads the result from list_notifications or from
 * the recorded events. Agent calls, web notifications of a context tab and direct calls to a
 * MessengerTracker take effect before they return. Web notifications of messenger tabs and queued
 * messenger events are handled on worker threads, so those tests poll before they compare. The
 * list runs from newest to oldest, which the expected id orders depend on.
 */
#include <gtest/gtest.h>

#include "testing/off_thread.hpp"
#include "notifications_fixture.hpp"
#include "plugins/notifications/center.hpp"
#include "plugins/notifications/kinds/agent.hpp"
#include "plugins/notifications/kinds/cef.hpp"
#include "plugins/notifications/kinds/kind_text.hpp"
#include "plugins/notifications/kinds/messenger.hpp"
#include "testing/log_capture.hpp"
#include "testing/threads.hpp"

namespace merivane::notifications::testing {
namespace {

using merivane::testing::poll_until;

// The spaces around "Agent replied" are deliberate: the reply test expects the body without them.
// The ask texts are chosen by the request's kind number, for example 0 for Search, 5 for Delete
// and 6 for the chat choice.
const Json kKindTemplates = Json::parse(R"({
  "messenger": {"reactionGeneric": "reacted"},
  "agent": {"replied": " Agent replied ", "ask": {"fileSearch": "Search", "fileRead": "Read", "fileWrite": "Write",
            "fileCopy": "Copy", "fileMove": "Move", "fileDelete": "Delete", "telegramChat": "Pick a chat"}},
  "update": {"title": "Update", "version": "{version}"},
  "passwordsImport": {"succeeded": "ok", "partial": "partial", "failed": "failed", "body": "Passwords"}
})");

// ASSERT_TRUE leaves just this helper when it fails. The calling test is marked as failed but runs
// on without templates.
void kinds_set_templates(NotifyApp& app) { ASSERT_TRUE(app.app().call("set_notification_templates", Json{{"templates", kKindTemplates}})); }

// Keeps the order of the list, so comparisons of ids also check which notification is newest.
std::vector<std::string> kinds_ids(const std::vector<ev::NotificationEnvelope>& list) {
    std::vector<std::string> ids;
    for (const auto& e : list) ids.push_back(e.id.value);
    return ids;
}

TEST(KindText, TrimsUnicodeSpaceAndCutsOnCharacters) {
    // The em space and the no-break space at the ends are removed as well as the ASCII space; the
    // space between a and b stays.
    EXPECT_EQ(trim_notification_text("\xE2\x80\x83 a b\t\xC2\xA0"), "a b");
    EXPECT_EQ(trim_notification_text(" \xE3\x80\x80 "), "");
    EXPECT_FALSE(non_blank_text(std::string_view("\n \r")));
    EXPECT_EQ(truncate_notification_chars("abc", 3), "abc");
    // Four two-byte letters are cut to two, counted in characters and not bytes. The ellipsis
    // comes on top of the limit, so the result has three characters; a text of exactly the limit
    // gets none, as the check above shows.
    EXPECT_EQ(truncate_notification_chars("\xD0\xB0\xD0\xB1\xD0\xB2\xD0\xB3", 2), "\xD0\xB0\xD0\xB1\xE2\x80\xA6");
}

// ---- agent ----

// The chat row the statement of the agent target returns.
NotifyApp::Query agent_chat_row(std::optional<std::string> title, std::atomic<int>* queries = nullptr) {
    // The counter is incremented on each query if one is passed; it is held by pointer and must
    // outlive the handler. The expectations run inside the handler, so it suits just those tests
    // that ask for "chat-1".
    return [title, queries](const std::string& sql, const std::vector<Json>& params) -> Result<std::vector<Json>> {
        if (queries) ++*queries;
        EXPECT_NE(sql.find("WHERE ai_chat.id = $1::uuid"), std::string::npos);
        EXPECT_EQ(params, std::vector<Json>{Json("chat-1")});
        Json row{{"context_id", "C1"}, {"agent_id", "A1"}, {"agent_name", "Helper"}};
        // A missing title becomes a JSON null in the column, not an absent column, as a database
        // row would have it.
        row["chat_title"] = title ? Json(*title) : Json(nullptr);
        return std::vector<Json>{row};
    };
}

// One agent request. The kind number selects the ask template, and an empty body means that the
// notification has none at all, not an empty text.
struct AskCase {
    std::string name;
    std::uint8_t kind;
    std::string subject;
    bool templates;
    std::optional<std::string> body;
};
void PrintTo(const AskCase& c, std::ostream* os) { *os << c.name; }

class AgentRequestBody : public ::testing::TestWithParam<AskCase> {};

TEST_P(AgentRequestBody, IsTheAskTemplateAndTheSubject) {
    NotifyApp app;
    if (GetParam().templates) kinds_set_templates(app);
    app.set_query(agent_chat_row("  Chat  "));
    merivane::testing::LogCapture log;
    // The callback tells whether the request is still open. Answering true keeps the notification;
    // the test of a request answered meanwhile covers false.
    agent::publish_agent_request(app.handle(), {"r1", "chat-1", GetParam().subject, GetParam().kind}, [](const std::string&) { return true; });
    auto list = list_notifications(app.handle());
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].content.body, GetParam().body);
    EXPECT_EQ(list[0].content.title, "Chat");
    // Compares both ways: the message must appear without templates and must be absent when they
    // are set.
    EXPECT_EQ(log.contains("[agent_templates] localized templates are not set yet"), !GetParam().templates);
}

std::vector<AgentRequestBody::ParamType> agent_request_body_cases() {
    // The body is template, space, trimmed subject. Without templates the trimmed subject stands
    // alone, so " notes.md " gives "notes.md", and a blank subject then leaves no body.
    return {AskCase{"DeleteWithPath", 5, "docs/a.txt", true, "Delete docs/a.txt"},
            AskCase{"SearchFirst", 0, "q", true, "Search q"},
            AskCase{"TelegramChoice", 6, "alice", true, "Pick a chat alice"},
            AskCase{"WithoutTemplatesTheSubjectAlone", 2, " notes.md ", false, "notes.md"},
            AskCase{"BlankSubjectWithoutTemplates", 1, "  ", false, std::nullopt}};
}
INSTANTIATE_TEST_SUITE_P(Cases, AgentRequestBody, ::testing::ValuesIn(agent_request_body_cases()));

TEST(AgentNotifications, ReplyEnvelopeCarriesTheCutReplyAndRoutesToTheChat) {
    NotifyApp app;
    app.set_context("C1");
    app.set_now(777);
    kinds_set_templates(app);
    app.set_query(agent_chat_row("Plans"));
    // After trimming, 300 characters remain and are cut to 280 plus an ellipsis in the payload.
    // The blank reply that follows is still published, with a null reply.
    agent::publish_agent_reply(app.handle(), "chat-1", "  " + std::string(300, 'x') + "  ");
    agent::publish_agent_reply(app.handle(), "chat-1", "   ");
    auto published = app.events_named("notification-published-event");
    ASSERT_EQ(published.size(), 2u);
    const auto& first = published[0].payload["envelope"];
    const std::string id = first["id"];
    // The part after the prefix has 36 characters, the length of a UUID in text form. It differs
    // for each reply, so the id is checked by its shape and left out of the expected object.
    ASSERT_EQ(id.size(), std::string("agent:reply:").size() + 36);
    EXPECT_TRUE(id.starts_with("agent:reply:"));
    auto expected = Json::parse(R"({"kind":"agentReply","audience":{"type":"context","contextId":"C1"},"receivedAt":777,
        "content":{"source":{"key":"agent:A1","name":"Helper"},"title":"Plans","body":"Agent replied","icon":null},
        "route":{"contextId":"C1","target":{"type":"agentChat","chatId":"chat-1"}},
        "origin":"app","dedup":"once","deferral":"untilContext"})");
    // Goes through the expected keys alone, so a field that the envelope has in addition does not
    // fail here; id and payload are checked separately.
    for (auto& [key, value] : expected.items()) EXPECT_EQ(first[key], value) << key;
    EXPECT_EQ(first["payload"], (Json{{"chat", "chat-1"}, {"reply", std::string(280, 'x') + "\xE2\x80\xA6"}}));
    EXPECT_EQ(published[1].payload["envelope"]["payload"]["reply"], Json(nullptr));
    EXPECT_NE(published[1].payload["envelope"]["id"], first["id"]) << "every reply is a new notification";
}

TEST(AgentNotifications, BlankTitleNoTemplatesAndUnknownChats) {
    NotifyApp app;
    app.set_query(agent_chat_row("   "));
    agent::publish_agent_reply(app.handle(), "chat-1", "done");
    auto list = list_notifications(app.handle());
    ASSERT_EQ(list.size(), 1u);
    EXPECT_FALSE(list[0].content.title);
    EXPECT_FALSE(list[0].content.body) << "no body before the pages sent templates";

    // A query without rows means that the chat is unknown, and nothing is published for it.
    app.set_query([](const std::string&, const std::vector<Json>&) -> Result<std::vector<Json>> { return std::vector<Json>{}; });
    agent::publish_agent_reply(app.handle(), "chat-1", "done");
    app.set_query([](const std::string&, const std::vector<Json>&) -> Result<std::vector<Json>> {
        // The agent id is a number where the other rows have a string. Such a row is refused as a
        // whole and no notification comes of it.
        return std::vector<Json>{Json{{"context_id", "C1"}, {"agent_id", 5}, {"agent_name", "A"}}};
    });
    agent::publish_agent_reply(app.handle(), "chat-1", "done");
    merivane::testing::LogCapture log;
    app.set_query([](const std::string&, const std::vector<Json>&) -> Result<std::vector<Json>> { return fail("invalid input syntax for type uuid"); });
    agent::publish_agent_reply(app.handle(), "not-a-uuid", "done");
    EXPECT_TRUE(log.contains("[resolve] failed to resolve chat not-a-uuid: invalid input syntax for type uuid"));
    // Still the single notification from the first reply; none of the three later calls added one.
    EXPECT_EQ(list_notifications(app.handle()).size(), 1u);
}

TEST(AgentNotifications, ARequestAnsweredMeanwhileLeavesNothingBehind) {
    NotifyApp app;
    app.set_context("C1");
    app.set_query(agent_chat_row("Chat"));
    // The callback gets the bare request id, without the prefix of the notification id. After
    // false the list is empty, yet one removal event was sent, so pages that already show the
    // request are told to drop it.
    agent::publish_agent_request(app.handle(), {"r1", "chat-1", "a", 1}, [](const std::string& id) {
        EXPECT_EQ(id, "r1");
        return false;
    });
    EXPECT_TRUE(list_notifications(app.handle()).empty());
    EXPECT_EQ(app.events_named("notification-removed-event").size(), 1u);

    agent::publish_agent_request(app.handle(), {"r2", "chat-1", "a", 1}, [](const std::string&) { return true; });
    EXPECT_EQ(kinds_ids(list_notifications(app.handle())), std::vector<std::string>{"agent:request:r2"});
    // Dismissal also takes the bare request id and finds the notification "agent:request:r2" by
    // it.
    agent::dismiss_agent_request(app.handle(), "r2");
    EXPECT_TRUE(list_notifications(app.handle()).empty());
}

TEST(AgentNotifications, ARequestOfAnotherContextWaitsForIt) {
    NotifyApp app;
    // The chat row belongs to C1, so the request is held back while C2 is current.
    app.set_context("C2");
    app.set_query(agent_chat_row("Chat"));
    agent::publish_agent_request(app.handle(), {"r1", "chat-1", "a", 1}, [](const std::string&) { return true; });
    EXPECT_TRUE(app.events_named("notification-published-event").empty());
    app.set_context("C1");
    // The test flushes explicitly after changing the context; this is the step it relies on to
    // publish what was held back.
    notification_center_flush_pending(app.handle());
    auto published = app.events_named("notification-published-event");
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published[0].payload["envelope"]["id"], "agent:request:r1");
    EXPECT_EQ(published[0].payload["envelope"]["payload"], (Json{{"chat", "chat-1"}, {"requestId", "r1"}, {"subject", "a"}}));
}

// ---- web notifications ----

cef::CapturedWebNotification web_notification(cef::WebNotificationTab tab, std::string id = "n1") {
    // The title is padded and the body blank on purpose: envelopes must carry "Title" and no body.
    // The timestamp 1000 lies before the clock of the field tests, so it is kept as the time of
    // receipt.
    return {.timestamp = 1000, .tab = std::move(tab), .notification_id = std::move(id), .origin = "https://mail.example.org",
            .address = "https://mail.example.org/inbox", .title = " Title ", .body = " "};
}

TEST(WebNotifications, EnvelopeFieldsByTab) {
    NotifyApp app;
    app.set_now(5000);
    auto h = app.handle();
    auto with_tab = cef::build_cef_envelope(h, web_notification(cef::WebTabContext{"C1", "T1"}));
    // The id joins the origin and the page's own notification id, so equal ids from two sites stay
    // apart while a repeat from the same site meets its earlier entry.
    EXPECT_EQ(with_tab.id.value, "cef:https://mail.example.org:n1");
    EXPECT_EQ(with_tab.kind, ev::NotificationKind::Cef);
    EXPECT_EQ(std::get<ev::Audience::Context>(with_tab.audience).context_id, "C1");
    EXPECT_EQ(with_tab.received_at, 1000);
    EXPECT_EQ(with_tab.content.source.key, "https://mail.example.org");
    EXPECT_EQ(with_tab.content.source.name, "mail.example.org");
    EXPECT_EQ(with_tab.content.title, "Title");
    EXPECT_FALSE(with_tab.content.body);
    ASSERT_TRUE(with_tab.route);
    EXPECT_EQ(with_tab.route->context_id, "C1");
    const auto& site = std::get<ev::RouteTarget::Site>(with_tab.route->target);
    EXPECT_EQ(site.tab_id, "T1");
    EXPECT_EQ(site.url, "https://mail.example.org/inbox");
    EXPECT_EQ(with_tab.dedup, ev::Dedup::Replace);
    EXPECT_EQ(with_tab.deferral, ev::Deferral::Discard);

    // A context without a tab still addresses that context, but there is nowhere to lead a click,
    // so no route is made. With no tab information at all the notification is unaddressed too.
    auto no_tab = cef::build_cef_envelope(h, web_notification(cef::WebTabContext{"C1", std::nullopt}));
    EXPECT_EQ(no_tab.audience.index(), ev::Audience::Context);
    EXPECT_FALSE(no_tab.route);
    auto nowhere = cef::build_cef_envelope(h, web_notification(std::monostate{}));
    EXPECT_EQ(nowhere.audience.index(), ev::Audience::Unaddressed);
    EXPECT_FALSE(nowhere.route);
}

// Timestamp, origin and address are the input; the other three fields are what the envelope must
// make of them.
struct WebCase {
    std::string name;
    std::optional<std::int64_t> timestamp;
    std::string origin;
    std::string address;
    std::optional<std::int64_t> received_at;
    std::string source_name;
    std::string route_url;
};
void PrintTo(const WebCase& c, std::ostream* os) { *os << c.name; }

class WebNotificationFields : public ::testing::TestWithParam<WebCase> {};

TEST_P(WebNotificationFields, TimeSourceAndRoute) {
    NotifyApp app;
    app.set_now(5000);
    auto n = web_notification(cef::WebTabContext{"C1", "T1"});
    n.timestamp = GetParam().timestamp;
    n.origin = GetParam().origin;
    n.address = GetParam().address;
    auto e = cef::build_cef_envelope(app.handle(), n);
    EXPECT_EQ(e.received_at, GetParam().received_at);
    EXPECT_EQ(e.content.source.key, GetParam().origin);
    EXPECT_EQ(e.content.source.name, GetParam().source_name);
    // The route can be dereferenced because the tab used here has both a context and a tab id.
    EXPECT_EQ(std::get<ev::RouteTarget::Site>(e.route->target).url, GetParam().route_url);
}

std::vector<WebNotificationFields::ParamType> web_notification_fields_cases() {
    return {WebCase{"FutureTimeIsNow", 9000, "https://a.example", "https://a.example/x", 5000, "a.example", "https://a.example/x"},
            WebCase{"ZeroTimeIsNull", 0, "https://a.example", "https://a.example/x", std::nullopt, "a.example", "https://a.example/x"},
            WebCase{"AbsentTimeIsNull", std::nullopt, "https://a.example", "https://a.example/x", std::nullopt, "a.example", "https://a.example/x"},
            WebCase{"OpaqueOrigin", 10, "opaque text", "https://a.example/x", 10, "opaque text", "https://a.example/x"},
            WebCase{"AddressOf512Kept", 10, "https://a.example", "https://a.example/" + std::string(494, 'p'), 10, "a.example",
                    "https://a.example/" + std::string(494, 'p')},
            WebCase{"AddressOf513FallsBack", 10, "https://a.example", "https://a.example/" + std::string(495, 'p'), 10, "a.example",
                    "https://a.example"},
            WebCase{"BlankAddressFallsBack", 10, "https://a.example", "  ", 10, "a.example", "https://a.example"},
            WebCase{"TrimmedAddressKeptAsWritten", 10, "https://a.example", " HTTPS://A.example/b c ", 10, "a.example",
                    "HTTPS://A.example/b c"}};
}
INSTANTIATE_TEST_SUITE_P(Cases, WebNotificationFields, ::testing::ValuesIn(web_notification_fields_cases()));

TEST(WebNotifications, TheSameNotificationAgainReplacesItsEntry) {
    NotifyApp app;
    app.set_context("C1");
    auto h = app.handle();
    cef::enqueue_cef_notification(h, web_notification(cef::WebTabContext{"C1", "T1"}, "n1"));
    cef::enqueue_cef_notification(h, web_notification(cef::WebTabContext{"C1", "T1"}, "n2"));
    auto again = web_notification(cef::WebTabContext{"C1", "T1"}, "n1");
    again.title = "Second";
    cef::enqueue_cef_notification(h, again);
    auto list = list_notifications(h);
    // The repeated n1 moves to the front, ahead of n2, and has the new title. It is one updated
    // event and not a third entry.
    EXPECT_EQ(kinds_ids(list), (std::vector<std::string>{"cef:https://mail.example.org:n1", "cef:https://mail.example.org:n2"}));
    EXPECT_EQ(list[0].content.title, "Second");
    EXPECT_EQ(app.events_named("notification-updated-event").size(), 1u);
}

TEST(WebNotifications, MessengerTabsGoToTheirStoredChat) {
    NotifyApp app;
    app.set_context("C2");
    app.set_query([](const std::string& sql, const std::vector<Json>& params) -> Result<std::vector<Json>> {
        EXPECT_NE(sql.find("WHERE mc.messenger = $1::messenger_variant"), std::string::npos);
        // Stands for a database that knows one chat, the one stored under tab-7. The parameters
        // are the messenger variant, an empty string and the tab id, in that order.
        if (params != std::vector<Json>{Json("External"), Json(""), Json("tab-7")}) return std::vector<Json>{};
        return std::vector<Json>{Json{{"context_id", "C2"}, {"chat_db_key", "K7"}, {"chat", {{"title", "Web chat"}}}, {"avatar_url", nullptr}}};
    });
    merivane::testing::LogCapture log;
    auto h = app.handle();
    // The tab without a chat is sent first. Events are handled in order, so once "kept" is listed
    // the other one has already been dropped and its log line can be checked.
    cef::enqueue_cef_notification(h, web_notification(cef::WebTabMessenger{"tab-9"}, "lost"));
    cef::enqueue_cef_notification(h, web_notification(cef::WebTabMessenger{"tab-7"}, "kept"));
    ASSERT_TRUE(poll_until([&] { return !list_notifications(h).empty(); }));
    auto list = list_notifications(h);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].id.value, "cef:https://mail.example.org:kept");
    EXPECT_EQ(std::get<ev::Audience::Context>(list[0].audience).context_id, "C2");
    EXPECT_EQ(std::get<ev::RouteTarget::Chat>(list[0].route->target).chat_key, "K7");
    EXPECT_EQ(list[0].content.title, "Title") << "the page's own texts stay";
    EXPECT_FALSE(list[0].content.icon);
    EXPECT_TRUE(log.contains("[publish_to_chat] tab tab-9, has no chat in the user's contexts, dropped"));
}

// ---- messenger ----

using messenger::MessengerNotificationKind;

// A resolver that finds every chat in context C1 with the given stored chat data.
messenger::MessengerTracker::Resolver chat_in_c1(Json chat) {
    // Replaces the database lookup for a tracker. It copies the key into the chat data as "dbKey",
    // so the data given must be a JSON object.
    return [chat](const framework::AppHandle&, const std::string&, const std::string& peer) -> std::optional<messenger::MessengerTarget> {
        messenger::MessengerTarget t{"C1", "db-" + peer, std::nullopt, wire::JsonValue::parse(chat.dump())};
        t.chat["dbKey"] = t.chat_db_key;
        return t;
    };
}

// Peer and account are fixed, so messages and reactions made here land in the same chat of the
// tracker. Passing no id gives a message that later edits cannot refer to.
messenger::MessengerNotificationInput message(std::string key, std::optional<std::int64_t> id, Json notification = Json::object(),
                                              MessengerNotificationKind kind = MessengerNotificationKind::Message) {
    return {std::move(key), "peer", "auth", kind, id, wire::JsonValue::parse(notification.dump())};
}

// An empty warning means that the log is not looked at for that row, not that it must be silent.
struct TextCase {
    std::string name;
    Json chat;
    MessengerNotificationKind kind;
    Json notification;
    bool templates;
    std::optional<std::string> title;
    std::optional<std::string> body;
    std::string warning;
};
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class MessengerText : public ::testing::TestWithParam<TextCase> {};

TEST_P(MessengerText, ComposesTitleAndBody) {
    NotifyApp app;
    if (GetParam().templates) kinds_set_templates(app);
    merivane::testing::LogCapture log;
    messenger::MessengerTarget target{"C1", "K1", "data:image/png;base64,AA==", wire::JsonValue::parse(GetParam().chat.dump())};
    auto input = message("k", 1, GetParam().notification, GetParam().kind);
    auto content = messenger::messenger_system_text(app.handle(), input, target);
    EXPECT_EQ(content.title, GetParam().title);
    // The source name follows the title but is never absent: without a title it is the empty
    // string.
    EXPECT_EQ(content.source.name, GetParam().title.value_or(""));
    EXPECT_EQ(content.source.key, "K1");
    EXPECT_EQ(content.body, GetParam().body);
    EXPECT_EQ(content.icon, "data:image/png;base64,AA==");
    if (!GetParam().warning.empty()) {
        EXPECT_TRUE(log.contains(GetParam().warning)) << GetParam().warning;
    }
}

// The padded sender shows that the name is trimmed before it is put in front of the text, giving
// "Ann: hi".
const Json kHi = Json::parse(R"({"displayBody":{"text":"hi"},"sender":"  Ann  ","isAction":false})");

std::vector<MessengerText::ParamType> messenger_text_cases() {
    // The sender is prefixed in groups and channels, except for actions. Chat data may be an
    // object or an array read by position, title then type. A part of the wrong shape costs only
    // itself: a title of 5 is dropped with a warning and the body "hi" remains, and an isAction of
    // "no" loses the prefix but not the text. A reaction joins the template and the trimmed emoji
    // and uses whichever of them it has.
    return {TextCase{"GroupPrefixesTheSender", {{"title", "Team"}, {"chatType", "group"}}, MessengerNotificationKind::Message, kHi, true,
                     "Team", "Ann: hi", ""},
            TextCase{"ChannelAsArray", Json::array({"News", "channel"}), MessengerNotificationKind::Message, kHi, true, "News", "Ann: hi", ""},
            TextCase{"ActionKeepsTheBody", {{"title", "Team"}, {"chatType", "group"}}, MessengerNotificationKind::Message,
                     Json::parse(R"({"displayBody":{"text":"hi"},"sender":"Ann","isAction":true})"), true, "Team", "hi", ""},
            TextCase{"PrivateChatHasNoPrefix", {{"title", "Ann"}, {"chatType", "private"}}, MessengerNotificationKind::Message, kHi,
                     true, "Ann", "hi", ""},
            TextCase{"BlankTitle", {{"title", "   "}}, MessengerNotificationKind::Message, kHi, true, std::nullopt, "hi", ""},
            TextCase{"ChatOfWrongShape", {{"title", 5}}, MessengerNotificationKind::Message, kHi, true, std::nullopt, "hi",
                     "[parse] unexpected payload shape: invalid type: integer `5`, expected a string"},
            TextCase{"MessageWithoutDisplayBody", {{"title", "T"}}, MessengerNotificationKind::Message, Json::object(), true, "T",
                     std::nullopt, "[parse] unexpected payload shape: missing field `displayBody`"},
            TextCase{"ReactionWithTemplate", {{"title", "T"}}, MessengerNotificationKind::Reaction,
                     Json::parse(R"({"emoji":" 👍 "})"), true, "T", "reacted 👍", ""},
            TextCase{"ReactionWithoutEmoji", {{"title", "T"}}, MessengerNotificationKind::Reaction, Json::object(), true, "T",
                     "reacted", ""},
            TextCase{"ReactionWithoutTemplates", {{"title", "T"}}, MessengerNotificationKind::Reaction,
                     Json::parse(R"({"emoji":"👍"})"), false, "T", "👍",
                     "[reaction_text] localized templates are not set yet; falling back to the emoji"},
            TextCase{"ReactionWithNeither", {{"title", "T"}}, MessengerNotificationKind::Reaction, Json::object(), false, "T",
                     std::nullopt, ""},
            TextCase{"GroupAttributionOfWrongShape", {{"title", "T"}, {"chatType", "group"}}, MessengerNotificationKind::Message,
                     Json::parse(R"({"displayBody":{"text":"hi"},"isAction":"no"})"), true, "T", "hi",
                     "[parse] unexpected payload shape: invalid type: string \"no\", expected a boolean"}};
}
INSTANTIATE_TEST_SUITE_P(Cases, MessengerText, ::testing::ValuesIn(messenger_text_cases()));

TEST(MessengerNotifications, EnvelopeOfAMessage) {
    NotifyApp app;
    app.set_now(42);
    messenger::MessengerTarget target{"C1", "K1", std::nullopt, wire::JsonValue{{"title", "T"}, {"dbKey", "K1"}}};
    auto e = messenger::build_messenger_envelope(app.handle(), message("key-1", 9, kHi), target);
    EXPECT_EQ(e.id.value, "key-1");
    EXPECT_EQ(e.kind, ev::NotificationKind::Messenger);
    EXPECT_EQ(e.received_at, 42);
    // The payload carries the notification exactly as received, so the sender keeps its spaces
    // here although the composed body is trimmed.
    EXPECT_EQ(*e.payload, (wire::JsonValue{{"avatarUrl", nullptr}, {"chat", {{"title", "T"}, {"dbKey", "K1"}}}, {"kind", "message"},
                                           {"notification", wire::JsonValue::parse(kHi.dump())}}));
    EXPECT_EQ(e.route->context_id, "C1");
    EXPECT_EQ(std::get<ev::RouteTarget::Chat>(e.route->target).chat_key, "K1");
    EXPECT_EQ(e.dedup, ev::Dedup::Once);
    EXPECT_EQ(e.deferral, ev::Deferral::Discard);
}

TEST(MessengerNotifications, FifthKeyField) {
    EXPECT_EQ(messenger::fifth_key_field("a:b:c:d:e:f"), "e");
    EXPECT_EQ(messenger::fifth_key_field("a:b:c:d:e"), "e");
    // Four colons make a fifth field that exists and is empty; with three there is none. The
    // unread-reaction matching builds on this field.
    EXPECT_EQ(messenger::fifth_key_field("a:b:c:d:"), "");
    EXPECT_FALSE(messenger::fifth_key_field("a:b:c:d"));
}

// Drives a tracker directly on the test's thread, so the list can be compared straight after send
// without polling. The context is C1, the one that the resolver returns for every chat.
class MessengerTracking : public ::testing::Test {
protected:
    MessengerTracking() { app.set_context("C1"); }
    void send(messenger::MessengerEvent e) { tracker.handle(app.handle(), e); }
    std::vector<std::string> live() { return kinds_ids(list_notifications(app.handle())); }
    void react(std::string key, std::int64_t message_id) {
        send(messenger::UpdateNotification{message(std::move(key), message_id, Json::object(), MessengerNotificationKind::Reaction)});
    }

    NotifyApp app;
    messenger::MessengerTracker tracker{chat_in_c1(Json{{"title", "T"}})};
};

TEST_F(MessengerTracking, AKnownKeyIsNeverPublishedAgain) {
    send(messenger::UpdateNotification{message("m1", 1)});
    // Dismissing takes the notification out of the centre while the tracker still remembers its
    // key, which is what stops the second send.
    ASSERT_EQ(notification_center_dismiss(app.handle(), {"m1"}), 1u);
    send(messenger::UpdateNotification{message("m1", 1)});
    EXPECT_TRUE(live().empty());
    EXPECT_EQ(app.events_named("notification-published-event").size(), 1u);
}

TEST_F(MessengerTracking, UnreadReactionsKeepListedAndDismissMatchingFifthFields) {
    react("r:a:b:c:x:1", 7);
    react("r:a:b:c:y:2", 7);
    react("r:a:b:c:z:3", 7);
    react("other", 8);
    // Reactions listed by their exact key stay. An unlisted one goes if its fifth field occurs
    // among the listed keys: y does, through "q:q:q:q:y:9", so its notification is dismissed,
    // while z does not and stays. Account comes before peer in this event, the reverse of the
    // cancelled and deleted events below.
    send(messenger::UpdateUnreadReactions{{"auth", "peer", 7, {"r:a:b:c:x:1", "q:q:q:q:y:9"}}});
    EXPECT_EQ(live(), (std::vector<std::string>{"other", "r:a:b:c:z:3", "r:a:b:c:x:1"}));
    // An empty list means that nothing on message 7 is unread, so both remaining reactions go. The
    // one on message 8 is untouched, as the event names a single message.
    send(messenger::UpdateUnreadReactions{{"auth", "peer", 7, {}}});
    EXPECT_EQ(live(), std::vector<std::string>{"other"});
    ASSERT_EQ(tracker.chats().size(), 1u);
    send(messenger::UpdateUnreadReactions{{"auth", "peer", 8, {}}});
    EXPECT_TRUE(tracker.chats().empty()) << "an empty chat leaves the table";
}

TEST_F(MessengerTracking, DeletionWithdrawsReactionsTooCancellationOnlyTheMessage) {
    send(messenger::UpdateNotification{message("m1", 1)});
    react("r1", 1);
    send(messenger::UpdateNotification{message("m2", 2)});
    react("r2", 2);
    // Cancelling message 1 withdraws m1 alone, and its reaction r1 stays listed. Deleting message
    // 2 afterwards takes m2 and r2 together.
    send(messenger::UpdateNotificationsCancelled{{"peer", "auth", {1}}});
    EXPECT_EQ(live(), (std::vector<std::string>{"r2", "m2", "r1"}));
    send(messenger::UpdateNotificationsDeleted{{"peer", "auth", {2}}});
    EXPECT_EQ(live(), std::vector<std::string>{"r1"});
    auto removed = app.events_named("notification-removed-event");
    ASSERT_EQ(removed.size(), 2u);
    // A deletion sends one event with both keys, the message before its reaction.
    EXPECT_EQ(removed[1].payload, Json::parse(R"(["m2","r2"])"));
}

TEST_F(MessengerTracking, EventsFromASecondThreadPanicAndChangeNothing) {
    send(messenger::UpdateNotification{message("m1", 1)});
    // The tracker belongs to one thread. A call from another must panic before it touches the chat
    // table, which the unchanged list below confirms.
    EXPECT_EQ(merivane::testing::panic_on_other_thread([&] { send(messenger::UpdateNotification{message("m2", 2)}); }),
              merivane::testing::off_thread_message("MessengerTracker::handle"));
    EXPECT_EQ(live(), std::vector<std::string>{"m1"});
    send(messenger::UpdateNotification{message("m3", 3)});
    EXPECT_EQ(live(), (std::vector<std::string>{"m3", "m1"})) << "the owning thread itself passes";
}

TEST_F(MessengerTracking, TheOldestMessageLeavesTheTableAtTheLimit) {
    for (std::int64_t id = 1; id <= 129; ++id) send(messenger::UpdateNotification{message("m" + std::to_string(id), id)});
    // The table holds 128 messages per chat, so the 129th pushes out the entry with id 1 and the
    // table now starts at 2.
    ASSERT_EQ(tracker.chats().begin()->second.messages.size(), 128u);
    EXPECT_EQ(tracker.chats().begin()->second.messages.begin()->first, 2);
    // Both ids are cancelled, but the tracker has forgotten message 1. Its notification therefore
    // stays in the centre, while m2 is still known and is withdrawn.
    send(messenger::UpdateNotificationsCancelled{{"peer", "auth", {1, 2}}});
    auto ids = live();
    EXPECT_NE(std::find(ids.begin(), ids.end(), "m1"), ids.end()) << "m1 can no longer be withdrawn";
    EXPECT_EQ(std::find(ids.begin(), ids.end(), "m2"), ids.end());
    // Reactions have a limit of their own, 64. Of the 70 sent, the first 70 - 64 = 6, r0 to r5,
    // are dropped and r6 becomes the oldest.
    for (int i = 0; i < 70; ++i) react("r" + std::to_string(i), 0);
    EXPECT_EQ(tracker.chats().begin()->second.reactions.size(), 64u);
    EXPECT_EQ(tracker.chats().begin()->second.reactions.front().second, "r6");
}

TEST_F(MessengerTracking, EditsUpdateInPlaceOnlyWhenTheyChangeSomething) {
    send(messenger::UpdateNotification{message("m1", 1, kHi)});
    send(messenger::UpdateNotification{message("m0", std::nullopt, kHi)});
    // The publications above are cleared away, so any event found from here on was caused by an
    // edit.
    app.clear_events();
    // None of these three edits may send an event: the first changes nothing, the second has a
    // known message id under another key, and the third has no message id to be found by.
    send(messenger::UpdateNotificationEdited{message("m1", 1, kHi)});
    send(messenger::UpdateNotificationEdited{message("other-key", 1, Json::parse(R"({"displayBody":{"text":"x"}})"))});
    send(messenger::UpdateNotificationEdited{message("m0", std::nullopt, Json::parse(R"({"displayBody":{"text":"x"}})"))});
    EXPECT_TRUE(app.events().empty());
    send(messenger::UpdateNotificationEdited{message("m1", 1, Json::parse(R"({"displayBody":{"text":"edited"}})"))});
    auto updated = app.events_named("notification-updated-event");
    ASSERT_EQ(updated.size(), 1u);
    EXPECT_EQ(updated[0].payload["content"]["body"], "edited");
    EXPECT_TRUE(app.events_named("notification-published-event").empty()) << "no new toast for an edit";
}

TEST(MessengerNotifications, TheWorkerHandlesQueuedEventsInOrder) {
    NotifyApp app;
    app.set_context("C1");
    app.set_query([](const std::string&, const std::vector<Json>& params) -> Result<std::vector<Json>> {
        EXPECT_EQ(params[0], "Telegram");
        return std::vector<Json>{Json{{"context_id", "C1"}, {"chat_db_key", "K"}, {"chat", {{"title", "T"}}}, {"avatar_url", "u"}}};
    });
    auto h = app.handle();
    messenger::enqueue_messenger_notification(h, messenger::UpdateNotification{message("w1", 1)});
    messenger::enqueue_messenger_notification(h, messenger::UpdateNotification{message("w2", 2)});
    // The deletion can remove w1 only if its publication was handled before, so waiting for the
    // removal event also proves that the three events kept their order.
    messenger::enqueue_messenger_notification(h, messenger::UpdateNotificationsDeleted{{"peer", "auth", {1}}});
    ASSERT_TRUE(poll_until([&] { return app.events_named("notification-removed-event").size() == 1; }));
    EXPECT_EQ(kinds_ids(list_notifications(h)), std::vector<std::string>{"w2"});
    // The avatar_url column of the chat row becomes the icon of the notification.
    EXPECT_EQ(list_notifications(h)[0].content.icon, "u");
}

// Each hub has the kinds' threads of its own; the application's stop joins them, and a kind's item
// sent after it is refused rather than queued on a thread that is gone.
TEST(KindLanes, TheApplicationsStopJoinsEachHubsKindThreads) {
    using ::merivane::testing::process_thread_count;
    using ::merivane::testing::threads_named;
    // Threads are counted by name over the whole process, so a kind thread of any other
    // application still alive would be counted here as well.
    const auto lanes_gone = [] { return threads_named("cef-notify") == 0 && threads_named("messenger-notify") == 0; };
    ASSERT_TRUE(poll_until(lanes_gone)) << "an earlier application's kind threads are still running";
    // Taken when no kind thread is left, as the baseline for the leak check at the end.
    const auto before = process_thread_count();
    // The second round shows that a new hub starts threads of its own after those of the first
    // were joined. The message key carries the round number to tell the two apart.
    for (int round = 0; round < 2; ++round) {
        NotifyApp app;
        app.set_context("C1");
        app.set_query([](const std::string&, const std::vector<Json>&) -> Result<std::vector<Json>> {
            return std::vector<Json>{Json{{"context_id", "C1"}, {"chat_db_key", "K"}, {"chat", {{"title", "T"}}}, {"avatar_url", nullptr}}};
        });
        // A thread names itself once it runs.
        EXPECT_TRUE(poll_until([] { return threads_named("cef-notify") == 1 && threads_named("messenger-notify") == 1; }))
            << "round " << round;
        auto h = app.handle();
        messenger::enqueue_messenger_notification(h, messenger::UpdateNotification{message("m" + std::to_string(round), 1)});
        ASSERT_TRUE(poll_until([&] { return kinds_ids(list_notifications(h)) == std::vector<std::string>{"m" + std::to_string(round)}; }))
            << "round " << round << ": this hub's own tracker handles the event";

        app.app().running().stop();
        ASSERT_TRUE(poll_until(lanes_gone)) << "round " << round;
        // Started after the stop, so the two messages looked for below can come only from the late
        // items.
        merivane::testing::LogCapture log;
        messenger::enqueue_messenger_notification(h, messenger::UpdateNotification{message("late", 2)});
        // A messenger tab is used because its notification goes through the chat worker; one for a
        // context tab is published directly and would not meet the stopped thread.
        cef::enqueue_cef_notification(h, web_notification(cef::WebTabMessenger{"tab-7"}, "late"));
        EXPECT_TRUE(log.contains("[enqueue] notification worker stopped"));
        EXPECT_TRUE(log.contains("[enqueue] chat worker stopped"));
    }
    // Looks at the total and not at the two names, so a thread of any other name left behind by
    // either application is noticed too.
    EXPECT_TRUE(poll_until([&] { return process_thread_count() == before; }))
        << process_thread_count() << " threads, " << before << " before";
}

} // namespace
} // namespace merivane::notifications::testing
