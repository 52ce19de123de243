#include <gtest/gtest.h>

#include <pthread.h>

#include <filesystem>
#include <fstream>

#include "app/startup.hpp"
#include "plugins/window/window_state.hpp"
#include "support/panic.hpp"
#include "support/random.hpp"

namespace merivane::app {
namespace {

framework::GeneratedContext context_with_windows(std::vector<std::pair<std::string, bool>> windows) {
    framework::GeneratedContext context;
    for (auto& [label, fullscreen] : windows) {
        framework::WindowConfig w;
        w.label = label;
        w.fullscreen = fullscreen;
        context.config.app.windows.push_back(w);
    }
    return context;
}

TEST(ContextThread, BuildsOnAnEightMebibyteStack) {
    std::size_t stack = 0;
    auto context = build_context_on_large_stack([&] {
        pthread_attr_t attr;
        ::pthread_getattr_np(::pthread_self(), &attr);
        ::pthread_attr_getstacksize(&attr, &stack);
        ::pthread_attr_destroy(&attr);
        return context_with_windows({{"main", true}});
    });
    EXPECT_GE(stack, 8u * 1024 * 1024);
    ASSERT_EQ(context.config.app.windows.size(), 1u);
    EXPECT_EQ(context.config.app.windows[0].label, "main");
}

TEST(ContextThreadDeathTest, PanicEndsTheProcessWithCode101) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(build_context_on_large_stack([]() -> framework::GeneratedContext { panic("bad version text"); }),
                ::testing::ExitedWithCode(101), "panicked during creation: bad version text");
}

TEST(SavedFullscreen, ReplacesOnlyMainWindowsAndOnlyWhenStored) {
    auto context = context_with_windows({{"main", true}, {"browser-url", true}, {"main", true}});
    apply_saved_fullscreen(context, std::nullopt);
    for (const auto& w : context.config.app.windows) EXPECT_TRUE(w.fullscreen);
    apply_saved_fullscreen(context, false);
    EXPECT_FALSE(context.config.app.windows[0].fullscreen);
    EXPECT_TRUE(context.config.app.windows[1].fullscreen);
    EXPECT_FALSE(context.config.app.windows[2].fullscreen);
}

TEST(SavedFullscreen, ReadsTheMainEntryOfTheStateFile) {
    auto dir = std::filesystem::temp_directory_path() / ("mv-winstate-" + random::hex_token(6));
    std::filesystem::create_directories(dir);
    struct Case {
        const char* text;
        std::optional<bool> expected;
    } cases[] = {
        {R"({"main":{"width":800,"fullscreen":true}})", true},
        {R"({"main":{"fullscreen":false},"browser-url":{"fullscreen":true}})", false},
        {R"({"main":{"width":800}})", std::nullopt},
        {R"({"browser-url":{"fullscreen":true}})", std::nullopt},
        {R"({"main":{"fullscreen":"yes"}})", std::nullopt},
        {R"(not json)", std::nullopt},
    };
    for (const auto& c : cases) {
        auto path = dir / ".window-state.json";
        std::ofstream(path) << c.text;
        EXPECT_EQ(window::read_saved_fullscreen(path), c.expected) << c.text;
    }
    EXPECT_EQ(window::read_saved_fullscreen(dir / "missing.json"), std::nullopt);
    std::filesystem::remove_all(dir);
}

} // namespace
} // namespace merivane::app
