// The agent's page reading through the port the browser provides, over the model engine: the
// agent's own reading road and its adapter on one side, the tab store on the other.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <set>
#include <thread>

#include "plugins/agent/tools/page_extraction.hpp"
#include "plugins/agent/tools/ported_page_browser.hpp"
#include "plugins/browser/agent_read/agent_port.hpp"
#include "plugins/browser/agent_read/reading.hpp"
#include "tab_fixture.hpp"
#include "testing/log_capture.hpp"
#include "testing/poll.hpp"

namespace merivane::browser::testing {
namespace {

using merivane::testing::LogCapture;
using namespace std::chrono_literals;

constexpr const char* kAppId = "7b0e1f62-1111-4c3d-9a77-0a1b2c3d4e5f";
constexpr const char* kReadUrl = "https://example.com/read";

enum class AppTab { none, live, suspended, closing, being_created };
enum class ReadLoad { finished, blank_then_finished, failed };

struct ReadCase {
    const char* name;
    AppTab app_tab;
    const char* url;
    ReadLoad load;
    bool shutting_down;
    bool opens_reading_tab;
    const char* html;     // the page read; nullptr: the read fails
    types::Error error;   // when it fails
    const char* log_line; // a line the reading logs; nullptr: none asked for
};

// What a reading tab looked like in the store while it was open.
struct SeenReadingTab {
    std::int32_t x = 0, y = 0, width = 0, height = 0;
    std::string profile_id;
    std::optional<std::string> context_id;
};

class AgentPageReadingPort : public TabFixture, public ::testing::WithParamInterface<ReadCase> {
protected:
    std::shared_ptr<agent::AgentPageBrowser> agent_browser() {
        auto port = agent_page_reading([weak = std::weak_ptr<TabService>(service)] { return weak.lock(); });
        return std::make_shared<agent::PortedPageBrowser>(commands::PortRef<commands::ports::AgentPageReading>::of(std::move(port)));
    }

    // The reading tabs in the store, as the store holds them.
    std::map<std::string, SeenReadingTab> reading_tabs() {
        std::map<std::string, SeenReadingTab> seen;
        service->select_tabs([&](const TabEntry& e) {
            if (e.agent_read)
                seen[e.id] = {.x = e.rect_x, .y = e.rect_y, .width = e.rect_width, .height = e.rect_height,
                              .profile_id = e.profile_id, .context_id = e.context_id};
            return false;
        });
        return seen;
    }

    void load(const std::string& id, ReadLoad how) {
        auto browser = service->tab_browser(id);
        ASSERT_TRUE(browser);
        switch (how) {
        case ReadLoad::blank_then_finished:
            service->load_waiters().notify_main_frame_load(id, LoadOutcome::Finished, "about:blank");
            [[fallthrough]];
        case ReadLoad::finished: engine.finish_loads(); break;
        case ReadLoad::failed:
            engine.client_of(browser->identifier())
                ->on_load_error(browser, browser->main_frame(), -105, std::string("net::ERR_NAME_NOT_RESOLVED"), std::string(kReadUrl));
            break;
        }
    }
};

TEST_P(AgentPageReadingPort, ReadsTheAppsPageTheWayItsTabAllows) {
    const auto& c = GetParam();
    if (c.shutting_down) {
        env.shutting_down = [] { return true; };
        make_service(2);
    }
    engine.script_page(std::string("https://example.com/") + kAppId, {.source = std::string("<p>live tab</p>")});
    engine.script_page(kReadUrl, {.source = std::string("<p>read tab</p>")});
    const bool pumps = c.app_tab == AppTab::none || c.app_tab == AppTab::live || c.app_tab == AppTab::suspended;
    switch (c.app_tab) {
    case AppTab::none: break;
    case AppTab::live: create_built(kAppId); break;
    case AppTab::suspended:
        create_built(kAppId);
        service->suspend_tab(kAppId, 3, 2);
        pump();
        break;
    case AppTab::closing:
        create_built(kAppId);
        service->close_tab(kAppId); // not pumped: the tab stays closing
        break;
    case AppTab::being_created: ASSERT_TRUE(service->create_tab(tab(kAppId, "https://example.com/app"))); break;
    }
    const auto tabs_before = service->tab_count();

    LogCapture logs;
    auto browser = agent_browser();
    std::optional<agent::PageHtml> read_page;
    std::vector<agent::AgentResult<std::filesystem::path>> results;
    std::atomic<bool> done = false;
    std::jthread reader([&] {
        agent::AgentReadSession session(browser);
        const agent::CanvasAppRef app{.app_id = kAppId, .url = c.url, .context_id = "ctx-1", .profile_id = "prof-1"};
        results = agent::read_canvas_app_pages(browser, session, 3, {app}, nullptr,
                                               [&](const auto&, const std::string&, const agent::PageHtml& page)
                                                   -> agent::AgentResult<std::filesystem::path> {
                                                   read_page = page;
                                                   return std::filesystem::path("page.html");
                                               });
        done = true;
    });
    std::map<std::string, SeenReadingTab> seen;
    std::set<std::string> loaded;
    merivane::testing::poll_until([&] {
        if (!pumps) return done.load();
        pump();
        for (auto& [id, entry] : reading_tabs()) {
            seen.emplace(id, entry);
            if (!loaded.contains(id) && service->tab_browser(id)) {
                load(id, c.load);
                loaded.insert(id);
            }
        }
        return done.load();
    }, 20s);
    reader.join();
    pump();

    ASSERT_EQ(results.size(), 1u);
    if (c.html) {
        ASSERT_TRUE(results[0]) << results[0].error().render();
        ASSERT_TRUE(read_page);
        EXPECT_EQ(read_page->html, c.html);
        EXPECT_EQ(read_page->url, c.opens_reading_tab ? std::string(kReadUrl) : std::string("https://example.com/") + kAppId);
    } else {
        ASSERT_FALSE(results[0]);
        EXPECT_EQ(types::record_of(results[0].error()), c.error);
    }
    EXPECT_EQ(seen.size(), c.opens_reading_tab ? 1u : 0u);
    for (const auto& [id, entry] : seen) {
        EXPECT_TRUE(id.starts_with("agent-read:")) << id;
        EXPECT_EQ(entry.x, kAgentReadTabX);
        EXPECT_EQ(entry.y, kAgentReadTabY);
        EXPECT_EQ(entry.width, kAgentReadTabWidth);
        EXPECT_EQ(entry.height, kAgentReadTabHeight);
        EXPECT_EQ(entry.profile_id, "prof-1") << "the app's profile: its cookies and sign-ins";
        EXPECT_EQ(entry.context_id, "ctx-1");
        EXPECT_FALSE(service->contains_tab(id)) << "the reading tab is closed once read";
    }
    EXPECT_TRUE(reading_tabs().empty());
    if (pumps) {
        EXPECT_EQ(service->tab_count(), tabs_before) << "the app's own tab stays as it was";
    }
    if (c.log_line) {
        EXPECT_TRUE(logs.contains(c.log_line)) << c.log_line;
    }
    EXPECT_FALSE(logs.contains("read tab</p>")) << "page content never reaches a log line";
    if (c.app_tab == AppTab::none) {
        EXPECT_TRUE(events->lines.empty()) << "reading tabs send no tab events";
    }
}

const types::Error kNoError{};

INSTANTIATE_TEST_SUITE_P(
    Cases, AgentPageReadingPort,
    ::testing::Values(
        ReadCase{"LiveTabIsReadInPlace", AppTab::live, kReadUrl, ReadLoad::finished, false, false, "<p>live tab</p>", kNoError, nullptr},
        ReadCase{"NoTabOpensAReadingTab", AppTab::none, kReadUrl, ReadLoad::finished, false, true, "<p>read tab</p>", kNoError,
                 "load finished"},
        ReadCase{"SuspendedTabOpensAReadingTab", AppTab::suspended, kReadUrl, ReadLoad::finished, false, true, "<p>read tab</p>",
                 kNoError, "load finished"},
        ReadCase{"ABlankDocumentDoesNotEndTheWait", AppTab::none, kReadUrl, ReadLoad::blank_then_finished, false, true,
                 "<p>read tab</p>", kNoError, "Finished at https://example.com/read"},
        ReadCase{"AFailedLoadIsReadAsFarAsItRendered", AppTab::none, kReadUrl, ReadLoad::failed, false, true, "<p>read tab</p>",
                 kNoError, "reported a load error \u2014 reading what rendered"},
        ReadCase{"ClosingTab", AppTab::closing, kReadUrl, ReadLoad::finished, false, false, nullptr,
                 {500, "The canvas tab is being closed and cannot be read"}, nullptr},
        ReadCase{"TabBeingCreated", AppTab::being_created, kReadUrl, ReadLoad::finished, false, false, nullptr,
                 {501, "The canvas tab is still being created"}, nullptr},
        ReadCase{"ShutdownRefusesTheReadingTab", AppTab::none, kReadUrl, ReadLoad::finished, true, false, nullptr,
                 {502, "The browser is shutting down"}, "create_agent_read_tab: shutdown active, refusing to create 'agent-read:"},
        ReadCase{"FileAddressOpensNothing", AppTab::none, "file:///etc/passwd", ReadLoad::finished, false, false, nullptr,
                 {503, "The app address is not a web page and cannot be opened for reading"},
                 "[ensure_readable_url] refusing to open a 'file' url"},
        ReadCase{"AboutBlankOpensNothing", AppTab::none, "about:blank", ReadLoad::finished, false, false, nullptr,
                 {503, "The app address is not a web page and cannot be opened for reading"},
                 "[ensure_readable_url] refusing to open a 'about' url"},
        ReadCase{"MalformedAddressOpensNothing", AppTab::none, "https://", ReadLoad::finished, false, false, nullptr,
                 {503, "The app address is not a web page and cannot be opened for reading"},
                 "[ensure_readable_url] refusing to open a malformed url"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AgentPageReadingPort, AWaitThatRunsOutRemovesTheWaiterAndTheTabIsStillClosed) {
    auto browser = agent_browser();
    const auto id = new_agent_read_tab_id();
    ASSERT_TRUE(browser->create_read_tab(id, {.app_id = kAppId, .url = kReadUrl, .context_id = "ctx-1", .profile_id = "prof-1"}));
    pump();
    ASSERT_TRUE(service->is_agent_read_tab(id));
    EXPECT_EQ(browser->wait_for_load(id, 10ms), agent::PageLoadOutcome::timed_out);
    LogCapture logs;
    engine.finish_loads();
    pump();
    EXPECT_FALSE(logs.contains("[notify_main_frame_load] tab " + id + " Finished")) << "nobody waits for the load any more";
    EXPECT_EQ(browser->wait_for_load(id, 10ms), agent::PageLoadOutcome::timed_out) << "a second wait has no waiter";
    browser->close_read_tab(id);
    pump();
    EXPECT_FALSE(service->contains_tab(id));
}

TEST_F(AgentPageReadingPort, ALoadBeforeTheWaitIsHeardAndTheSessionClosesWhatItLeftOpen) {
    auto browser = agent_browser();
    std::vector<std::string> ids;
    for (int i = 0; i < 3; ++i) {
        ids.push_back(new_agent_read_tab_id());
        ASSERT_TRUE(browser->create_read_tab(ids.back(), {.app_id = kAppId, .url = kReadUrl, .context_id = "ctx-1", .profile_id = "prof-1"}));
    }
    pump();
    engine.finish_loads();
    pump();
    EXPECT_EQ(browser->wait_for_load(ids[0], 0ms), agent::PageLoadOutcome::finished) << "the waiter was there before the tab";
    LogCapture logs;
    {
        agent::AgentReadSession session(browser);
        for (const auto& id : ids) session.add(id);
    }
    EXPECT_TRUE(logs.contains("info [close_all] closing 3 temporary agent tab(s)"));
    pump();
    for (const auto& id : ids) EXPECT_FALSE(service->contains_tab(id)) << id;
    LogCapture none;
    { agent::AgentReadSession empty(browser); }
    EXPECT_FALSE(none.contains("[close_all]")) << "a session that opened nothing logs nothing";
}

TEST_F(AgentPageReadingPort, ScriptsReachTheirTabAndTheMessengerTabOnlyOnItsOrigin) {
    create_built("plain");
    ASSERT_TRUE(service->create_tab(tab("telegram", "https://web.messenger.example/a/")));
    pump();
    auto browser = agent_browser();
    auto ran = [&] { return engine.stats().scripts_run; };
    const auto before = ran().size();
    browser->execute_script_in_tab("plain", "one()", "test://one");
    browser->execute_script_in_tab("telegram", "two()", "telegram://request/agentListChats");
    pump();
    ASSERT_EQ(ran().size(), before + 2);
    EXPECT_EQ(ran()[before], "one()");
    EXPECT_EQ(ran()[before + 1], "two()");

    service->navigate_tab("telegram", "https://elsewhere.example/");
    pump();
    engine.finish_loads();
    pump();
    LogCapture logs;
    browser->execute_script_in_tab("telegram", "three()", "telegram://request/agentListChats");
    browser->execute_script_in_tab("missing", "four()", "test://four");
    pump();
    EXPECT_EQ(ran().size(), before + 2) << "another origin's page and a missing tab get nothing";
    EXPECT_TRUE(logs.contains("execute_script_in_tab: tab 'telegram' is on 'https://elsewhere.example', not "
                              "'https://web.messenger.example', dropping 'telegram://request/agentListChats'"));
    EXPECT_TRUE(logs.contains("execute_script_in_tab: tab 'missing' has no browser, dropping 'test://four'"));
}

} // namespace
} // namespace merivane::browser::testing
