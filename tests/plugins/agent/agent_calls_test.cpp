// The calls a request makes where the install gave the agent no such port: whole, each answering
// the neighbour's absence, the missing reply notices logged once.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "plugins/agent/register_commands.hpp"
#include "testing/log_capture.hpp"

namespace merivane::agent {
namespace {

TEST(AgentCallsTest, WithoutItsPortsEachCallAnswersTheAbsenceAndARepliesGapIsLoggedOnce) {
    const AgentCalls absent = absent_agent_calls();
    EXPECT_EQ(unset_member(absent), std::nullopt);

    auto rows = absent.readonly_query("SELECT 1", {});
    ASSERT_FALSE(rows);
    EXPECT_EQ(rows.error().render(), "the database is not available");
    auto secret = absent.read_secret("ref-1");
    ASSERT_FALSE(secret);
    EXPECT_EQ(secret.error().render(), "the credential store is not available");
    EXPECT_FALSE(absent.shutting_down());
    auto picked = absent.pick_files("agent", std::nullopt);
    ASSERT_TRUE(picked);
    EXPECT_FALSE(*picked) << "every pick is cancelled";
    EXPECT_TRUE(absent.private_paths().empty());

    constexpr std::string_view kMissing = "agent reply notifications are not available in this build";
    {
        merivane::testing::LogCapture log;
        absent.publish_reply("chat-1", "first");
        EXPECT_TRUE(log.contains(kMissing));
    }
    merivane::testing::LogCapture later;
    absent.publish_reply("chat-2", "second");
    EXPECT_FALSE(later.contains(kMissing)) << "logged once";
}

} // namespace
} // namespace merivane::agent
