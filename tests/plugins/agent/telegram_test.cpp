/*
 * Runs the Telegram agent tools against a scripted messenger page, a fixed clock, in-memory chat
 * rows and a canned model answer. A tool call builds a request script, the page double decodes it,
 * and the answer comes back through the bridge, which pairs it with the waiting call by request
 * id. When several chats fit, the tool also emits an event and waits until a command resolves the
 * user's choice. The bridge must therefore be the same object in the tool context, the messenger
 * and, for choices, the app. The last part checks the start time calculation and the script text
 * on their own.
 */
#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "commands/command_app.hpp"
#include "plugins/agent/bridge/telegram_request.hpp"
#include "plugins/agent/register_commands.hpp"
#include "plugins/agent/tools/telegram.hpp"
#include "testing/log_capture.hpp"
#include "testing/poll.hpp"

namespace merivane::agent::tools {
namespace {

using namespace std::chrono;

// The messenger page: decodes each request script and answers as `answer` says, on its own thread
// (nothing when `answer` gives nothing).
class ScriptedMessenger final : public AgentPageBrowser {
public:
    // Answers are delivered here. A test that swaps the fixture's bridge and wants answers must
    // swap this one too, or the id is not pending where the answer arrives.
    std::shared_ptr<AgentBridge> bridge;
    // Runs on the requesting thread with `mutex` held, so it must not lock that mutex itself.
    std::function<std::optional<TelegramAgentResponse>(const std::string& name, const Json& args)> answer;
    std::mutex mutex;
    // Filled before `answer` is consulted, so requests that get no answer are recorded too.
    std::vector<std::pair<std::string, Json>> requests;
    std::vector<std::string> addresses;
    std::vector<std::jthread> answering;

    // The tab and page calls give fixed negative results; the double's behavior is in the script
    // call below.
    CanvasTabState tab_state(const std::string&) override { return CanvasTabState::absent; }
    AgentResult<PageHtml> read_tab_source(const std::string&) override { return agent_fail(500, "no tab"); }
    bool create_read_tab(const std::string&, const CanvasAppRef&) override { return false; }
    PageLoadOutcome wait_for_load(const std::string&, milliseconds) override { return PageLoadOutcome::failed; }
    void close_read_tab(const std::string&) override {}
    void execute_script_in_tab(const std::string& tab, const std::string& script, const std::string& address) override {
        EXPECT_EQ(tab, "telegram");
        // The script has to be exactly this wrapper around one JSON object, so that cutting off
        // head and tail leaves text that parses.
        const std::string head = "(() => globalThis.guardedRequest(", tail = "))();";
        ASSERT_TRUE(script.starts_with(head) && script.ends_with(tail)) << script;
        Json payload = Json::parse(script.substr(head.size(), script.size() - head.size() - tail.size()));
        // Checks key order as well: Json keeps the order of insertion here, while sorted keys
        // would put "args" first.
        EXPECT_EQ(payload.begin().key(), "requestName");
        EXPECT_EQ(payload["ensureBridge"], true);
        const std::string name = payload["requestName"];
        std::lock_guard lock(mutex);
        requests.emplace_back(name, payload["args"]);
        addresses.push_back(address);
        if (!answer) return;
        auto response = answer(name, payload["args"]);
        if (!response) return;
        // The response is sent from another thread, so this call can return to the tool while the
        // answer is on its way. The thread holds its own reference to the bridge, and `mutable`
        // lets it move the captured response out.
        answering.emplace_back([bridge = bridge, response = std::move(*response)]() mutable { telegram_bridge_response(*bridge, std::move(response)); });
    }
    // Clearing the vector joins the threads. Their body takes no lock of this object, so joining
    // with the mutex held does not deadlock.
    ~ScriptedMessenger() override {
        std::lock_guard lock(mutex);
        answering.clear();
    }
};

// Copies the request id from the arguments into the response, since the bridge finds the waiting
// call by that id.
TelegramAgentResponse ok(const Json& args, Json data) {
    return {.request_id = args["requestId"], .status = "ok", .error = std::nullopt, .data = std::move(data)};
}

class TelegramToolsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The second period limits the wait for a Telegram answer; the timeout tests replace the
        // bridge with one where it is 200 or 50 milliseconds.
        bridge = std::make_shared<AgentBridge>(seconds(5), seconds(5));
        messenger = std::make_shared<ScriptedMessenger>();
        messenger->bridge = bridge;
        app = std::make_unique<commands::testing::CommandApp>([](commands::CommandRegistry& r) {
            r.add_state<AgentBridge>();
            register_bridge_commands(r);
        });
        ASSERT_TRUE(app->started());
        // Managing the fixture's own bridge makes the command "agent_bridge_resolve" settle
        // requests the tools are waiting on, as the chat choice test needs.
        app->handle().manage(bridge);
        for (const char* event : {"agent-operation-request-event", "agent-operation-timeout-event"})
            app->handle().listen(event, [this, event](const Json& payload) {
                // Tools may run on a std::async thread while the test thread reads, so events are
                // guarded by the fixture's mutex.
                std::lock_guard lock(mutex);
                events.push_back({{"event", event}, {"payload", payload}});
            });
        // The chat id given to the context comes back as `sourceChatId` in the choice event.
        setup.emplace(TelegramToolSetup{.context = new_agent_tool_context(app->handle(), bridge, std::string("chat-9"))});
        // Reads `rows` and `rows_error` at call time, so a test can change them between two runs
        // of the same tool.
        setup->query = [this](std::string sql, std::vector<Json>) -> Result<std::vector<Json>> {
            EXPECT_NE(sql.find("messenger_added_chat"), std::string::npos);
            if (rows_error) return fail(Error::wrap("query failed", Error("relation missing")));
            return rows;
        };
        setup->browser = messenger;
        // Records the user part of the prompt, which lets tests count the matching requests and
        // see that a cursor causes none.
        setup->prompt = [this](const std::string& system, const std::string& user, std::optional<std::uint32_t> tokens) -> llm::LlmResult<std::string> {
            EXPECT_EQ(tokens, std::nullopt);
            EXPECT_TRUE(system.starts_with("Select every Telegram chat"));
            std::lock_guard lock(mutex);
            prompts.push_back(user);
            return match_answer;
        };
        // A frozen clock, 2023-11-14T22:13:20Z, makes a start counted back in days an exact
        // number.
        setup->now = [] { return system_clock::time_point(seconds(1'700'000'000)); };
    }
    // Failures come back as text too, beginning with "Toolset error: ", so success and failure are
    // compared as strings.
    std::string run(const AgentTool& tool, const std::string& arguments) { return call_agent_tool(tool, arguments, nullptr); }
    // Gives null while no event has arrived, which is what the polling in the choice test waits
    // on. The event is copied under the lock.
    Json first_event() {
        std::lock_guard lock(mutex);
        return events.empty() ? Json() : events.front();
    }

    std::shared_ptr<AgentBridge> bridge;
    std::shared_ptr<ScriptedMessenger> messenger;
    std::unique_ptr<commands::testing::CommandApp> app;
    std::optional<TelegramToolSetup> setup;
    std::mutex mutex;
    std::vector<Json> events;
    std::vector<std::string> prompts;
    // By default the model names no chat, leaving just the ids passed in `chatIds` as candidates.
    llm::LlmResult<std::string> match_answer = std::string(R"({"candidateIds":[]})");
    bool rows_error = false;
    // The null title of c2 must reach the page as an empty string. c1 and c3 share an account, and
    // their similar titles make an ambiguous reference plausible.
    std::vector<Json> rows{Json{{"chatId", "c1"}, {"authId", "u1"}, {"title", "Alice"}},
                           Json{{"chatId", "c2"}, {"authId", "u2"}, {"title", nullptr}},
                           Json{{"chatId", "c3"}, {"authId", "u1"}, {"title", "Alicia"}}};
};

TEST_F(TelegramToolsTest, ListToolsSendTheAddedChatsAndPassTheAnswerOn) {
    messenger->answer = [](const std::string& name, const Json& args) -> std::optional<TelegramAgentResponse> {
        return ok(args, Json{{"total", 1}, {"chats", Json::array({Json{{"id", "c1"}, {"title", name}}})}});
    };
    // The title echoes the request name, showing which request each tool sent. The data was built
    // with "total" first, yet the result text has its keys sorted. Both null and an empty array
    // count as no arguments.
    EXPECT_EQ(run(telegram_list_chats_tool(*setup), "null"), R"({"chats":[{"id":"c1","title":"agentListChats"}],"total":1})");
    EXPECT_EQ(run(telegram_list_unread_chats_tool(*setup), "[]"), R"({"chats":[{"id":"c1","title":"agentListUnreadChats"}],"total":1})");
    ASSERT_EQ(messenger->requests.size(), 2u);
    EXPECT_EQ(messenger->addresses[0], "telegram://request/agentListChats");
    const Json& args = messenger->requests[0].second;
    EXPECT_EQ(args.begin().key(), "requestId");
    EXPECT_EQ(args["chats"].dump(),
              R"([{"chatId":"c1","authId":"u1","title":"Alice"},{"chatId":"c2","authId":"u2","title":""},{"chatId":"c3","authId":"u1","title":"Alicia"}])");
    // An answered request must leave the bridge's pending set.
    EXPECT_FALSE(bridge->is_pending(args["requestId"]));
    // Arguments of the wrong shape fail while being parsed, before a script is sent: the request
    // count stays at 2.
    for (const char* bad : {"1", "\"x\"", "[1]"})
        EXPECT_TRUE(run(telegram_list_chats_tool(*setup), bad).starts_with("Toolset error: ToolCallError: JsonError: ")) << bad;
    EXPECT_EQ(messenger->requests.size(), 2u);
}

TEST_F(TelegramToolsTest, LoadFailuresAndPageErrors) {
    rows_error = true;
    EXPECT_EQ(run(telegram_list_chats_tool(*setup), "{}"),
              "Toolset error: ToolCallError: ToolCallError: Failed to load added Telegram chats: query failed: relation missing");
    rows_error = false;
    // A number in place of the id is reported as missing, not converted to text.
    rows = {Json{{"chatId", 5}, {"authId", "u"}}};
    EXPECT_EQ(load_added_telegram_chats(setup->query).error().render(), "Telegram chat ID is missing");
    rows = {Json{{"chatId", "c"}, {"authId", nullptr}}};
    EXPECT_EQ(load_added_telegram_chats(setup->query).error().render(), "Telegram auth ID is missing");
    rows.clear();
    // With no chats added the request still goes out, and it is the page that reports the error.
    messenger->answer = [](const std::string&, const Json& args) -> std::optional<TelegramAgentResponse> {
        EXPECT_EQ(args["chats"], Json::array()) << "sent even when empty";
        return TelegramAgentResponse{.request_id = args["requestId"], .status = "error", .error = "Telegram is not authorized"};
    };
    EXPECT_EQ(run(telegram_list_chats_tool(*setup), "{}"), "Toolset error: ToolCallError: ToolCallError: Telegram is not authorized");
    // An error status without a text falls back to a general message.
    messenger->answer = [](const std::string&, const Json& args) -> std::optional<TelegramAgentResponse> {
        return TelegramAgentResponse{.request_id = args["requestId"], .status = "error"};
    };
    EXPECT_EQ(run(telegram_list_chats_tool(*setup), "{}"), "Toolset error: ToolCallError: ToolCallError: Telegram request failed");
}

TEST_F(TelegramToolsTest, AnUnansweredRequestTimesOutAndALateAnswerIsDropped) {
    // No `answer` is set, so the call can end only by timeout. The new bridge must be put into the
    // tool context as well, because that holds its own pointer.
    bridge = std::make_shared<AgentBridge>(seconds(5), milliseconds(200));
    messenger->bridge = bridge;
    setup->context.bridge = bridge;
    merivane::testing::LogCapture log;
    auto text = run(telegram_get_unread_messages_tool(*setup), R"({"cursor":""})");
    // The message names 30 seconds whatever the bridge's period is; here the wait was 200
    // milliseconds.
    EXPECT_EQ(text, "Toolset error: ToolCallError: ToolCallError: Telegram did not respond within 30 seconds");
    const std::string id = messenger->requests.at(0).second["requestId"];
    EXPECT_EQ(messenger->requests[0].second["cursor"], "");
    EXPECT_FALSE(bridge->is_pending(id));
    // The timeout has already removed the id, so a late answer finds no request: it is logged and
    // dropped.
    telegram_bridge_response(*bridge, {.request_id = id, .status = "ok", .data = Json::object()});
    EXPECT_TRUE(log.contains("[agent::telegram] Failed to resolve response: Agent bridge request was not found: " + id));
    // The log tells that a cursor was given, not its content: even the empty string counts as
    // true.
    EXPECT_TRUE(log.contains("[agent::telegram_get_unread_messages] call cursor=true"));
}

// Without a browser the script goes nowhere and a warning is logged. The tool is not told, so it
// waits out the 50 milliseconds and reports a timeout.
TEST_F(TelegramToolsTest, TheDefaultBrowserDropsTheScriptWithAWarning) {
    bridge = std::make_shared<AgentBridge>(seconds(5), milliseconds(50));
    setup->context.bridge = bridge;
    setup->browser = nullptr;
    merivane::testing::LogCapture log;
    EXPECT_EQ(run(telegram_list_chats_tool(*setup), "{}"), "Toolset error: ToolCallError: ToolCallError: Telegram did not respond within 30 seconds");
    EXPECT_TRUE(log.contains("execute_script_in_tab: tab 'telegram' has no browser, dropping telegram://request/agentListChats"));
}

TEST_F(TelegramToolsTest, ConcurrentRequestsEachGetTheirOwnAnswerInReverseOrder) {
    std::mutex held;
    std::vector<Json> pending;
    // Withholds the answers and keeps the arguments, so the test can send them later in an order
    // of its choosing.
    messenger->answer = [&](const std::string&, const Json& args) -> std::optional<TelegramAgentResponse> {
        std::lock_guard lock(held);
        pending.push_back(args);
        return std::nullopt;
    };
    auto first = std::async(std::launch::async, [&] { return run(telegram_get_unread_messages_tool(*setup), R"({"cursor":"one"})"); });
    // Arguments may also be positional: the first array element becomes the cursor.
    auto second = std::async(std::launch::async, [&] { return run(telegram_get_unread_messages_tool(*setup), R"(["two"])"); });
    // Both requests must be pending before the first answer goes out, or the two would not
    // overlap.
    ASSERT_TRUE(merivane::testing::poll_until([&] {
        std::lock_guard lock(held);
        return pending.size() == 2;
    }));
    // Which call arrived first is not fixed. The echoed cursor proves that each answer reached its
    // own caller by id, not by order of arrival.
    for (auto it = pending.rbegin(); it != pending.rend(); ++it)
        telegram_bridge_response(*bridge, ok(*it, Json{{"echo", (*it)["cursor"]}}));
    EXPECT_EQ(first.get(), R"({"echo":"one"})");
    EXPECT_EQ(second.get(), R"({"echo":"two"})");
}

TEST_F(TelegramToolsTest, ChatMessagesWithOneCandidateAsksNobody) {
    messenger->answer = [](const std::string&, const Json& args) -> std::optional<TelegramAgentResponse> { return ok(args, args); };
    // The text around the JSON object is ignored and the unknown id "zz" is dropped. The model's
    // c1 and the doubled c1 in `chatIds` merge into one candidate, so the user is not asked.
    match_answer = std::string(R"(Sure: {"candidateIds":["zz","c1"]} done)");
    auto text = run(telegram_get_chat_messages_tool(*setup), R"({"chatIds":["c1","c1"],"query":"alice","days":2})");
    auto echoed = Json::parse(text);
    EXPECT_EQ(echoed["chat"], (Json{{"authId", "u1"}, {"chatId", "c1"}, {"title", "Alice"}}));
    // Two days are 172800 seconds, so the start is 1699827200.
    EXPECT_EQ(echoed["since"], 1'700'000'000 - 2 * 86400);
    EXPECT_TRUE(echoed["cursor"].is_null());
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0], R"({"availableChats":[{"authId":"u1","chatId":"c1","title":"Alice"},{"authId":"u2","chatId":"c2","title":""},)"
                          R"({"authId":"u1","chatId":"c3","title":"Alicia"}],"userChatReference":"alice"})");
    EXPECT_TRUE(first_event().is_null()) << "no choice asked";
}

TEST_F(TelegramToolsTest, SeveralCandidatesAreChosenByTheUser) {
    messenger->answer = [](const std::string&, const Json& args) -> std::optional<TelegramAgentResponse> { return ok(args, args["chat"]["chatId"]); };
    // The model's c3 joins the caller's c1. Two candidates remain, which is what triggers the
    // question to the user.
    match_answer = std::string(R"({"candidateIds":["c3"]})");
    auto tool = telegram_get_chat_messages_tool(*setup);
    // Runs one complete choice with the given reply and returns the tool's text. Old events are
    // cleared first, since otherwise the poll would pick up the previous question and reply to an
    // id that is no longer pending.
    auto pick = [&](Json answer) {
        {
            std::lock_guard lock(mutex);
            events.clear();
        }
        // The tool blocks until the choice is resolved, so it runs on another thread while this
        // one replies.
        auto future = std::async(std::launch::async, [&] { return run(tool, R"({"chatIds":["c1"],"query":"ali","since":"2023-11-14 22:13:20+03:00"})"); });
        EXPECT_TRUE(merivane::testing::poll_until([&] { return !first_event().is_null(); }));
        const Json asked = first_event()["payload"];
        EXPECT_EQ(asked["type"], "telegramChatChoice");
        EXPECT_EQ(asked["query"], "ali");
        EXPECT_EQ(asked["chats"], Json::parse(R"([{"chatId":"c1","title":"Alice"},{"chatId":"c3","title":"Alicia"}])"));
        EXPECT_EQ(asked["sourceChatId"], "chat-9");
        auto replied = app->call("agent_bridge_resolve", {{"requestId", asked["id"]}, {"result", answer}});
        EXPECT_TRUE(replied) << replied.error();
        auto text = future.get();
        EXPECT_FALSE(bridge->is_pending(asked["id"]));
        return text;
    };
    EXPECT_EQ(pick(Json{{"type", "telegramChatChoice"}, {"data", {{"chatId", "c3"}}}}), "c3");
    // 22:13:20 at +03:00 is 19:13:20Z, three hours before the fixed clock. The date's blank in
    // place of "T" is accepted.
    EXPECT_EQ(Json(messenger->requests.back().second["since"]), 1'700'000'000 - 3 * 3600);
    // A null chat id is the user's way of cancelling.
    EXPECT_EQ(pick(Json{{"type", "telegramChatChoice"}, {"data", {{"chatId", nullptr}}}}),
              "Toolset error: ToolCallError: ToolCallError: Telegram chat selection was cancelled");
    // c2 is an added chat but was not offered, so being in the database is not enough.
    EXPECT_EQ(pick(Json{{"type", "telegramChatChoice"}, {"data", {{"chatId", "c2"}}}}),
              "Toolset error: ToolCallError: ToolCallError: Selected Telegram chat is not a candidate");
    // A reply of another request type is refused, even though its id matches the pending request.
    EXPECT_EQ(pick(Json{{"type", "fsApproval"}, {"data", {{"approved", true}}}}),
              "Toolset error: ToolCallError: ToolCallError: Unexpected response for Telegram chat choice");
}

TEST_F(TelegramToolsTest, CandidateAndMatchingFailures) {
    auto tool = telegram_get_chat_messages_tool(*setup);
    auto fail = [](const char* text) { return std::string("Toolset error: ToolCallError: ToolCallError: ") + text; };
    EXPECT_EQ(run(tool, R"({"chatIds":[],"query":"x","cursor":"c"})"), fail("No Telegram chat candidates supplied"));
    EXPECT_TRUE(prompts.empty()) << "a cursor skips matching";
    // The unknown id is refused after the model was asked, as the prompt count below shows.
    EXPECT_EQ(run(tool, R"({"chatIds":["nope"],"query":"x"})"), fail("Telegram chat nope is not added to the active application context"));
    EXPECT_EQ(prompts.size(), 1u) << "after the matching request";
    // No brace at all counts as no object, while a closing brace ahead of the opening one, as in
    // the next case, counts as incomplete.
    match_answer = std::string("no json");
    EXPECT_EQ(run(tool, R"({"chatIds":["c1"],"query":"x"})"), fail("Telegram semantic matching returned no JSON object"));
    match_answer = std::string("} {");
    EXPECT_EQ(run(tool, R"({"chatIds":["c1"],"query":"x"})"), fail("Telegram semantic matching returned incomplete JSON"));
    // Two objects in one answer are not split: taken together they are not valid JSON, so neither
    // is used.
    match_answer = std::string(R"({"candidateIds":["a"]} {"candidateIds":["b"]})");
    EXPECT_TRUE(run(tool, R"({"chatIds":["c1"],"query":"x"})").starts_with(fail("Invalid Telegram semantic match result: ")));
    // The prefix is 16 bytes long and its object is level 1, so 127 brackets reach level 128. The
    // next bracket, at byte 16 + 127 = 143 counted from zero, exceeds the limit, and parsing stops
    // there instead of descending 200000 levels.
    match_answer = "{\"candidateIds\":" + std::string(200000, '[') + std::string(200000, ']') + "}";
    EXPECT_EQ(run(tool, R"({"chatIds":["c1"],"query":"x"})"),
              fail("Invalid Telegram semantic match result: JSON nesting exceeds 128 levels at byte 143"));
    match_answer = llm::LlmResult<std::string>(merivane::fail(std::string("status 401: bad key")));
    EXPECT_EQ(run(tool, R"({"chatIds":["c1"],"query":"x"})"), fail("Telegram semantic matching failed: status 401: bad key"));
    // Ids the model invents add no candidate, so with an empty `chatIds` the result is the same as
    // for no candidates.
    match_answer = std::string(R"({"candidateIds":["zz"]})");
    EXPECT_EQ(run(tool, R"({"chatIds":[],"query":"x"})"), fail("No Telegram chat candidates supplied"));
    EXPECT_EQ(run(tool, R"({"chatIds":["c1"],"query":"x","days":0})"), fail("days must be between 1 and 3650"));
    // These fail while the arguments are parsed, unlike days 0 above, which parses and then fails
    // the range check. 4294967296 is 2^32, one more than a 32-bit unsigned number holds.
    for (const char* bad : {R"({"query":"x"})", R"({"chatIds":["c1"],"query":"x","days":-1})", R"({"chatIds":["c1"],"query":"x","days":1.5})",
                            R"({"chatIds":["c1"],"query":"x","days":4294967296})"})
        EXPECT_TRUE(run(tool, bad).starts_with("Toolset error: ToolCallError: JsonError: ")) << bad;
}

struct SinceCase {
    std::optional<std::int64_t> days;
    std::optional<std::string> since;
    Result<std::int64_t> start;
};
// GoogleTest finds this by argument lookup and uses it to print a failing case; -1 and "none"
// stand for absent values.
void PrintTo(const SinceCase& c, std::ostream* os) { *os << c.days.value_or(-1) << " " << c.since.value_or("none"); }
// A start as comparable text: the seconds, or "error: " and the failure's text.
std::string start_text(const Result<std::int64_t>& start) { return start ? std::to_string(*start) : "error: " + start.error().render(); }

class ComputeSinceTest : public ::testing::TestWithParam<SinceCase> {};

TEST_P(ComputeSinceTest, StartInWholeSeconds) {
    // The extra 900 milliseconds must vanish: the expected starts are whole seconds, counted back
    // from 1700000000.
    const auto now = system_clock::time_point(seconds(1'700'000'000) + milliseconds(900));
    EXPECT_EQ(start_text(compute_since(GetParam().days, GetParam().since, now)), start_text(GetParam().start));
}

// A missing offset, an impossible date, an offset of 24 hours and trailing text all give this one
// message.
const std::string kBadSince = "since must be an ISO-8601 date-time with a timezone offset";
std::vector<ComputeSinceTest::ParamType> compute_since_test_periods() {
    // Days win over `since`, which is then not even parsed, as "garbage" shows; with neither, the
    // start is one day back. Fractions are cut: 01:13:20.75+03:00 on the 15th is 22:13:20 UTC on
    // the 14th. Lowercase "t" and "z" are accepted, and so is the Unicode minus sign U+2212 before
    // an offset. Its literal is split because a hex escape would otherwise swallow the digits
    // after it.
    return {SinceCase{1, std::nullopt, 1'700'000'000 - 86400}, SinceCase{3650, std::nullopt, 1'700'000'000 - 3650ll * 86400},
            SinceCase{0, std::nullopt, fail(std::string("days must be between 1 and 3650"))},
            SinceCase{3651, std::nullopt, fail(std::string("days must be between 1 and 3650"))},
            SinceCase{2, std::string("garbage"), 1'700'000'000 - 2 * 86400},
            SinceCase{std::nullopt, std::nullopt, 1'700'000'000 - 86400},
            SinceCase{std::nullopt, std::string("2023-11-14T22:13:20Z"), 1'700'000'000},
            SinceCase{std::nullopt, std::string("2023-11-15 01:13:20.75+03:00"), 1'700'000'000},
            SinceCase{std::nullopt, std::string("2023-11-14t19:13:20z"), 1'699'989'200},
            SinceCase{std::nullopt, std::string("2023-11-14T19:13:20\xE2\x88\x92" "03:00"), 1'700'000'000},
            SinceCase{std::nullopt, std::string("2023-11-14T22:13:20"), fail(kBadSince)},
            SinceCase{std::nullopt, std::string("2023-02-30T00:00:00Z"), fail(kBadSince)},
            SinceCase{std::nullopt, std::string("2023-11-14T22:13:20+24:00"), fail(kBadSince)},
            SinceCase{std::nullopt, std::string("2023-11-14T22:13:20Zx"), fail(kBadSince)}};
}
INSTANTIATE_TEST_SUITE_P(Periods, ComputeSinceTest, ::testing::ValuesIn(compute_since_test_periods()));

TEST(TelegramScriptTest, WrapperAndLineSeparators) {
    // The bytes E2 80 A8 are U+2028, which older JavaScript engines treat as a line end inside a
    // string literal, so the script must carry it as an escape.
    auto script = telegram_bridge_script("agentListChats", Json{{"requestId", "r"}, {"title", "a\xE2\x80\xA8" "b"}});
    ASSERT_TRUE(script);
    EXPECT_EQ(script->text, "(() => globalThis.guardedRequest({\"requestName\":\"agentListChats\",\"args\":{\"requestId\":\"r\",\"title\":\"a\\u2028b\"},"
                            "\"ensureBridge\":true}))();");
    EXPECT_EQ(script->address, "telegram://request/agentListChats");
    // The byte FF never occurs in UTF-8, so the arguments cannot be serialized and the caller gets
    // an error instead of a script.
    EXPECT_EQ(telegram_bridge_script("x", Json{{"bad", "\xFF"}}).error().render(), "Failed to parse input script type");
}

} // namespace
} // namespace merivane::agent::tools
