#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stop_token>
#include <thread>

#include "platform/win/desktop.hpp"
#include "platform/win/keyboard_layout.hpp"
#include "plugins/facilities/keyboard_layout.hpp"
#include "facilities_fixture.hpp"
#include "testing/poll.hpp"

namespace merivane::facilities {
namespace {

namespace win = platform::win;

class KeyboardLayoutTest : public ::testing::Test {
protected:
    void SetUp() override { win::stand_in::reset(); }
    void TearDown() override { win::stand_in::reset(); }

    win::KeyboardLayouts layouts;
};

TEST_F(KeyboardLayoutTest, TheProgramsBrowserWindowUnderTheForegroundGivesTheLanguage) {
    // main (thread 1) > host (thread 2) > browser window "Merivane" (thread 3) > its child (thread 4)
    auto main = win::stand_in::create_window({.thread = 1, .title = "main"});
    auto host = win::stand_in::create_window({.thread = 2, .parent = main});
    auto browser = win::stand_in::create_window(
        {.thread = 3, .class_name = "Chrome_WidgetWin_1", .title = "Merivane", .parent = host});
    win::stand_in::create_window({.thread = 4, .parent = browser});
    layouts.set_thread_keyboard_layout(3, 0x04190419); // Russian
    layouts.set_thread_keyboard_layout(4, 0x04070407); // German, below the match: not reached
    win::stand_in::click(main);

    auto found = foreground_keyboard_layout(layouts);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->window, browser);
    EXPECT_EQ(found->language, "ru");

    // The Russian title names the program too.
    win::stand_in::destroy_window(host);
    auto other = win::stand_in::create_window(
        {.thread = 5, .class_name = "Chrome_WidgetWin_1", .title = "Меривейн", .parent = main});
    win::stand_in::create_window({.thread = 6, .parent = other});
    layouts.set_thread_keyboard_layout(5, 0x04220422); // Ukrainian
    auto layout = keyboard_layout(layouts);
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->language, "uk");
}

TEST_F(KeyboardLayoutTest, DescentStopsAtTheFifthChildOrWhereChildrenEnd) {
    std::vector<win::Hwnd> chain{win::stand_in::create_window({.thread = 10})};
    for (std::uint32_t i = 1; i <= 6; ++i)
        chain.push_back(win::stand_in::create_window({.thread = 10 + i, .parent = chain.back()}));
    layouts.set_thread_keyboard_layout(15, 0x040c040c); // the fifth child: French
    win::stand_in::click(chain.front());
    auto found = foreground_keyboard_layout(layouts);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->window, chain[5]);
    EXPECT_EQ(found->language, "fr");

    win::stand_in::reset();
    auto alone = win::stand_in::create_window({.thread = 20});
    win::stand_in::click(alone);
    auto top = foreground_keyboard_layout(layouts);
    ASSERT_TRUE(top);
    EXPECT_EQ(top->window, alone);
    EXPECT_EQ(top->language, "en");
}

TEST_F(KeyboardLayoutTest, NoForegroundNoLayoutAndUnknownNames) {
    auto none = keyboard_layout(layouts);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), (types::Error{403, "Unregistered language keyboard layout"}));

    auto window = win::stand_in::create_window({.thread = 30});
    win::stand_in::click(window);
    layouts.set_thread_keyboard_layout(30, 0);
    EXPECT_FALSE(keyboard_layout(layouts));

    layouts.set_thread_keyboard_layout(30, 0x04700470); // a language without a name here
    auto unknown = keyboard_layout(layouts);
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->language, "UNKNOWN");
}

TEST_F(KeyboardLayoutTest, WatchSendsEveryPassAndEndsWhenStopped) {
    auto window = win::stand_in::create_window({.thread = 40});
    win::stand_in::click(window);
    std::stop_source stop;
    std::mutex mutex;
    std::vector<std::string> sent;
    std::thread watch([&] {
        watch_keyboard_layout(layouts, stop.get_token(), [&](const types::events::KeyboardLayout& l) {
            std::lock_guard lock(mutex);
            sent.push_back(l.language);
        }, std::chrono::milliseconds(5));
    });
    ASSERT_TRUE(merivane::testing::poll_until([&] {
        std::lock_guard lock(mutex);
        return sent.size() >= 3;
    }));
    stop.request_stop();
    watch.join();
    std::lock_guard lock(mutex);
    const auto count = sent.size();
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "en"), static_cast<long>(count));
}

// Between passes the watcher sleeps on its stop: with an hour's period it sends once, wakes for
// nothing else, and a stop ends it at once.
TEST_F(KeyboardLayoutTest, WatchSleepsUntilTheStopBetweenPasses) {
    win::stand_in::click(win::stand_in::create_window({.thread = 41}));
    std::stop_source stop;
    std::atomic<int> passes{0};
    std::atomic<bool> ended{false};
    std::thread watch([&] {
        watch_keyboard_layout(layouts, stop.get_token(), [&](const types::events::KeyboardLayout&) { ++passes; },
                              std::chrono::hours(1));
        ended = true;
    });
    ASSERT_TRUE(merivane::testing::poll_until([&] { return passes.load() == 1; }));
    EXPECT_FALSE(ended.load());
    stop.request_stop();
    EXPECT_TRUE(merivane::testing::poll_until([&] { return ended.load(); }));
    watch.join();
    EXPECT_EQ(passes.load(), 1);
}

TEST_F(KeyboardLayoutTest, CommandAnswersTheLayoutOrTheError) {
    auto app = testing::facilities_app();
    // The application's own window has the foreground: without a foreground window the layout is unknown.
    if (const auto own = win::get_foreground_window()) win::stand_in::destroy_window(own);
    auto missing = app->call("get_keyboard_layout");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), (Json{{"code", 403}, {"message", "Unregistered language keyboard layout"}}));
    win::stand_in::click(win::stand_in::create_window({.thread = 50}));
    auto layout = app->call("get_keyboard_layout");
    ASSERT_TRUE(layout);
    EXPECT_EQ(layout->dump(), R"({"language":"en"})");
}

} // namespace
} // namespace merivane::facilities
