// The agent bridge: one answer per request, the approval's outcomes and time limit, the pages'
// commands and the messenger tab's responses.
#include <future>
#include <mutex>

#include <gtest/gtest.h>

#include "commands/command_app.hpp"
#include "plugins/agent/bridge/agent_bridge.hpp"
#include "plugins/agent/register_commands.hpp"
#include "testing/log_capture.hpp"
#include "testing/poll.hpp"

namespace merivane::agent {
namespace {

// Runs a real bridge inside a command app, with the test playing the part of the pages. A test
// calls start() first, since bridge and app are null until then. ask() opens an approval on
// another thread, asked_id() reads the id the pages were sent, and resolve() answers it through
// the command.
class AgentBridgeTest : public ::testing::Test {
protected:
    void start(std::chrono::milliseconds timeout = kFsApprovalTimeout) {
        bridge = std::make_shared<AgentBridge>(timeout);
        // The notices are handed over here, so a test that wants its own must set bridge_notices
        // before it calls start().
        bridge->set_request_notices(bridge_notices);
        app = std::make_unique<commands::testing::CommandApp>([](commands::CommandRegistry& r) {
            r.add_state<AgentBridge>();
            register_bridge_commands(r);
        });
        ASSERT_TRUE(app->started());
        // The commands reach the same bridge object that the tests hold, so a test may register or
        // answer requests directly and see the effect through the commands, or the other way
        // round.
        app->handle().manage(bridge);
        for (const char* event : {"agent-operation-request-event", "agent-operation-timeout-event"})
            app->handle().listen(event, [this, event](const Json& payload) {
                // An approval runs on its own thread and its events can be recorded from there, so
                // access to events takes the lock.
                std::lock_guard lock(mutex);
                events.push_back({{"event", event}, {"payload", payload}});
            });
    }
    // An approval's outcome as comparable text: the answer, or the error record.
    static std::string outcome_text(const AgentResult<bool>& r) {
        // Folding both outcomes into text lets one comparison show the error record when an
        // approval fails unexpectedly.
        return r ? (*r ? "true" : "false") : types::debug_string(types::record_of(r.error()));
    }
    // Starts an approval on its own thread and waits until the pages were asked.
    std::future<AgentResult<bool>> ask(std::optional<std::string> chat = std::nullopt) {
        // The request blocks until it is answered or times out, so it needs a thread of its own;
        // the test thread has to stay free to give the answer.
        auto future = std::async(std::launch::async, [this, chat] {
            return agent_bridge_request_fs_approval(app->handle(), bridge,
                                                    FsApprovalAsk{.operation = types::AgentFsOperation::Delete,
                                                                  .path = "/ctx/a.txt",
                                                                  .context_relative_path = "a.txt",
                                                                  .reason = "clean up",
                                                                  .source_chat_id = chat});
        });
        // Looks for any recorded event, so a test that asks twice must clear events in between.
        // Otherwise the wait ends at once and asked_id() returns the id of the finished request.
        EXPECT_TRUE(merivane::testing::poll_until([&] {
            std::lock_guard lock(mutex);
            return !events.empty();
        }));
        return future;
    }
    std::string asked_id() {
        std::lock_guard lock(mutex);
        // Reads the first event, which is the request itself as long as events was empty before
        // ask(). On an empty list at() throws.
        return events.at(0)["payload"]["id"];
    }
    Json resolve(const std::string& id, Json result) {
        auto reply = app->call("agent_bridge_resolve", {{"requestId", id}, {"result", result}});
        // Success and refusal come back as one Json: null for an accepted answer, or an object
        // with code and message.
        return reply ? *reply : reply.error();
    }

    AgentRequestNotices bridge_notices;
    std::shared_ptr<AgentBridge> bridge;
    std::unique_ptr<commands::testing::CommandApp> app;
    std::mutex mutex;
    std::vector<Json> events;
};

TEST_F(AgentBridgeTest, ApprovalIsAnsweredOnceByThePages) {
    start();
    auto pending = ask();
    const std::string id = asked_id();
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(events[0]["payload"], (Json{{"type", "fsApproval"}, {"id", id}, {"operation", "delete"}, {"path", "/ctx/a.txt"},
                                              {"contextRelativePath", "a.txt"}, {"reason", "clean up"}, {"sourceChatId", nullptr}}));
    }
    EXPECT_EQ(resolve(id, {{"type", "fsApproval"}, {"data", {{"approved", true}}}}), Json());
    EXPECT_EQ(outcome_text(pending.get()), "true");
    // The first answer used up the id, so a second one, even a contradicting one, is refused and
    // cannot change the outcome.
    EXPECT_EQ(resolve(id, {{"type", "fsApproval"}, {"data", {{"approved", false}}}}),
              (Json{{"code", 4613}, {"message", "Agent bridge request was not found: " + id}}));
    EXPECT_FALSE(bridge->is_pending(id));
}

// A request of a chat is announced while the pages are asked, seen as pending then, and its
// notification withdrawn once the request ends; a request without a chat announces nothing.
TEST_F(AgentBridgeTest, ARequestOfAChatIsNotifiedWhilePendingAndWithdrawnWhenAnswered) {
    struct Seen {
        std::string id, chat, subject;
        int kind = -1;
        bool pending = false;
    };
    // Guards the two lists below, which the callbacks may fill from another thread. The callbacks
    // refer to these locals, so each request must have ended before the test returns.
    std::mutex seen_mutex;
    std::vector<Seen> published;
    std::vector<std::string> dismissed;
    bridge_notices = AgentRequestNotices{
        .publish = [&](const framework::AppHandle&, const AgentRequestNotice& n, const std::function<bool(const std::string&)>& is_pending) {
            std::lock_guard lock(seen_mutex);
            // Asks is_pending from within the callback, which records the state at the moment of
            // publishing and not at the time of the later checks.
            published.push_back({n.request_id, n.source_chat_id, n.subject, n.kind, is_pending(n.request_id)});
        },
        .dismiss = [&](const framework::AppHandle&, const std::string& id) {
            std::lock_guard lock(seen_mutex);
            dismissed.push_back(id);
        }};
    start();
    auto pending = ask("chat-1");
    const std::string id = asked_id();
    // The request event does not prove that the notice is out as well, so the notice is waited for
    // separately.
    ASSERT_TRUE(merivane::testing::poll_until([&] {
        std::lock_guard lock(seen_mutex);
        return !published.empty();
    }));
    {
        std::lock_guard lock(seen_mutex);
        EXPECT_EQ(published[0].id, id);
        EXPECT_EQ(published[0].chat, "chat-1");
        EXPECT_EQ(published[0].subject, "a.txt");
        EXPECT_EQ(published[0].kind, static_cast<int>(types::AgentFsOperation::Delete));
        EXPECT_TRUE(published[0].pending);
        EXPECT_TRUE(dismissed.empty());
    }
    EXPECT_EQ(resolve(id, {{"type", "fsApproval"}, {"data", {{"approved", true}}}}), Json());
    EXPECT_EQ(outcome_text(pending.get()), "true");
    {
        std::lock_guard lock(seen_mutex);
        // No polling is needed here: the withdrawal has happened by the time the approval returns
        // its outcome.
        EXPECT_EQ(dismissed, std::vector<std::string>{id});
    }

    {
        std::lock_guard lock(mutex);
        events.clear();
    }
    auto unowned = ask();
    const std::string other = asked_id();
    EXPECT_EQ(resolve(other, {{"type", "fsApproval"}, {"data", {{"approved", false}}}}), Json());
    EXPECT_EQ(outcome_text(unowned.get()), "false");
    std::lock_guard lock(seen_mutex);
    EXPECT_EQ(published.size(), 1u);
    // The withdrawal runs for the request without a chat too, although nothing was published for
    // it. A dismiss callback must therefore accept ids it has never seen.
    EXPECT_EQ(dismissed, (std::vector<std::string>{id, other}));
}

TEST_F(AgentBridgeTest, RejectionAndWrongKindsOfAnswer) {
    start();
    auto rejected = ask();
    EXPECT_EQ(app->call("agent_bridge_reject", {{"requestId", asked_id()}, {"message", "not now"}}).value(), Json());
    // The text given by the page becomes the message of the error that the waiting approval
    // receives.
    EXPECT_EQ(types::record_of(rejected.get().error()), (types::Error{4615, "not now"}));

    {
        std::lock_guard lock(mutex);
        events.clear();
    }
    auto chose = ask();
    // This is a well-formed answer of the wrong kind. It still ends the approval, with an error,
    // so a mismatched answer neither approves the operation nor leaves it waiting.
    resolve(asked_id(), {{"type", "telegramChatChoice"}, {"data", {{"chatId", nullptr}}}});
    EXPECT_EQ(types::record_of(chose.get().error()), (types::Error{4622, "Unexpected Telegram chat choice for filesystem approval"}));

    {
        std::lock_guard lock(mutex);
        events.clear();
    }
    auto messenger = ask();
    // Goes to the bridge directly instead of through a page command. Even a payload that says
    // approved arrives as a messenger response, which the approval does not accept.
    telegram_bridge_response(*bridge, {.request_id = asked_id(), .status = "ok", .data = Json{{"approved", true}}});
    EXPECT_EQ(types::record_of(messenger.get().error()), (types::Error{4622, "Unexpected Telegram response for filesystem approval"}))
        << "the messenger page cannot approve a file operation";
}

TEST_F(AgentBridgeTest, UnansweredApprovalTimesOutAndALateAnswerIsUnknown) {
    // Short enough to keep the test quick, as the approval really waits this long.
    start(std::chrono::milliseconds(200));
    auto pending = ask("chat-1");
    const std::string id = asked_id();
    // Blocks until the limit has passed. The timeout event is already recorded when the error
    // arrives, so the checks below need no polling.
    EXPECT_EQ(types::record_of(pending.get().error()), (types::Error{4623, "agent filesystem approval was not answered in time"}));
    {
        std::lock_guard lock(mutex);
        ASSERT_EQ(events.size(), 2u);
        EXPECT_EQ(events[1], (Json{{"event", "agent-operation-timeout-event"}, {"payload", {{"requestId", id}}}}));
    }
    // The timeout has removed the request, so a late answer meets the same error as an id that
    // never existed.
    EXPECT_EQ(resolve(id, {{"type", "fsApproval"}, {"data", {{"approved", true}}}})["code"], 4613);
}

TEST_F(AgentBridgeTest, UnknownIdsAndGoneWaiters) {
    start();
    EXPECT_EQ(resolve("r", {{"type", "fsApproval"}, {"data", {{"approved", true}}}}),
              (Json{{"code", 4613}, {"message", "Agent bridge request was not found: r"}}));
    EXPECT_EQ(app->call("agent_bridge_reject", {{"requestId", "r"}, {"message", "m"}}).error(),
              (Json{{"code", 4613}, {"message", "Agent bridge request was not found: r"}}));

    std::string id;
    {
        // The receiver dies with this block while the id stays registered. That is a different
        // state from an unknown id: the lookup succeeds but nobody is left to take the answer,
        // hence 4614 and not 4613.
        auto [fresh, receiver] = bridge->register_request();
        id = fresh;
    }
    EXPECT_EQ(types::record_of(bridge->resolve(id, types::AgentFsApprovalResult{true}).error()), (types::Error{4614, "Failed to resolve agent bridge request"}));
    {
        // A fresh request is needed for the rejection, which reports a lost waiter under its own
        // code, 4616.
        auto [fresh, receiver] = bridge->register_request();
        id = fresh;
    }
    EXPECT_EQ(types::record_of(bridge->reject(id, "m").error()), (types::Error{4616, "Failed to reject agent bridge request"}));
}

TEST_F(AgentBridgeTest, TelegramResponses) {
    start();
    auto [ok_id, ok] = bridge->register_request();
    telegram_bridge_response(*bridge, {.request_id = ok_id, .status = "ok", .data = Json{{"chats", 2}}});
    // The wait gives a pair of outcome and reply. The reply is dereferenced twice, first to reach
    // the result and then its value, so the outcome must be checked as answered before that.
    auto [outcome, reply] = ok.wait_for(std::chrono::seconds(5));
    ASSERT_EQ(outcome, AgentBridgeReceiver::Outcome::answered);
    EXPECT_EQ(std::get<Json>(**reply), (Json{{"chats", 2}}));

    auto [failed_id, failed] = bridge->register_request();
    // Neither data nor a message is given, so the waiter gets the default error text.
    telegram_bridge_response(*bridge, {.request_id = failed_id, .status = "error"});
    EXPECT_EQ(types::record_of(failed.wait_for(std::chrono::seconds(5)).second->error()), (types::Error{4615, "Telegram request failed"}));

    merivane::testing::LogCapture log;
    // This id was used up by the error above. The failure to deliver shows up in the log and does
    // not disturb the caller.
    telegram_bridge_response(*bridge, {.request_id = failed_id, .status = "ok"});
    EXPECT_TRUE(log.contains("[agent::telegram] Failed to resolve response: Agent bridge request was not found: " + failed_id));

    auto [released_id, released] = bridge->register_request();
    // Releasing drops the request without an answer. The waiter learns this as closed, distinct
    // from an answer and from running out of time.
    bridge->release(released_id);
    EXPECT_EQ(released.wait_for(std::chrono::seconds(5)).first, AgentBridgeReceiver::Outcome::closed);
}

// A bridge without notices logs that once; another bridge (another application's) logs it too.
TEST(AgentRequestNoticeTest, MissingNoticesAreLoggedOncePerBridge) {
    constexpr std::string_view kMissing = "agent request notifications are not available in this build";
    const AgentRequestNotice notice{"r", "c", "s", 4};
    auto first = agent_bridge_new();
    auto second = agent_bridge_new();
    // An empty handle is enough here, since no notices are installed that could use it.
    const framework::AppHandle none(nullptr);
    {
        // Each capture is limited to its block, so the line logged for the first call cannot
        // satisfy or spoil the check on the second.
        merivane::testing::LogCapture log;
        agent_bridge_spawn_request_task(none, first, notice);
        EXPECT_TRUE(log.contains(kMissing));
    }
    {
        merivane::testing::LogCapture log;
        agent_bridge_spawn_request_task(none, first, notice);
        EXPECT_FALSE(log.contains(kMissing)) << "once per bridge";
    }
    merivane::testing::LogCapture log;
    agent_bridge_spawn_request_task(none, second, notice);
    EXPECT_TRUE(log.contains(kMissing)) << "the other bridge logs its own";
}

TEST(AgentRequestNoticeTest, OnlyRequestsOfAChatAreNoticed) {
    // Without a chat id there is no chat to point the user to, and the result is empty.
    types::AgentBridgeRequest without{types::AgentFsApprovalRequest{.id = "i", .path = "/p"}};
    EXPECT_FALSE(agent_request_notice(without));
    types::AgentBridgeRequest fs{types::AgentFsApprovalRequest{
        .id = "i", .operation = types::AgentFsOperation::Move, .path = "/p", .context_relative_path = "p", .chat_id = "c"}};
    auto notice = agent_request_notice(fs);
    ASSERT_TRUE(notice);
    // The subject is the path relative to the context, not the full path: "p" and not "/p". For a
    // chat choice it is the query.
    EXPECT_EQ(notice->subject, "p");
    EXPECT_EQ(notice->kind, 4);
    types::AgentBridgeRequest choice{types::AgentTelegramChatChoiceRequest{.id = "i", .query = "mom", .chat_id = "c"}};
    EXPECT_EQ(agent_request_notice(choice)->kind, 6);
    EXPECT_EQ(agent_request_notice(choice)->subject, "mom");
}

} // namespace
} // namespace merivane::agent

namespace merivane::agent {
namespace {

// An answer as the pages send it, and what the waiting request receives: "approved:<bool>",
// "chat:<id or none>", or the command's refusal text (the request then stays pending).
struct AnswerCase {
    // Raw JSON text, placed into the command's arguments without quoting.
    std::string result;
    // For an accepted answer this must match in full; for a refusal it only has to occur somewhere
    // in the refusal text.
    std::string expected;
};
// gtest finds this by its name and parameter type and prints the JSON of a failing case instead of
// the bytes of the struct.
void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.result; }

class BridgeAnswerFormTest : public AgentBridgeTest, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(BridgeAnswerFormTest, PagesAnswerReachesTheRequestOrIsRefusedBeforeIt) {
    start();
    // Registers on the bridge directly, with no approval waiting behind it, so either kind of
    // answer can be received and inspected.
    auto [id, receiver] = bridge->register_request();
    // Sent as text so that key order, array form and missing fields reach the parser exactly as
    // written. The second case becomes
    // {"requestId":"<id>","result":["fsApproval",{"approved":true}]}.
    auto reply = app->call_text("agent_bridge_resolve", R"({"requestId":")" + id + R"(","result":)" + GetParam().result + "}");
    if (!reply) {
        const std::string refusal = framework::rejection_payload(reply.error());
        EXPECT_NE(refusal.find(GetParam().expected), std::string::npos) << refusal;
        EXPECT_TRUE(bridge->is_pending(id)) << "a refused answer leaves the request pending";
        return;
    }
    // The answer should already be there; the limit keeps a lost one from hanging the test run.
    auto [outcome, answer] = receiver.wait_for(std::chrono::seconds(5));
    ASSERT_EQ(outcome, AgentBridgeReceiver::Outcome::answered);
    ASSERT_TRUE(*answer);
    // Stays empty if the answer holds neither of the two types, which then fails the comparison
    // below.
    std::string got;
    if (const auto* approval = std::get_if<types::AgentFsApprovalResult>(&**answer))
        got = approval->approved ? "approved:true" : "approved:false";
    else if (const auto* choice = std::get_if<types::AgentTelegramChatChoiceResult>(&**answer))
        got = "chat:" + choice->chat_id.value_or("none");
    EXPECT_EQ(got, GetParam().expected);
}

std::vector<BridgeAnswerFormTest::ParamType> bridge_answer_form_test_answer_forms() {
    // Unknown keys are ignored and data may come before type. The array form lists the same two
    // parts by position. A missing approved is refused, whereas a missing chatId means none, the
    // same as null. An unknown type is reported even when data is absent or malformed, so the type
    // is judged first.
    return {AnswerCase{R"({"a":0,"data":{"approved":true},"m":1,"type":"fsApproval","z":2})", "approved:true"},
            AnswerCase{R"(["fsApproval",{"approved":true}])", "approved:true"},
            AnswerCase{R"({"type":"fsApproval","data":{}})", "missing field `approved`"},
            AnswerCase{R"({"type":"fsApproval","data":{"approved":null}})", "invalid type: null, expected a boolean"},
            AnswerCase{R"({"type":"fsApproval","data":null})", "invalid type: null, expected struct AgentFsApprovalResult"},
            AnswerCase{R"({"type":"telegramChatChoice","data":{}})", "chat:none"},
            AnswerCase{R"({"type":"telegramChatChoice","data":{"chatId":null}})", "chat:none"},
            AnswerCase{R"({"type":"telegramChatChoice","data":{"chatId":"c-7"}})", "chat:c-7"},
            AnswerCase{R"({"type":"telegramChatChoice","data":{"approved":true}})", "chat:none"},
            AnswerCase{R"({"type":"telegramChatChoice","data":{"chatId":42}})", "invalid type: integer `42`, expected a string"},
            AnswerCase{R"({"type":"fsApproval"})", "missing field `data`"},
            AnswerCase{R"({"type":"approve"})", "unknown variant `approve`, expected `fsApproval` or `telegramChatChoice`"},
            AnswerCase{R"({"type":"approve","data":5})", "unknown variant `approve`, expected `fsApproval` or `telegramChatChoice`"},
            AnswerCase{R"({"data":{"approved":true}})", "missing field `type`"},
            AnswerCase{R"({})", "missing field `type`"},
            AnswerCase{R"({"type":1,"data":{}})", "invalid type: integer `1`, expected string or map"}};
}
INSTANTIATE_TEST_SUITE_P(AnswerForms, BridgeAnswerFormTest, ::testing::ValuesIn(bridge_answer_form_test_answer_forms()));

} // namespace
} // namespace merivane::agent
