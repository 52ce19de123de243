#include <gtest/gtest.h>

#include <mutex>
#include <optional>

#include <spdlog/spdlog.h>

#include "app/app_exit.hpp"
#include "app/command_bodies.hpp"
#include "command_app.hpp"
#include "testing/log_capture.hpp"

namespace merivane::app {
namespace {

using commands::testing::CommandApp;
using framework::testing::wait_until;

using testing::LogCapture;

TEST(ShellCommandBodies, ExitPreparedAcknowledgementCountsOnlyFromTheMainWindow) {
    CommandApp app([](commands::CommandRegistry& r) { register_command_bodies(r); }, {"main", "side"});
    ASSERT_TRUE(app.started());
    std::mutex mutex;
    std::optional<std::uint64_t> request;
    app.handle().listen(std::string(app_exit_prepare_requested_event), [&](const Json& payload) {
        std::lock_guard lock(mutex);
        request = payload["requestId"].get<std::uint64_t>();
    });
    LogCapture log;
    auto exit = app.call("request_app_exit", Json{{"confirm", false}});
    ASSERT_TRUE(exit) << exit.error().dump();
    ASSERT_TRUE(wait_until([&] {
        std::lock_guard lock(mutex);
        return request.has_value();
    }));
    const std::uint64_t stale = *request + 5;
    const std::string_view stale_line = "[app_exit] ignoring prepare ack for stale request";

    // From another window: both arguments are read and checked, nothing reaches the sequence.
    auto bad = app.call("confirm_app_exit_prepared", Json{{"requestId", -1}, {"succeeded", true}}, "side");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "invalid args `requestId` for command `confirm_app_exit_prepared`: invalid value: integer "
                           "`-1`, expected u64");
    auto side = app.call("confirm_app_exit_prepared", Json{{"requestId", stale}, {"succeeded", true}}, "side");
    ASSERT_TRUE(side) << side.error().dump();
    EXPECT_EQ(*side, nullptr);
    EXPECT_FALSE(log.contains(stale_line));

    // From the main window the same call reaches the sequence, which refuses the stale id.
    auto main = app.call("confirm_app_exit_prepared", Json{{"requestId", stale}, {"succeeded", true}});
    ASSERT_TRUE(main) << main.error().dump();
    EXPECT_EQ(*main, nullptr);
    EXPECT_TRUE(log.contains(stale_line));

    // The real acknowledgement lets the shutdown finish.
    ASSERT_TRUE(app.call("confirm_app_exit_prepared", Json{{"requestId", *request}, {"succeeded", true}}));
    EXPECT_TRUE(app.running().wait_exit());
}

} // namespace
} // namespace merivane::app
