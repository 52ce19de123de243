#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "command_app.hpp"
#include "commands/command_wrapper.hpp"
#include "plugins/files/files_rows.hpp"
#include "types/files/files_command_records.hpp"

namespace merivane::commands {
namespace {

using namespace framework::testing;
using testing::CommandApp;

// The copy-job command takes a channel; a test body reports through it.
class ChannelArgument : public ::testing::Test {
protected:
    void SetUp() override {
        app = std::make_unique<CommandApp>([this](CommandRegistry& r) {
            r.add(rows::start_copy_job,
                  [this](const CommandContext&, const types::args::CopyJobRequest&, const PageChannel& channel)
                      -> CommandResult<std::string> {
                      ++bodies_run;
                      for (int i = 1; i <= 3; ++i) {
                          if (auto sent = channel.send(Json{{"step", i}}); !sent) return std::unexpected(sent.error());
                      }
                      return "job-1";
                  });
        });
        ASSERT_TRUE(app->started());
        auto page = app->handle().attach_page("main", [this](const std::string& message) {
            auto value = Json::parse(message, nullptr, false);
            if (value.is_object() && value.contains("channel")) {
                std::lock_guard lock(mutex);
                channel_messages.push_back(value);
            }
        });
        ASSERT_TRUE(page);
    }

    JsonReply copy_job(Json on_update) {
        Json payload{{"request", {{"sourcePath", "/a"}, {"destinationPath", "/b"}, {"replaceExisting", false}}},
                     {"onUpdate", std::move(on_update)}};
        return app->call("start_copy_job", payload);
    }

    std::unique_ptr<CommandApp> app;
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
