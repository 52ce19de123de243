#include <gtest/gtest.h>

#include "plugins/browser/scripts/compose.hpp"
#include "tab_fixture.hpp"
#include "testing/log_capture.hpp"

namespace merivane::browser {
namespace {

using types::args::TabScript;

class TabPriming : public testing::TabFixture {
protected:
    void create_scripted(std::string id, std::vector<TabScript> scripts) {
        auto args = tab(id, "https://example.com/" + id);
        args.scripts = std::move(scripts);
        ASSERT_TRUE(service->create_tab(std::move(args)));
        pump();
    }
    std::size_t loads_of(const std::string& url) const {
        return std::count(engine.stats().loaded_urls.begin(), engine.stats().loaded_urls.end(), url);
    }
};

TEST_F(TabPriming, TheScriptIsRegisteredBeforeTheAddressLoadsOnce) {
    engine.hold_script_answers = true;
    create_scripted("a", {TabScript::ScrollProbe});
    ASSERT_EQ(engine.document_scripts.size(), 1u);
    EXPECT_EQ(engine.document_scripts[0].second, scripts::compose_page_script("a", {TabScript::ScrollProbe}));
    EXPECT_EQ(loads_of("https://example.com/a"), 0u);
    EXPECT_TRUE(service->is_priming("a"));
    engine.answer_scripts();
    pump();
    EXPECT_EQ(loads_of("https://example.com/a"), 1u);
    // The time-out finds nothing left to do.
    merivane::testing::LogCapture log;
    engine.advance(5000);
    pump();
    EXPECT_EQ(loads_of("https://example.com/a"), 1u);
    EXPECT_FALSE(log.contains("no CDP ack"));
}

TEST_F(TabPriming, WithoutAnAnswerThePageLoadsAfterFourSecondsWithoutScripts) {
    engine.hold_script_answers = true;
    merivane::testing::LogCapture log;
    create_scripted("a", {TabScript::TelegramProbe});
    engine.advance(3999);
    pump();
    EXPECT_EQ(loads_of("https://example.com/a"), 0u);
    engine.advance(1);
    pump();
    EXPECT_EQ(loads_of("https://example.com/a"), 1u);
    EXPECT_TRUE(log.contains("PrimeTimeoutTask: tab 'a': no CDP ack in 4000ms, loading without scripts"));
    engine.answer_scripts(); // a late answer loads nothing more
    pump();
    EXPECT_EQ(loads_of("https://example.com/a"), 1u);
}

TEST_F(TabPriming, ARefusedScriptIsLoggedAndThePageStillLoads) {
    engine.refuse_scripts = true;
    merivane::testing::LogCapture log;
    create_scripted("a", {TabScript::ScrollProbe});
    EXPECT_EQ(loads_of("https://example.com/a"), 1u);
    EXPECT_TRUE(log.contains("PrimeObserver: tab 'a': Page.addScriptToEvaluateOnNewDocument failed"));
}

TEST_F(TabPriming, ATabWithoutScriptsIsNotPrimed) {
    create_scripted("a", {});
    EXPECT_TRUE(engine.document_scripts.empty());
    EXPECT_EQ(loads_of("https://example.com/a"), 1u);
}

} // namespace
} // namespace merivane::browser
