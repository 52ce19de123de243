#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <thread>

#include "command_app.hpp"
#include "commands/command_wrapper.hpp"
#include "plugins/browser/browser_rows.hpp"
#include "plugins/files/files_rows.hpp"
#include "plugins/window/window_rows.hpp"
#include "types/browser/browser_records.hpp"
#include "types/files/files_command_records.hpp"

namespace merivane::commands {
namespace {

using namespace framework::testing;
using testing::CommandApp;

TEST(AsyncFrame, RepliesMayComeOutOfCallOrder) {
    std::mutex mutex;
    std::optional<DeferredReply<bool>> pending;
    CommandApp app([&](CommandRegistry& r) {
        r.add(rows::is_mute, [&](const CommandContext& call, const std::string&) -> CommandResult<bool> {
            std::lock_guard lock(mutex);
            pending.emplace(call.defer<bool>());
            return false;  // ignored once deferred
        });
        r.add(rows::get_extension_action_icon,
              [](const CommandContext&, const std::string& browser, const std::string&) -> CommandResult<std::optional<std::string>> {
                  return browser;
              });
    });
    ASSERT_TRUE(app.started());

    std::atomic<bool> first_done{false};
    std::optional<JsonReply> first;
    std::thread caller([&] {
        first = app.call("is_mute", Json{{"id", "tab"}});
        first_done = true;
    });
    ASSERT_TRUE(wait_until([&] {
        std::lock_guard lock(mutex);
        return pending.has_value();
    }));
    auto second = app.call("get_extension_action_icon", Json{{"browserId", "e1"}, {"extId", "x"}});
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, Json("e1"));
    EXPECT_FALSE(first_done.load());
    {
        std::lock_guard lock(mutex);
        pending->finish(true);
        pending->finish(false);  // a second answer is not delivered
        EXPECT_TRUE(pending->finished());
    }
    caller.join();
    ASSERT_TRUE(first.has_value() && first->has_value());
    EXPECT_EQ(**first, Json(true));
}

TEST(AsyncFrame, DeferredFailuresUseTheFailureFormsAndADroppedReplyStillAnswers) {
    std::optional<CommandResult<bool>> outcome;
    CommandApp app([&](CommandRegistry& r) {
        r.add(rows::is_mute, [&](const CommandContext& call, const std::string&) -> CommandResult<bool> {
            auto reply = call.defer<bool>();
            if (outcome) reply.finish(*outcome);
            return false;
        });
    });
    ASSERT_TRUE(app.started());
    outcome = std::unexpected(CommandFailure(types::Error{500, "Failed to read tab mute state"}));
    auto error = app.call("is_mute", Json{{"id", "t"}});
    ASSERT_FALSE(error);
    EXPECT_EQ(error.error(), (Json{{"code", 500}, {"message", "Failed to read tab mute state"}}));

    outcome = std::unexpected(CommandFailure(std::string("tab is gone")));
    auto text = app.call("is_mute", Json{{"id", "t"}});
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error(), Json("tab is gone"));

    outcome.reset();  // dropped without an answer
    auto dropped = app.call("is_mute", Json{{"id", "t"}});
    EXPECT_FALSE(dropped);
    EXPECT_NE(dropped.error(), Json("no reply"));
}

TEST(AsyncFrame, ParametersAreTakenInOrderAndOnlyTheFirstFailureIsReported) {
    std::atomic<int> bodies{0};
    CommandApp app([&](CommandRegistry& r) {
        // The folder's name tells the body's view of "limit".
        r.add(rows::list_tree_children,
              [&](const CommandContext&, const std::string&, std::optional<std::uint64_t> limit)
                  -> CommandResult<std::vector<types::TreeFolderMetadata>> {
                  ++bodies;
                  return std::vector<types::TreeFolderMetadata>{{limit ? std::to_string(*limit) : "none"}};
              });
        r.add(rows::attach_window_to_parent,
              [&](const CommandContext&, const std::string&, const std::string&, std::int32_t) -> CommandResult<void> {
                  ++bodies;
                  return {};
              });
        r.add(rows::list_extensions, [&](const CommandContext&) -> CommandResult<std::vector<types::ExtensionInfo>> {
            ++bodies;
            return std::vector<types::ExtensionInfo>{};
        });
    });
    ASSERT_TRUE(app.started());
    struct Case {
        std::string command;
        framework::InvokePayload payload;
        bool resolved;
        Json expected;
    };
    auto args = [](const Json& value) { return framework::JsonArgs::from_json(value); };
    const std::string limit_prefix = "invalid args `limit` for command `list_tree_children`: ";
    auto attach = [&](std::string key, std::string detail) {
        return Json("invalid args `" + key + "` for command `attach_window_to_parent`: " + detail);
    };
    const Case cases[] = {
        {"list_tree_children", args(Json{{"folderPath", "/"}}), true, Json::parse(R"([{"name":"none"}])")},
        {"list_tree_children", args(Json{{"folderPath", "/"}, {"limit", nullptr}}), true, Json::parse(R"([{"name":"none"}])")},
        {"list_tree_children", args(Json{{"folderPath", "/"}, {"limit", 3}}), true, Json::parse(R"([{"name":"3"}])")},
        {"list_tree_children", args(Json{{"folderPath", "/"}, {"limit", -1}}), false,
         Json(limit_prefix + "invalid value: integer `-1`, expected u64")},
        {"attach_window_to_parent", args(Json{{"parentLabel", "main"}, {"layer", 1.5}}), false,
         attach("label", "command attach_window_to_parent missing required key label")},
        {"attach_window_to_parent", args(Json{{"label", "a"}, {"parentLabel", "main"}, {"layer", 1.5}}), false,
         attach("layer", "invalid type: floating point `1.5`, expected i32")},
        {"attach_window_to_parent", args(Json{{"label", "a"}, {"parentLabel", "main"}, {"layer", 2.0}}), false,
         attach("layer", "invalid type: floating point `2.0`, expected i32")},
        {"attach_window_to_parent", args(Json{{"label", "a"}, {"parentLabel", "main"}, {"layer", 2147483648LL}}), false,
         attach("layer", "invalid value: integer `2147483648`, expected i32")},
        {"attach_window_to_parent", args(Json{{"label", "a"}, {"parent_label", "main"}, {"layer", 1}}), false,
         attach("parentLabel", "command attach_window_to_parent missing required key parentLabel")},
        {"attach_window_to_parent", args(Json{{"label", "a"}, {"parentLabel", "main"}, {"layer", -2147483648LL}}), true,
         nullptr},
        {"list_extensions", std::vector<std::uint8_t>{1, 2}, true, Json::array()},
    };
    int expected_bodies = 0;
    for (const auto& c : cases) {
        auto reply = app.call_payload(c.command, c.payload);
        ASSERT_EQ(reply.has_value(), c.resolved) << c.command;
        EXPECT_EQ(c.resolved ? *reply : reply.error(), c.expected) << c.command;
        expected_bodies += c.resolved ? 1 : 0;
    }
    EXPECT_EQ(bodies.load(), expected_bodies);
}

} // namespace
} // namespace merivane::commands
