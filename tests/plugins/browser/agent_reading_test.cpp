#include <gtest/gtest.h>

#include "plugins/browser/agent_read/reading.hpp"
#include "plugins/browser/tab_fixture.hpp"
#include "testing/log_capture.hpp"
#include "testing/regex.hpp"

namespace merivane::browser::testing {
namespace {

using namespace std::chrono_literals;

TEST(AgentReadTabId, IsThePrefixAndAFreshLowerCaseVersion4Uuid) {
    const merivane::testing::Regex form("agent-read:[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    const auto a = new_agent_read_tab_id();
    EXPECT_TRUE(merivane::testing::regex_match(a, form)) << a;
    EXPECT_NE(a, new_agent_read_tab_id());
}

TEST_F(TabFixture, AReadingTabIsWokenOnlyByItsRealPage) {
    const auto id = new_agent_read_tab_id();
    auto receiver = service->load_waiters().register_waiter(id);
    merivane::testing::LogCapture log;
    ASSERT_TRUE(agent_read_create_tab(*service, id, "https://example.com/read", {.profile_id = "default", .context_id = "ctx-1"}));
    EXPECT_TRUE(log.contains("debug [create_tab] temporary agent tab " + id + " created for https://example.com/read"));
    pump();
    EXPECT_TRUE(service->is_agent_read_tab(id));
    service->load_waiters().notify_main_frame_load(id, LoadOutcome::Finished, "about:blank");
    EXPECT_FALSE(receiver.wait_for(0ms)) << "a blank document does not wake the reader";
    engine.finish_loads();
    pump();
    EXPECT_EQ(receiver.wait_for(0ms), LoadOutcome::Finished);
    service->load_waiters().notify_main_frame_load("not-a-reading-tab", LoadOutcome::Failed, "https://example.com/");
}

TEST_F(TabFixture, CreationDuringShutdownIsRefusedWith502) {
    env.shutting_down = [] { return true; };
    make_service(2);
    const auto created = agent_read_create_tab(*service, "agent-read:x", "https://example.com/", {.profile_id = "default"});
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().code(), 502);
    EXPECT_EQ(created.error().render(), "The browser is shutting down");
    EXPECT_FALSE(service->is_agent_read_tab("agent-read:x"));
}

TEST_F(TabFixture, ASessionEndingWithTabsOpenClosesAllOfThemAndCountsThem) {
    std::vector<std::string> ids;
    {
        AgentReadingSession session(service);
        for (int i = 0; i < 3; ++i) {
            ids.push_back(new_agent_read_tab_id());
            ASSERT_TRUE(agent_read_create_tab(*service, ids.back(), "https://example.com/" + std::to_string(i),
                                              {.profile_id = "default"}));
            session.add(ids.back());
        }
        pump();
        for (const auto& id : ids) ASSERT_TRUE(service->is_agent_read_tab(id));
        merivane::testing::LogCapture log;
        session.agent_read_close_all();
        EXPECT_TRUE(log.contains("info [close_all] closing 3 temporary agent tab(s)"));
        pump();
        for (const auto& id : ids) EXPECT_FALSE(service->is_agent_read_tab(id)) << id;
        merivane::testing::LogCapture again;
        session.agent_read_close_all();
        EXPECT_FALSE(again.contains("[close_all]")) << "the list was emptied";
    }
    {
        merivane::testing::LogCapture log;
        { AgentReadingSession empty(service); }
        EXPECT_FALSE(log.contains("[close_all]")) << "a session that opened nothing logs nothing";
    }
    {
        const auto id = new_agent_read_tab_id();
        {
            AgentReadingSession session(service);
            ASSERT_TRUE(agent_read_create_tab(*service, id, "https://example.com/left", {.profile_id = "default"}));
            session.add(id);
            pump();
        }
        pump();
        EXPECT_FALSE(service->is_agent_read_tab(id)) << "the session's end closes what it left open";
    }
}

} // namespace
} // namespace merivane::browser::testing
