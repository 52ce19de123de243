/*
 * Sends window commands to the running program and checks both the replies and the window state
 * that later queries report. Commands that return nothing answer with a null `ok`, and refusals
 * come as text in `err`. Events share the connection with the replies, so messages met along the
 * way are kept in `seen`, and the tests look there before they wait for more.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "integration/running_program.hpp"

// The window group's commands over the program's own transport, on the model desktop.
namespace merivane::testing {
namespace {

using namespace std::chrono_literals;

class WindowGroupProgramTest : public RunningProgramTest {
protected:
    WindowGroupProgramTest() : RunningProgramTest("mv-window-", MERIVANE_BINARY) {}
};

// The keys are the camelCase names the transport expects, and the layer is fixed at 0 because no
// test here varies it.
Json present_args(std::string label, std::string parent, Json bounds) {
    return Json{{"label", std::move(label)}, {"parentLabel", std::move(parent)}, {"layer", 0}, {"bounds", std::move(bounds)}};
}

Json bounds(double x, double y, double w, double h) { return Json{{"x", x}, {"y", y}, {"width", w}, {"height", h}}; }

Json window_args(std::string label) { return Json{{"label", std::move(label)}}; }

TEST_F(WindowGroupProgramTest, PresentAnswersItsFirstMessageAsText) {
    // The default of 1 tells a null `ok` from a missing one. An error reply has no `ok`, yields 1
    // and fails, whereas plain indexing could make both look null.
    ASSERT_EQ(call("plugin:webview|create_webview_window",
                   Json{{"label", "agent"}, {"url", "index.html"}, {"width", 300}, {"height", 200}, {"visible", false}})
                  .value("ok", Json(1)),
              Json());
    struct Case {
        Json args;
        std::string err;
    };
    // Each case spoils one thing and leaves the rest valid, so only one message fits. A width of
    // 0.4 is above zero and must get past the positive check to be refused by the range check. An
    // x of 3e9 exceeds the largest signed 32-bit integer, 2147483647.
    const Case cases[] = {
        {present_args("  ", "main", bounds(0, 0, 10, 10)), "attached window labels must not be empty"},
        {present_args("main", "main", bounds(0, 0, 10, 10)), "window cannot be attached to itself"},
        {present_args("agent", "main", bounds(0, 0, 0, 10)), "attached bounds size must be positive"},
        {present_args("agent", "main", bounds(0, 0, 0.4, 10)), "attached size is outside the platform range"},
        {present_args("agent", "main", bounds(3e9, 0, 10, 10)), "attached position is outside the platform range"},
        {present_args("nobody", "main", bounds(0, 0, 10, 10)), "window 'nobody' is unavailable"},
    };
    for (const auto& c : cases) {
        const auto reply = call("present_attached_window", c.args);
        // A reply without `err` gives null here, so an unexpected success fails and is printed.
        EXPECT_EQ(reply.value("err", Json()), Json(c.err)) << c.args.dump() << " -> " << reply.dump();
    }
}

TEST_F(WindowGroupProgramTest, PresentPlacesTheWindowOverItsParentAtScaledRoundedBounds) {
    ASSERT_EQ(call("plugin:webview|create_webview_window",
                   Json{{"label", "agent"}, {"url", "index.html"}, {"width", 300}, {"height", 200}, {"visible", false}})
                  .value("ok", Json(1)),
              Json());
    // Confirms that the window starts hidden. Otherwise the visibility check further down would
    // not show that presenting it had any effect.
    EXPECT_EQ(call("plugin:window|is_visible", window_args("agent"))["ok"], Json(false));
    const auto scale = call("plugin:window|scale_factor", window_args("main"))["ok"];
    // The expected numbers below are the logical bounds unchanged, which holds only at scale 1. At
    // scale 2 an offset of 10 would be 20 pixels.
    ASSERT_EQ(scale, Json(1.0));
    const auto origin = call("plugin:window|inner_position", window_args("main"))["ok"];
    ASSERT_TRUE(origin.is_object()) << origin.dump();

    EXPECT_EQ(call("present_attached_window", present_args("agent", "main", bounds(10, 20, 200.3, 40))).value("ok", Json(1)),
              Json());
    // The position is measured from the parent's inner corner, not its outer frame. With that
    // corner at (100, 50), bounds of (10, 20) place the window at (110, 70).
    EXPECT_EQ(call("plugin:window|outer_position", window_args("agent"))["ok"],
              (Json{{"x", origin["x"].get<int>() + 10}, {"y", origin["y"].get<int>() + 20}}));
    // The width of 200.3 is rounded to 200.
    EXPECT_EQ(call("plugin:window|inner_size", window_args("agent"))["ok"], (Json{{"width", 200}, {"height", 40}}));
    EXPECT_EQ(call("plugin:window|is_visible", window_args("agent"))["ok"], Json(true));
    EXPECT_EQ(call("plugin:window|is_minimized", window_args("nobody")).value("err", Json()),
              Json("no window with label nobody"));
}

TEST_F(WindowGroupProgramTest, FocusDrivesTheActiveLabelAndItsEvent) {
    // Looks through the messages already kept, then reads on for up to 10 seconds, keeping each
    // one it passes. A null label stands for no active window.
    const auto activity_seen = [&](const Json& label) {
        const auto is_it = [&](const Json& m) {
            // The name is compared first, so `payload` is read only on events of this kind.
            return m.value("event", "") == "window-activity-changed-event" && m["payload"] == Json{{"label", label}};
        };
        if (std::any_of(seen.begin(), seen.end(), is_it)) return true;
        return ws->read_until([&](const Json& m) {
            seen.push_back(m);
            return is_it(m);
        }, 10s).has_value();
    };
    // Folding the only shown window hands the foreground to the shell: no window of the program is active.
    EXPECT_EQ(call("fold_main_window", Json::object()).value("ok", Json(1)), Json());
    ASSERT_TRUE(activity_seen(Json()));
    EXPECT_EQ(call("get_active_window_label", Json::object())["ok"], Json());
    // Without this, an older event naming `main` could satisfy the last check.
    seen.clear();
    EXPECT_EQ(call("reveal_main_window", Json::object()).value("ok", Json(1)), Json());
    EXPECT_EQ(call("set_window_focus", Json{{"appHandle", nullptr}, {"label", "main"}}).value("ok", Json(1)), Json());
    EXPECT_EQ(call("get_active_window_label", Json::object())["ok"], Json("main"));
    ASSERT_TRUE(activity_seen(Json("main")));
}

TEST_F(WindowGroupProgramTest, FoldEmitsOnceAndRevealUnfolds) {
    EXPECT_EQ(call("plugin:window|is_minimized", window_args("main"))["ok"], Json(false));
    EXPECT_EQ(call("fold_main_window", Json::object()).value("ok", Json(1)), Json());
    EXPECT_EQ(call("plugin:window|is_minimized", window_args("main"))["ok"], Json(true));
    // Repeating the command is no error, but it must not emit a second event, which the count at
    // the end verifies.
    EXPECT_EQ(call("fold_main_window", Json::object()).value("ok", Json(1)), Json()) << "a second fold answers null";
    EXPECT_EQ(call("reveal_main_window", Json::object()).value("ok", Json(1)), Json());
    // The event may have come in while a reply was awaited.
    const bool unfolded = events_named("unfold-window-event") == 1 || ws->read_until([&](const Json& m) {
        // Messages read here have to be stored by hand, or the counts below would miss them.
        seen.push_back(m);
        return m.value("event", "") == "unfold-window-event";
    }, 10s);
    ASSERT_TRUE(unfolded);
    // Counted only after the unfold event has arrived. Messages come in the order they were sent,
    // so a second fold event emitted earlier would already be in.
    EXPECT_EQ(events_named("fold-window-event"), 1u);
    EXPECT_EQ(events_named("unfold-window-event"), 1u);
}

} // namespace
} // namespace merivane::testing
