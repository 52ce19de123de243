#include <gtest/gtest.h>

#include "platform/win/hotkeys.hpp"
#include "plugins/window/shortcuts/shortcuts.hpp"
#include "testing/log_capture.hpp"
#include "window_fixture.hpp"

namespace merivane::window::testing {
namespace {

using merivane::testing::LogCapture;
using Shortcut = std::pair<ShortcutAction, ShortcutKeyState>;

constexpr std::uint32_t kAlt = 1, kCtrl = 2, kShift = 4;

class ShortcutsTest : public WindowGroupTest {
public:
    void SetUp() override {
        WindowGroupTest::SetUp();
        main = make_window("main");
        agent = make_window("agent");
        foreign = make_foreign();
        win::stand_in::click(main);
        folding->start_unfolding_listener_inner();
        shortcuts_install_foreground_hook(g);
    }
    std::size_t registered() const { return g.hot_keys.registered().size(); }
    win::Hwnd main = 0, agent = 0, foreign = 0;
};

struct KeyCase {
    const char* name;
    std::uint32_t modifiers;
    std::uint32_t key;
    std::vector<Shortcut> expected; // after a press and a release
};

void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

class ShortcutKeysTest : public ShortcutsTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(ShortcutKeysTest, EachShortcutReportsOnlyItsStates) {
    const auto& c = GetParam();
    ASSERT_TRUE(win::stand_in::press_hot_key(c.modifiers, c.key));
    ASSERT_TRUE(win::stand_in::release_hot_key(c.modifiers, c.key));
    EXPECT_EQ(shortcut_events, c.expected);
}

std::vector<ShortcutKeysTest::ParamType> shortcut_keys_test_keys() {
    return {KeyCase{"ctrl_tab", kCtrl, 0x09,
                    {{ShortcutAction::SwitchApp, ShortcutKeyState::Pressed}, {ShortcutAction::SwitchApp, ShortcutKeyState::Released}}},
            KeyCase{"ctrl_shift_tab", kCtrl | kShift, 0x09,
                    {{ShortcutAction::SwitchAppForward, ShortcutKeyState::Pressed},
                     {ShortcutAction::SwitchAppForward, ShortcutKeyState::Released}}},
            KeyCase{"ctrl_k", kCtrl, 'K', {{ShortcutAction::ToggleSearch, ShortcutKeyState::Pressed}}},
            KeyCase{"ctrl_shift_t", kCtrl | kShift, 'T', {{ShortcutAction::ReopenClosedWindow, ShortcutKeyState::Pressed}}},
            KeyCase{"alt_enter", kAlt, 0x0D, {{ShortcutAction::ToggleWindowMode, ShortcutKeyState::Released}}}};
}
INSTANTIATE_TEST_SUITE_P(Keys, ShortcutKeysTest, ::testing::ValuesIn(shortcut_keys_test_keys()),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ShortcutsTest, AnotherProgramInFrontOrAFoldedMainWindowUnregistersThem) {
    ASSERT_EQ(registered(), 5u);
    win::stand_in::click(foreign);
    EXPECT_EQ(registered(), 0u);
    EXPECT_FALSE(win::stand_in::press_hot_key(kCtrl, 0x09)) << "Ctrl+Tab reaches the other program";
    win::stand_in::click(agent);
    EXPECT_EQ(registered(), 5u);
    win::stand_in::user_minimize(main);
    EXPECT_FALSE(shortcuts_active(g));
    EXPECT_EQ(registered(), 0u);
    win::stand_in::user_restore(main);
    EXPECT_EQ(registered(), 5u);
}

TEST_F(ShortcutsTest, SwitchingBetweenOwnWindowsStartsNoTask) {
    int tasks = 0;
    auto env = *g.env();
    env.spawn = [&](std::move_only_function<void()> task) {
        ++tasks;
        task();
    };
    g.environment->set(env);
    win::stand_in::click(agent);
    win::stand_in::click(main);
    EXPECT_EQ(tasks, 0);
    win::stand_in::click(foreign);
    EXPECT_EQ(tasks, 1);
}

TEST_F(WindowGroupTest, ATakenAcceleratorIsLoggedAndTheOthersWork) {
    const auto other = make_foreign();
    ASSERT_TRUE(win::register_hot_key(other, 99, kCtrl, 'K'));
    LogCapture log;
    const auto main = make_window("main");
    win::stand_in::click(main);
    shortcuts_install_foreground_hook(g);
    EXPECT_EQ(g.hot_keys.registered().size(), 4u);
    EXPECT_TRUE(log.contains("warning [shortcuts] failed to register CommandOrControl+K: CommandOrControl+K is taken"));
}

TEST_F(WindowGroupTest, NoMainWindowLeavesTheShortcutsOff) {
    LogCapture log;
    win::stand_in::click(make_window("agent"));
    shortcuts_install_foreground_hook(g);
    EXPECT_TRUE(log.contains("error [shortcuts] main window not found"));
    EXPECT_TRUE(g.hot_keys.registered().empty());
}

// Two window groups in one process: each registers in its own hot-key table; the desktop's keys are
// system-wide, so the second finds them taken until the first group goes, whose end gives them back
// and takes its foreground hook off.
TEST_F(ShortcutsTest, AnotherGroupHasItsOwnTableAndGetsTheKeysOnceTheFirstGoes) {
    ASSERT_EQ(registered(), 5u);
    auto second = std::make_unique<WindowGroup>();
    bind_native_window(*second, "main", main);
    second->environment->set(*g.env());
    {
        LogCapture log;
        shortcuts_install_foreground_hook(*second);
        EXPECT_TRUE(second->hot_keys.registered().empty()) << "every key is the first group's";
        EXPECT_TRUE(log.contains("warning [shortcuts] failed to register Control+Tab: Control+Tab is taken"));
    }
    EXPECT_EQ(registered(), 5u);

    folding.reset();
    group.reset(); // the fixture's group ends: its keys and hook are given back
    win::stand_in::click(foreign);
    win::stand_in::click(agent);
    EXPECT_EQ(second->hot_keys.registered().size(), 5u);
    ASSERT_TRUE(win::stand_in::press_hot_key(kCtrl, 'K'));
    EXPECT_EQ(shortcut_events, (std::vector<Shortcut>{{ShortcutAction::ToggleSearch, ShortcutKeyState::Pressed}}));
    second.reset();
    EXPECT_TRUE(win::stand_in::hot_keys().empty());
}

} // namespace
} // namespace merivane::window::testing
