/*
 * Starts an app with two windows, "main" and "agent", and drives them through window commands,
 * always called from "main", and through the app's handle. Each result is checked from up to three
 * sides: the command's reply, the handle's record of the window, and the model desktop behind the
 * win:: functions. Commands speak physical pixels and records logical ones; the two agree until a
 * test changes the monitor's DPI. The model desktop outlives a single test, so the fixture resets
 * it before and after each one.
 */
#include <gtest/gtest.h>

#include "framework/native_windows.hpp"
#include "framework/test_support.hpp"
#include "platform/win/desktop.hpp"

// Each window owns a model window; the window commands of the framework act on it in physical pixels.
namespace merivane::framework {
namespace {

using namespace testing;
namespace win = platform::win;

class NativeWindows : public ::testing::Test {
protected:
    void SetUp() override {
        win::stand_in::reset();
        Grants grants;
        // Only "main" is granted these, which is enough because every call comes from it,
        // whichever window it acts on. set_cursor_icon is granted too, so that its refusal below
        // is about the command being unavailable and not about permission.
        for (const char* command : {"minimize", "maximize", "unmaximize", "show", "hide", "set_focus", "is_minimized",
                                    "is_maximized", "is_visible", "is_fullscreen", "scale_factor", "inner_position",
                                    "outer_position", "inner_size", "outer_size", "set_position", "set_size",
                                    "set_cursor_icon"})
            grants[std::string("plugin:window|") + command] = {"main"};
        grants["plugin:webview|create_webview_window"] = {"main"};
        auto agent = window_config("agent");
        agent.width = 300;
        agent.height = 200;
        // Hidden and unfocused, so that "main" is the window in front when a test begins.
        agent.visible = false;
        agent.focus = false;
        running = RunningApp::start(Builder{}, make_context(grants, {window_config("main"), agent}));
        ASSERT_TRUE(running);
        // The tests use "agent" at once, so setup ends only when the handle knows it.
        ASSERT_TRUE(wait_until([&] { return running->handle().window("agent").has_value(); }));
    }
    void TearDown() override {
        // The app goes first: its windows live in the model desktop, which must still be there
        // while they are torn down.
        running.reset();
        win::stand_in::reset();
    }

    // Runs a command as a call from "main" and waits for its reply. A missing reply is recorded as
    // a failure and turned into an error value, so callers can compare the result without checking
    // for it.
    JsonReply call(std::string command, Json args) {
        auto reply = invoke_and_wait(running->handle(), "main", std::move(command), JsonArgs::from_json(args));
        EXPECT_TRUE(reply) << "no reply";
        return reply ? as_json(*reply) : JsonReply(std::unexpected(Json("no reply")));
    }
    // Puts the target's label among the arguments, replacing any `label` already in `more`. A
    // command with nothing to return answers null, which the tests write as Json().
    JsonReply on(std::string command, std::string label, Json more = Json::object()) {
        more["label"] = std::move(label);
        return call("plugin:window|" + command, std::move(more));
    }
    win::Hwnd hwnd(std::string_view label) { return MUST(native_window(running->handle(), label)); }

    std::unique_ptr<RunningApp> running;
};

TEST_F(NativeWindows, EachWindowOwnsAModelWindowUntilItCloses) {
    const auto main = hwnd("main"), agent = hwnd("agent");
    ASSERT_NE(main, agent);
    EXPECT_TRUE(win::is_window_visible(main));
    EXPECT_FALSE(win::is_window_visible(agent));
    EXPECT_EQ(win::get_foreground_window(), main) << "the focused window is in front";
    EXPECT_EQ(win::get_window_text(main), "main title");
    // The configured 300 by 200 is logical; it equals the physical rectangle because the scale is
    // 1.
    EXPECT_EQ(win::get_window_rect(agent)->width(), 300);
    EXPECT_EQ(win::get_window_rect(agent)->height(), 200);

    ASSERT_TRUE(running->handle().close_window("agent"));
    // The handle was read before the closing, since afterwards the label no longer leads to one.
    EXPECT_FALSE(win::is_window(agent));
    auto gone = native_window(running->handle(), "agent");
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().render(), "no window with label agent");
}

TEST_F(NativeWindows, WindowCommandsChangeAndReadTheModelWindow) {
    EXPECT_EQ(on("scale_factor", "main"), Json(1.0));
    // A negative x is valid, as on a monitor left of the primary one. Inner and outer values match
    // below, so the model window has no frame around its content.
    ASSERT_EQ(on("set_position", "agent", {{"value", {{"x", -40}, {"y", 70}}}}), Json());
    EXPECT_EQ(on("inner_position", "agent"), (Json{{"x", -40}, {"y", 70}}));
    EXPECT_EQ(on("outer_position", "agent"), (Json{{"x", -40}, {"y", 70}}));
    ASSERT_EQ(on("set_size", "agent", {{"value", {{"width", 640}, {"height", 480}}}}), Json());
    EXPECT_EQ(on("inner_size", "agent"), (Json{{"width", 640}, {"height", 480}}));
    EXPECT_EQ(on("outer_size", "agent"), (Json{{"width", 640}, {"height", 480}}));
    EXPECT_EQ(running->handle().window("agent")->width, 640) << "the record follows in logical pixels";

    EXPECT_EQ(on("is_visible", "agent"), Json(false));
    ASSERT_EQ(on("show", "agent"), Json());
    EXPECT_EQ(on("is_visible", "agent"), Json(true));
    EXPECT_TRUE(running->handle().window("agent")->visible);
    ASSERT_EQ(on("hide", "agent"), Json());
    EXPECT_EQ(on("is_visible", "agent"), Json(false));

    ASSERT_EQ(on("minimize", "main"), Json());
    EXPECT_EQ(on("is_minimized", "main"), Json(true));
    EXPECT_TRUE(win::is_iconic(hwnd("main")));

    // "agent" was hidden just above, and focusing it still brings it to the front.
    ASSERT_EQ(on("set_focus", "agent"), Json());
    EXPECT_EQ(win::get_foreground_window(), hwnd("agent"));
    EXPECT_EQ(win::get_focus(), hwnd("agent"));
    EXPECT_TRUE(running->handle().window("agent")->focused);

    EXPECT_EQ(on("is_fullscreen", "agent"), Json(false));
    // Fullscreen is switched through the handle and read back through the command, so both must
    // see the same state. The window takes the model monitor's 1920 by 1080, and leaving has to
    // restore the earlier position and size.
    ASSERT_TRUE(running->handle().set_fullscreen("agent", true));
    EXPECT_EQ(on("is_fullscreen", "agent"), Json(true));
    EXPECT_EQ(on("inner_size", "agent"), (Json{{"width", 1920}, {"height", 1080}}));
    ASSERT_TRUE(running->handle().set_fullscreen("agent", false));
    EXPECT_EQ(on("inner_position", "agent"), (Json{{"x", -40}, {"y", 70}})) << "back where it was";
    EXPECT_EQ(on("inner_size", "agent"), (Json{{"width", 640}, {"height", 480}}));

    // Maximizing also fills the whole 1920 by 1080, so only is_maximized tells it from fullscreen
    // here.
    ASSERT_EQ(on("maximize", "agent"), Json());
    EXPECT_EQ(on("is_maximized", "agent"), Json(true));
    EXPECT_EQ(on("inner_size", "agent"), (Json{{"width", 1920}, {"height", 1080}}));
    ASSERT_EQ(on("unmaximize", "agent"), Json());
    EXPECT_EQ(on("is_maximized", "agent"), Json(false));
    EXPECT_EQ(on("inner_position", "agent"), (Json{{"x", -40}, {"y", 70}}));
}

TEST_F(NativeWindows, ScaleFollowsTheMonitorDpi) {
    // 96 DPI is scale 1, so 144 gives 1.5. It changes after the app has started, so a scale
    // remembered from startup would fail. The handle's set_size takes logical pixels: 100 by 60
    // becomes 150 by 90.
    win::stand_in::set_monitor_dpi(144);
    EXPECT_EQ(on("scale_factor", "main"), Json(1.5));
    ASSERT_TRUE(running->handle().set_size("agent", 100, 60));
    EXPECT_EQ(on("inner_size", "agent"), (Json{{"width", 150}, {"height", 90}}));
}

TEST_F(NativeWindows, BadArgumentsAndUnknownWindowsAreRefusedWithAText) {
    struct Case {
        std::string command;
        Json args;
        std::string error;
    };
    // The numbers sit at the edges: 2147483648 is one past the largest i32, 1.5 is not whole, and
    // a width of 0 is just below the least allowed. The last case is valid but for its label,
    // which "agent" already has. Each error is compared whole, as the JSON string the page
    // receives.
    const Case cases[] = {
        {"plugin:window|minimize", Json::object(), "invalid args `label` for command `minimize`: expected a string"},
        {"plugin:window|minimize", Json{{"label", 5}}, "invalid args `label` for command `minimize`: expected a string"},
        {"plugin:window|is_visible", Json{{"label", "nobody"}}, "no window with label nobody"},
        {"plugin:window|set_position", Json{{"label", "main"}, {"value", {{"x", 1.5}, {"y", 0}}}},
         "invalid args `value` for command `set_position`: expected {x, y}: physical pixels, i32"},
        {"plugin:window|set_position", Json{{"label", "main"}, {"value", {{"x", 2147483648LL}, {"y", 0}}}},
         "invalid args `value` for command `set_position`: expected {x, y}: physical pixels, i32"},
        {"plugin:window|set_size", Json{{"label", "main"}, {"value", {{"width", 0}, {"height", 10}}}},
         "invalid args `value` for command `set_size`: expected {width, height}: physical pixels, 1 to 2147483647"},
        {"plugin:window|set_size", Json{{"label", "main"}},
         "invalid args `value` for command `set_size`: expected {width, height}: physical pixels, 1 to 2147483647"},
        {"plugin:window|set_cursor_icon", Json{{"label", "main"}},
         "plugin command plugin:window|set_cursor_icon is not available in this build"},
        {"plugin:webview|create_webview_window", Json{{"url", "index.html"}},
         "invalid args `label` for command `create_webview_window`: expected a string"},
        {"plugin:webview|create_webview_window", Json{{"label", "x"}, {"url", "https://example.com/"}},
         "window url must be a page of the embedded assets, not https://example.com/"},
        {"plugin:webview|create_webview_window", Json{{"label", "x"}, {"url", "index.html"}, {"width", -1}},
         "invalid args `width` for command `create_webview_window`: expected a positive number"},
        {"plugin:webview|create_webview_window", Json{{"label", "agent"}, {"url", "index.html"}},
         "a window with label agent already exists"},
    };
    for (const auto& c : cases) {
        auto reply = call(c.command, c.args);
        ASSERT_FALSE(reply) << c.command << " " << c.args.dump();
        EXPECT_EQ(reply.error(), Json(c.error)) << c.command << " " << c.args.dump();
    }
    // A run of refusals must leave the app able to answer and "main" still shown.
    EXPECT_EQ(on("is_visible", "main"), Json(true)) << "the next call is answered";
}

TEST_F(NativeWindows, CreateWebviewWindowMakesARecordAModelWindowAndItsLine) {
    // Unlike set_size, this command takes width and height directly among its arguments, not under
    // `value`.
    ASSERT_EQ(call("plugin:webview|create_webview_window",
                   Json{{"label", "tutorial"}, {"url", "index.html"}, {"width", 320}, {"height", 240}, {"visible", true}}),
              Json());
    auto info = running->handle().window("tutorial");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->url, "index.html");
    EXPECT_TRUE(info->visible);
    EXPECT_FALSE(info->focused) << "shown without taking the focus";
    EXPECT_EQ(on("inner_size", "tutorial"), (Json{{"width", 320}, {"height", 240}}));
    EXPECT_EQ(on("is_visible", "tutorial"), Json(true));
    // The desktop has to agree with the record: a new window that is visible must not take the
    // front.
    EXPECT_NE(win::get_foreground_window(), hwnd("tutorial"));
    const auto lines = running->lines();
    // Only the start of the line is compared; the address after "http" is left open.
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("window tutorial http"); }));
}

} // namespace
} // namespace merivane::framework
