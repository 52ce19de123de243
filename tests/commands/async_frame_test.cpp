#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <thread>

#include "commands/body_registry.hpp"
#include "commands/dispatcher.hpp"
#include "framework/invocation.hpp"
#include "framework/test_support.hpp"

namespace merivane::commands {
namespace {

using namespace framework::testing;
using framework::InvokeReply;

class AsyncFrame : public ::testing::Test {
protected:
    void SetUp() override {
        framework::Builder builder;
        builder.invoke_handler(command_dispatcher);
        running = RunningApp::start(std::move(builder), make_context({}, {window_config("main")}));
        ASSERT_TRUE(running);
    }
    void TearDown() override {
        for (auto& [name, body] : replaced) set_command_body(name, std::move(body));
    }

    void use_body(std::string_view name, CommandBody body) {
        replaced.emplace_back(std::string(name), set_command_body(name, std::move(body)));
    }

    InvokeReply call(std::string command, framework::InvokePayload payload = Json::object()) {
        auto reply = invoke_and_wait(running->handle(), "main", std::move(command), std::move(payload));
        EXPECT_TRUE(reply) << "no reply";
        return reply.value_or(std::unexpected(Json("no reply")));
    }

    std::unique_ptr<RunningApp> running;
    std::vector<std::pair<std::string, CommandBody>> replaced;
};

TEST_F(AsyncFrame, RepliesMayComeOutOfCallOrder) {
    std::mutex mutex;
    std::optional<DeferredReply> pending;
    use_body("is_mute", [&](CommandCall& call) -> CommandOutcome {
        std::lock_guard lock(mutex);
        pending.emplace(call.defer());
        return Json("ignored once deferred");
    });
    use_body("get_extension", [](CommandCall& call) -> CommandOutcome { return Json{{"id", call.string_arg("id")}}; });

    std::atomic<bool> first_done{false};
    std::optional<InvokeReply> first;
    std::thread caller([&] {
        first = invoke_and_wait(running->handle(), "main", "is_mute", Json{{"id", "tab"}});
        first_done = true;
    });
    ASSERT_TRUE(wait_until([&] {
        std::lock_guard lock(mutex);
        return pending.has_value();
    }));
    auto second = call("get_extension", Json{{"id", "e1"}});
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, (Json{{"id", "e1"}}));
    EXPECT_FALSE(first_done.load());
    {
        std::lock_guard lock(mutex);
        pending->finish(Json(true));
        pending->finish(Json(false));  // a second answer is not delivered
        EXPECT_TRUE(pending->finished());
    }
    caller.join();
    ASSERT_TRUE(first.has_value() && first->has_value());
    EXPECT_EQ(**first, Json(true));
}

TEST_F(AsyncFrame, DeferredFailuresUseTheFailureFormsAndADroppedReplyStillAnswers) {
    std::optional<CommandOutcome> outcome;
    use_body("is_mute", [&](CommandCall& call) -> CommandOutcome {
        auto reply = call.defer();
        if (outcome) reply.finish(*outcome);
        return Json(nullptr);
    });
    outcome = std::unexpected(CommandFailure(types::Error{500, "Failed to read tab mute state"}));
    auto error = call("is_mute", Json{{"id", "t"}});
    ASSERT_FALSE(error);
    EXPECT_EQ(error.error(), (Json{{"code", 500}, {"message", "Failed to read tab mute state"}}));

    outcome = std::unexpected(CommandFailure(std::string("tab is gone")));
    auto text = call("is_mute", Json{{"id", "t"}});
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error(), Json("tab is gone"));

    outcome.reset();  // dropped without an answer
    auto dropped = call("is_mute", Json{{"id", "t"}});
    EXPECT_FALSE(dropped);
}

TEST_F(AsyncFrame, ParametersAreTakenInOrderAndOnlyTheFirstFailureIsReported) {
    std::atomic<int> bodies{0};
    use_body("list_tree_children", [&](CommandCall& call) -> CommandOutcome {
        ++bodies;
        return Json{{"limit", call.arg("limit")}};
    });
    use_body("attach_window_to_parent", [&](CommandCall&) -> CommandOutcome {
        ++bodies;
        return Json(nullptr);
    });
    use_body("list_extensions", [&](CommandCall&) -> CommandOutcome {
        ++bodies;
        return Json::array();
    });
    struct Case {
        std::string command;
        framework::InvokePayload payload;
        bool resolved;
        Json expected;
    };
    const std::string limit_prefix = "invalid args `limit` for command `list_tree_children`: ";
    auto attach = [&](std::string key, std::string detail) {
        return Json("invalid args `" + key + "` for command `attach_window_to_parent`: " + detail);
    };
    const Case cases[] = {
        {"list_tree_children", Json{{"folderPath", "/"}}, true, Json{{"limit", nullptr}}},
        {"list_tree_children", Json{{"folderPath", "/"}, {"limit", nullptr}}, true, Json{{"limit", nullptr}}},
        {"list_tree_children", Json{{"folderPath", "/"}, {"limit", 3}}, true, Json{{"limit", 3}}},
        {"list_tree_children", Json{{"folderPath", "/"}, {"limit", -1}}, false,
         Json(limit_prefix + "invalid value: integer `-1`, expected u64")},
        {"attach_window_to_parent", Json{{"parentLabel", "main"}, {"layer", 1.5}}, false,
         attach("label", "command attach_window_to_parent missing required key label")},
        {"attach_window_to_parent", Json{{"label", "a"}, {"parentLabel", "main"}, {"layer", 1.5}}, false,
         attach("layer", "invalid type: floating point `1.5`, expected i32")},
        {"attach_window_to_parent", Json{{"label", "a"}, {"parentLabel", "main"}, {"layer", 2.0}}, false,
         attach("layer", "invalid type: floating point `2.0`, expected i32")},
        {"attach_window_to_parent", Json{{"label", "a"}, {"parentLabel", "main"}, {"layer", 2147483648LL}}, false,
         attach("layer", "invalid value: integer `2147483648`, expected i32")},
        {"attach_window_to_parent", Json{{"label", "a"}, {"parent_label", "main"}, {"layer", 1}}, false,
         attach("parentLabel", "command attach_window_to_parent missing required key parentLabel")},
        {"attach_window_to_parent", Json{{"label", "a"}, {"parentLabel", "main"}, {"layer", -2147483648LL}}, true,
         nullptr},
        {"list_extensions", std::vector<std::uint8_t>{1, 2}, true, Json::array()},
    };
    int expected_bodies = 0;
    for (const auto& c : cases) {
        auto reply = call(c.command, c.payload);
        ASSERT_EQ(reply.has_value(), c.resolved) << c.command;
        EXPECT_EQ(c.resolved ? *reply : reply.error(), c.expected) << c.command;
        expected_bodies += c.resolved ? 1 : 0;
    }
    EXPECT_EQ(bodies.load(), expected_bodies);
}

} // namespace
} // namespace merivane::commands
