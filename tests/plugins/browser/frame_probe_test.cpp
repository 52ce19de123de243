#include <gtest/gtest.h>

#include "plugins/browser/frame_probe.hpp"
#include "tab_fixture.hpp"
#include "testing/log_capture.hpp"

namespace merivane::browser {
namespace {

using types::args::TabScript;

class FrameProbe : public testing::TabFixture {
protected:
    void show(const std::string& id) {
        service->show_tab(id);
        pump();
    }
    std::int32_t browser_of(const std::string& id) const { return service->tab_browser(id)->identifier(); }
};

TEST_F(FrameProbe, AShownTabIsCapturedOnceAndReportsItsFrame) {
    create_built("a");
    engine.finish_loads();
    pump();
    EXPECT_TRUE(engine.captures.empty()) << "a hidden tab's load ends probe nothing";
    EXPECT_FALSE(service->awaits_first_frame("a"));

    engine.hold_captures = true;
    show("a");
    ASSERT_EQ(engine.captures, std::vector<std::int32_t>{browser_of("a")});
    EXPECT_TRUE(service->awaits_first_frame("a")) << "shown, no frame confirmed yet";
    EXPECT_TRUE(events->presented.empty());

    engine.answer_captures();
    pump();
    EXPECT_EQ(events->presented, std::vector<std::string>{"a"});
    EXPECT_FALSE(service->awaits_first_frame("a"));
    // A later load stop of the presented tab probes nothing more.
    engine.finish_loads();
    pump();
    EXPECT_EQ(engine.captures.size(), 1u);
}

TEST_F(FrameProbe, AFailingCaptureIsRetriedThreeTimes250MsApartThenThePreviewIsKept) {
    create_built("a");
    engine.capture_results = {false, false, false, false};
    merivane::testing::LogCapture log;
    show("a");
    ASSERT_EQ(engine.captures.size(), 1u);
    for (std::size_t retry = 1; retry <= 3; ++retry) {
        engine.advance(249);
        pump();
        EXPECT_EQ(engine.captures.size(), retry) << "no retry before 250 ms";
        engine.advance(1);
        pump();
        EXPECT_EQ(engine.captures.size(), retry + 1);
    }
    engine.advance(1000);
    pump();
    EXPECT_EQ(engine.captures.size(), 4u) << "one capture and three retries";
    EXPECT_TRUE(log.contains("[ProbeObserver] tab 'a': capture failed, retrying"));
    EXPECT_TRUE(log.contains("warning [ProbeObserver] tab 'a': no frame confirmed, keeping preview"));
    EXPECT_TRUE(events->presented.empty());
    EXPECT_TRUE(service->awaits_first_frame("a")) << "the screenshot keeps the preview";
}

TEST_F(FrameProbe, AnAnswerForAHiddenTabIsStaleAndAShowProbesAgain) {
    create_built("a");
    engine.hold_captures = true;
    show("a");
    service->hide_tab("a");
    pump();
    merivane::testing::LogCapture log;
    engine.answer_captures();
    pump();
    EXPECT_TRUE(events->presented.empty());
    EXPECT_TRUE(log.contains("[ProbeObserver] tab 'a': ignoring result"));
    engine.hold_captures = false;
    show("a");
    EXPECT_EQ(engine.captures.size(), 2u);
    EXPECT_EQ(events->presented, std::vector<std::string>{"a"});
}

TEST_F(FrameProbe, ATabOnThePrimingPageIsNotCapturedUntilItsRealPageStopsLoading) {
    engine.hold_script_answers = true;
    auto args = tab("a", "https://example.com/a");
    args.scripts = {TabScript::ScrollProbe};
    ASSERT_TRUE(service->create_tab(std::move(args)));
    pump();
    engine.finish_loads(); // the priming page
    pump();
    merivane::testing::LogCapture log;
    show("a");
    EXPECT_TRUE(engine.captures.empty());
    EXPECT_TRUE(log.contains("[frame_probe::send] tab 'a' is on the priming page, waiting for real url"));
    engine.answer_scripts();
    pump();
    engine.finish_loads();
    pump();
    EXPECT_EQ(engine.captures.size(), 1u);
    EXPECT_EQ(events->presented, std::vector<std::string>{"a"});
}

TEST_F(FrameProbe, ARequestThatCannotBeSentCostsOnlyTheEvent) {
    create_built("a");
    engine.refuse_captures = true;
    merivane::testing::LogCapture log;
    show("a");
    EXPECT_TRUE(log.contains("warning [frame_probe::send] tab 'a': send_dev_tools_message failed"));
    EXPECT_TRUE(events->presented.empty());
    EXPECT_TRUE(service->awaits_first_frame("a"));
}

TEST_F(FrameProbe, AClosedTabLeavesTheSetAndEveryProbeTakesTheNextMessageId) {
    create_built("a");
    engine.hold_captures = true;
    show("a");
    ASSERT_TRUE(service->awaits_first_frame("a"));
    service->close_tab("a");
    pump();
    EXPECT_FALSE(service->awaits_first_frame("a"));
    const auto n = service->next_probe_message_id();
    EXPECT_GE(n, 1000000);
    EXPECT_EQ(service->next_probe_message_id(), n + 1);
}

} // namespace
} // namespace merivane::browser
