/*
 * Follows calls from a window to their reply, by way of the program's own handler or a plugin, and
 * checks the text of refusals. The fixture installs own_commands, one managed state object, a
 * "window" plugin and an access list, then sends calls through invoke_and_wait. A handler returns
 * true to claim a call and false to pass it up, and the reply goes through a Responder, which may
 * outlive the handler. The last tests do without the fixture: one runs an app with no handler, the
 * other a Responder alone.
 */
#include <gtest/gtest.h>

#include "framework/invocation.hpp"
#include "framework/runtime.hpp"
#include "framework/test_support.hpp"

namespace merivane::framework {
namespace {

using namespace testing;

struct Greeting {
    std::string text = "hello";
};

// The program's own commands: "echo" (sync), "later" (replies from the runtime), "greet" (uses
// state), "drop" (forgets to reply), "twice" (replies twice), "whoami" and "bytes".
bool own_commands(CommandInvocation& call) {
    const std::string& name = call.command();
    if (name == "echo") {
        // Hands the caller's argument text back unparsed, so the echo test sees what was passed
        // in.
        call.resolve_text(std::string(call.args()->raw()));
    } else if (name == "whoami") {
        call.resolve(Json{{"window", call.window_label()}, {"webview", call.webview_label()}});
    } else if (name == "greet") {
        auto greeting = call.state<Greeting>();
        if (!greeting)
            call.reject("state not managed");
        else
            call.resolve(greeting->text);
    } else if (name == "later") {
        // Takes the duty to reply out of the call, which ends when the handler returns. The shared
        // pointer, captured by the task, keeps the responder alive until the task has run.
        auto responder = std::make_shared<Responder>(call.take_responder());
        call.app().runtime().spawn([responder, args = call.args()->to_json()] { responder->resolve(args.at("n")); });
    } else if (name == "drop") {
        // takes the call and lets the responder go unanswered
    } else if (name == "twice") {
        // Both replies go through the same responder; the first settles the call and the second
        // must have no effect.
        call.resolve(1);
        call.resolve(2);
    } else if (name == "bytes") {
        // The payload is a variant of JSON arguments and raw bytes, and get_if gives null when it
        // holds the other kind.
        auto* bytes = std::get_if<std::vector<std::uint8_t>>(&call.payload());
        if (!bytes)
            call.reject("expected bytes");
        else
            call.resolve(static_cast<std::uint64_t>(bytes->size()));
    } else {
        // Leaves the call unclaimed, which the caller sees as "Command ... not found".
        return false;
    }
    return true;
}

class InvokePath : public ::testing::Test {
protected:
    void SetUp() override {
        Builder builder;
        builder.invoke_handler(own_commands);
        builder.manage(std::make_shared<Greeting>());
        builder.plugin(Plugin{"window", {}, {}, [this](CommandInvocation& call) {
                                  // Other commands are turned down here even when the access list
                                  // admits them; the set_cursor_icon case depends on that.
                                  if (call.plugin_command() != "maximize")
                                      return false;
                                  plugin_calls.push_back(call.window_label());
                                  call.resolve(Json{{"scopes", call.admission()->command_scopes.size()}});
                                  return true;
                              }});
        // Maps each command key to the windows that may call it. The window "agent" is open but
        // appears in no entry, and start_dragging has no entry, which gives the two kinds of
        // refusal tested below.
        Grants grants{{"plugin:window|maximize", {"main", "files"}},
                      {"plugin:window|minimize", {"main"}},
                      {"plugin:window|set_cursor_icon", {"main"}}};
        running = RunningApp::start(std::move(builder),
                                    make_context(grants, {window_config("main"), window_config("agent")}));
        ASSERT_TRUE(running);
    }

    // Calls and waits, then unwraps two layers: whether a reply came at all, and whether it was a
    // result or a rejection. A missing reply is recorded as a failure and returned as a rejection,
    // so the caller has something to inspect.
    JsonReply call(std::string label, std::string command, InvokePayload payload = JsonArgs::absent()) {
        auto reply = invoke_and_wait(running->handle(), std::move(label), std::move(command), std::move(payload));
        EXPECT_TRUE(reply) << "no reply";
        return reply ? as_json(*reply) : JsonReply(std::unexpected(Json("no reply")));
    }

    std::vector<std::string> plugin_calls;
    std::unique_ptr<RunningApp> running;
};

struct RejectCase {
    std::string label;
    std::string command;
    std::string expected; // substring of the rejection text
};

TEST_F(InvokePath, RejectsCallsThatNoOneMayOrCanTake) {
    // Each case looks for one piece of text, which is why agent's maximize call is listed twice:
    // once for the window name, once for the command key.
    const RejectCase cases[] = {
        {"main", "no_such_command", "Command no_such_command not found"},
        {"main", "plugin:window", "Command plugin:window not found"},
        {"main", "plugin:|maximize", "Command plugin:|maximize not found"},
        {"main", "plugin:window|", "Command plugin:window| not found"},
        // refused by the access list: the text names the key and the window
        {"agent", "plugin:window|maximize", "agent"},
        {"agent", "plugin:window|maximize", "plugin:window|maximize"},
        {"main", "plugin:window|start_dragging", "plugin:window|start_dragging"},
        // admitted, but the plugin does not answer to it
        {"main", "plugin:window|set_cursor_icon", "plugin command plugin:window|set_cursor_icon is not available in this build"},
    };
    for (const auto& c : cases) {
        auto reply = call(c.label, c.command);
        ASSERT_FALSE(reply) << c.command << " from " << c.label;
        ASSERT_TRUE(reply.error().is_string()) << reply.error().dump();
        EXPECT_NE(reply.error().get<std::string>().find(c.expected), std::string::npos)
            << c.command << " from " << c.label << ": " << reply.error().dump();
    }
    // No case may reach the plugin's maximize branch, not even agent's call for exactly that
    // command.
    EXPECT_TRUE(plugin_calls.empty());
}

TEST_F(InvokePath, NotFoundTextIsExact) {
    auto reply = call("main", "frobnicate");
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), Json("Command frobnicate not found"));
}

TEST_F(InvokePath, AdmittedPluginCommandReachesItsPluginWithTheCallerLabel) {
    auto reply = call("main", "plugin:window|maximize");
    ASSERT_TRUE(reply) << reply.error().dump();
    // The grant for maximize names windows without any scopes, so the admission passed to the
    // plugin carries none.
    EXPECT_EQ((*reply)["scopes"], 0);
    EXPECT_EQ(plugin_calls, std::vector<std::string>{"main"});
}

TEST_F(InvokePath, OwnCommandsGetTheirPayloadStateAndCallerLabel) {
    Json args{{"a", 1}, {"b", {true, nullptr}}};
    EXPECT_EQ(call("main", "echo", JsonArgs::from_json(args)), JsonReply(args));
    EXPECT_EQ(call("agent", "whoami"), JsonReply(Json{{"window", "agent"}, {"webview", "agent"}}));
    EXPECT_EQ(call("main", "greet"), JsonReply(Json("hello")));
    // The payload is three raw bytes, not a JSON array, and the handler replies with their number.
    EXPECT_EQ(call("main", "bytes", std::vector<std::uint8_t>{1, 2, 3}), JsonReply(Json(3)));
}

TEST_F(InvokePath, AsynchronousRepliesMayArriveOutOfOrder) {
    auto app = running->handle();
    std::mutex mutex;
    std::map<int, Json> replies;
    for (int i = 0; i < 20; ++i) {
        // The callback gets its own copy of i but shares the map and the mutex, since replies may
        // come from runtime threads. Keying by i makes the check independent of the order of
        // arrival.
        app.invoke("main", "later", JsonArgs::from_json(Json{{"n", i}}), [&, i](InvokeReply reply) {
            std::lock_guard lock(mutex);
            replies[i] = reply ? *as_json(reply) : Json("error");
        });
    }
    // Must finish before the locals go out of scope, because the callbacks refer to them.
    ASSERT_TRUE(wait_until([&] {
        std::lock_guard lock(mutex);
        return replies.size() == 20;
    }));
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(replies[i], i);
}

TEST_F(InvokePath, ACallDroppedWithoutAReplyIsRejectedNotLeftHanging) {
    auto reply = call("main", "drop");
    ASSERT_FALSE(reply);
    // The handler claimed this call, so the rejection comes from the unanswered responder; it has
    // to name the command.
    EXPECT_NE(reply.error().get<std::string>().find("drop"), std::string::npos);
}

TEST_F(InvokePath, OnlyTheFirstReplyIsDelivered) {
    auto app = running->handle();
    std::atomic<int> count{0};
    std::atomic<int> value{0};
    app.invoke("main", "twice", JsonArgs::absent(), [&](InvokeReply reply) {
        ++count;
        value = as_json(reply)->get<int>();
    });
    ASSERT_TRUE(wait_until([&] { return count.load() > 0; }));
    // A later echo has been dispatched after it, so the second reply had its chance.
    ASSERT_TRUE(call("main", "echo", JsonArgs::from_json(Json(1))));
    // Callback count and value are checked together: a second delivery would raise the count to 2
    // and overwrite 1 with 2.
    EXPECT_EQ(count.load(), 1);
    EXPECT_EQ(value.load(), 1);
}

TEST(InvokeWithoutHandler, EveryOwnCommandIsNotFound) {
    auto running = RunningApp::start(Builder{}, make_context());
    ASSERT_TRUE(running);
    auto reply = invoke_and_wait(running->handle(), "main", "db_execute_mutation");
    // Having a reply and being accepted are separate matters: this line asks for any reply, the
    // next for the rejection inside it.
    ASSERT_TRUE(reply);
    EXPECT_EQ(as_json(*reply), JsonReply(std::unexpected(Json("Command db_execute_mutation not found"))));
}

TEST(ResponderAlone, RejectsWhenDroppedAndIgnoresLaterReplies) {
    std::vector<InvokeReply> delivered;
    {
        Responder responder("cmd", [&](InvokeReply reply) { delivered.push_back(std::move(reply)); });
        // Moving hands over the duty to reply. At the end of the block moved is destroyed first
        // and rejects; the emptied responder follows and must stay silent.
        Responder moved = std::move(responder);
        EXPECT_FALSE(moved.replied());
    }
    ASSERT_EQ(delivered.size(), 1u) << "the moved-from responder must not reply again";
    EXPECT_FALSE(delivered[0]);

    delivered.clear();
    {
        Responder responder("cmd", [&](InvokeReply reply) { delivered.push_back(std::move(reply)); });
        responder.reject("no");
        // Comes after a reject, so it is ignored, and the destructor adds no reply of its own
        // either: one delivery in all.
        responder.resolve(1);
        EXPECT_TRUE(responder.replied());
    }
    ASSERT_EQ(delivered.size(), 1u);
    EXPECT_EQ(as_json(delivered[0]), JsonReply(std::unexpected(Json("no"))));
}

} // namespace
} // namespace merivane::framework
