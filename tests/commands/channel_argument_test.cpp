#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "commands/body_registry.hpp"
#include "commands/dispatcher.hpp"
#include "framework/invocation.hpp"
#include "framework/test_support.hpp"

namespace merivane::commands {
namespace {

using namespace framework::testing;

// The copy-job command takes a channel; a test body reports through it.
class ChannelArgument : public ::testing::Test {
protected:
    void SetUp() override {
        framework::Builder builder;
        builder.invoke_handler(command_dispatcher);
        running = RunningApp::start(std::move(builder), make_context({}, {window_config("main")}));
        ASSERT_TRUE(running);
        auto page = running->handle().attach_page("main", [this](const std::string& message) {
            auto value = Json::parse(message, nullptr, false);
            if (value.is_object() && value.contains("channel")) {
                std::lock_guard lock(mutex);
                channel_messages.push_back(value);
            }
        });
        ASSERT_TRUE(page);
        previous = set_command_body("start_copy_job", [this](CommandCall& call) -> CommandOutcome {
            ++bodies_run;
            auto channel = call.channel("onUpdate");
            for (int i = 1; i <= 3; ++i) {
                if (auto sent = channel.send(Json{{"step", i}}); !sent) return std::string(sent.error().render());
            }
            return Json("job-1");
        });
    }
    void TearDown() override { set_command_body("start_copy_job", previous); }

    framework::InvokeReply copy_job(Json on_update) {
        Json payload{{"request", {{"sourcePath", "/a"}, {"destinationPath", "/b"}, {"replaceExisting", false}}},
                     {"onUpdate", std::move(on_update)}};
        auto reply = invoke_and_wait(running->handle(), "main", "start_copy_job", std::move(payload));
        EXPECT_TRUE(reply) << "no reply";
        return reply.value_or(std::unexpected(Json("no reply")));
    }

    std::unique_ptr<RunningApp> running;
    CommandBody previous;
    std::atomic<int> bodies_run{0};
    std::mutex mutex;
    std::vector<Json> channel_messages;
};

TEST_F(ChannelArgument, BodyMessagesReachThePageCallbackInOrder) {
    for (std::string text : {"__CHANNEL__:7", "__CHANNEL__:+7"}) {
        {
            std::lock_guard lock(mutex);
            channel_messages.clear();
        }
        auto reply = copy_job(text);
        ASSERT_TRUE(reply) << reply.error().dump();
        EXPECT_EQ(*reply, Json("job-1"));
        ASSERT_TRUE(wait_until([&] {
            std::lock_guard lock(mutex);
            return channel_messages.size() == 3;
        })) << text;
        std::lock_guard lock(mutex);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(channel_messages[i], (Json{{"channel", 7}, {"payload", {{"step", i + 1}}}})) << text;
    }
}

TEST_F(ChannelArgument, MalformedChannelsAreRefusedBeforeTheBody) {
    const std::pair<Json, std::string> cases[] = {
        {"__CHANNEL__:", "invalid channel value `__CHANNEL__:`, expected a string in the `__CHANNEL__:ID` format"},
        {"__CHANNEL__:+", "invalid channel value `__CHANNEL__:+`, expected a string in the `__CHANNEL__:ID` format"},
        {"__CHANNEL__:-1", "invalid channel value `__CHANNEL__:-1`, expected a string in the `__CHANNEL__:ID` format"},
        {"__CHANNEL__:++1", "invalid channel value `__CHANNEL__:++1`, expected a string in the `__CHANNEL__:ID` format"},
        {"__CHANNEL__:4294967296",
         "invalid channel value `__CHANNEL__:4294967296`, expected a string in the `__CHANNEL__:ID` format"},
        {"7", "invalid channel value `7`, expected a string in the `__CHANNEL__:ID` format"},
        {7, "invalid args `onUpdate` for command `start_copy_job`: invalid type: integer `7`, expected a string"},
    };
    for (const auto& [value, expected] : cases) {
        auto reply = copy_job(value);
        ASSERT_FALSE(reply) << value.dump();
        EXPECT_EQ(reply.error(), Json(expected)) << value.dump();
    }
    EXPECT_EQ(bodies_run.load(), 0);
}

} // namespace
} // namespace merivane::commands
