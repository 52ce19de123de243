#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "plugins/window/persisted_state.hpp"
#include "support/files.hpp"
#include "support/json.hpp"
#include "window_fixture.hpp"

namespace merivane::window::testing {
namespace {

class PersistedStateTest : public WindowGroupTest {
public:
    void SetUp() override {
        WindowGroupTest::SetUp();
        dir = std::filesystem::temp_directory_path() / ("mv-window-state-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        file = dir / ".window-state.json";
    }
    void TearDown() override {
        std::filesystem::remove_all(dir);
        WindowGroupTest::TearDown();
    }
    std::filesystem::path dir, file;
};

TEST_F(PersistedStateTest, SavesTenKeysInOrderUnderMainOnly) {
    const auto main = make_window("main", {40, 30, 1240, 830});
    make_window("agent");
    ASSERT_TRUE(save_window_state(g, file));
    auto json = parse_json(files::read_text(file).value()).value();
    ASSERT_EQ(json.size(), 1u);
    std::vector<std::string> keys;
    for (auto& [key, value] : json["main"].items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"width", "height", "x", "y", "prev_x", "prev_y", "maximized", "visible",
                                              "decorated", "fullscreen"}));
    EXPECT_EQ(json["main"]["width"], 1200);
    EXPECT_EQ(json["main"]["x"], 40);
    EXPECT_EQ(json["main"]["fullscreen"], false);
    EXPECT_NE(files::read_text(file).value().find("\n  \"main\": {\n"), std::string::npos) << "written indented";

    // Minimised: the last restored place is kept.
    win::set_window_pos(main, 0, 70, 80, 0, 0, win::kSwpNoSize | win::kSwpNoZOrder | win::kSwpNoActivate);
    ASSERT_TRUE(save_window_state(g, file));
    win::stand_in::user_minimize(main);
    ASSERT_TRUE(save_window_state(g, file));
    json = parse_json(files::read_text(file).value()).value();
    EXPECT_EQ(json["main"]["x"], 70);
    EXPECT_EQ(json["main"]["y"], 80);
    EXPECT_EQ(json["main"]["width"], 1200);
}

TEST_F(PersistedStateTest, RestoreAppliesSizeAndPositionUnlessTheSavedStateIsFullScreen) {
    const auto main = make_window("main", {0, 0, 100, 100});
    std::ofstream(file) << R"({"main":{"width":640,"height":480,"x":-5,"y":12,"fullscreen":false}})";
    ASSERT_TRUE(restore_window_state(g, file));
    EXPECT_EQ(win::get_window_rect(main), (win::Rect{-5, 12, 635, 492}));

    win::set_window_pos(main, 0, 0, 0, 100, 100, win::kSwpNoZOrder | win::kSwpNoActivate);
    EXPECT_EQ(window_state_path(dir), file);
    EXPECT_EQ(window_state_path({}), std::filesystem::path()) << "no folder, no file";
    restore_main_window_state(g, "Main", false, file);
    EXPECT_EQ(win::get_window_rect(main), (win::Rect{0, 0, 100, 100})) << "labels compare by letter case";
    restore_main_window_state(g, "main", true, file);
    EXPECT_EQ(win::get_window_rect(main), (win::Rect{0, 0, 100, 100})) << "a full-screen start keeps its place";
    restore_main_window_state(g, "main", std::nullopt, file);
    EXPECT_EQ(win::get_window_rect(main), (win::Rect{-5, 12, 635, 492}));
}

TEST_F(PersistedStateTest, MaximisedIsSavedWithItsNormalPlaceAndRestoredMaximised) {
    const auto main = make_window("main", {40, 30, 1240, 830});
    win::show_window(main, win::kSwMaximize);
    ASSERT_TRUE(win::is_zoomed(main));
    ASSERT_TRUE(save_window_state(g, file));
    auto json = parse_json(files::read_text(file).value()).value();
    EXPECT_EQ(json["main"]["maximized"], true);
    EXPECT_EQ(json["main"]["x"], 40) << "the place it comes back to, not the screen";
    EXPECT_EQ(json["main"]["width"], 1200);
    EXPECT_EQ(json["main"]["prev_x"], 40);

    // Minimised from maximised: still maximised, same normal place.
    win::stand_in::user_minimize(main);
    ASSERT_TRUE(save_window_state(g, file));
    json = parse_json(files::read_text(file).value()).value();
    EXPECT_EQ(json["main"]["maximized"], true);
    EXPECT_EQ(json["main"]["y"], 30);

    const auto next = make_window("main", {0, 0, 100, 100});
    ASSERT_TRUE(restore_window_state(g, file));
    EXPECT_TRUE(win::is_zoomed(next));
    EXPECT_EQ(win::get_window_rect(next), (win::Rect{0, 0, 1920, 1080}));
    win::show_window(next, win::kSwRestore);
    EXPECT_EQ(win::get_window_rect(next), (win::Rect{40, 30, 1240, 830})) << "unmaximised to the saved place";
}

TEST_F(PersistedStateTest, OutOfRangeOrMissingSizesLeaveTheSizeAlone) {
    const auto main = make_window("main", {0, 0, 100, 100});
    std::ofstream(file) << R"({"main":{"width":4294967295,"height":480,"x":7,"y":8,"maximized":"yes"}})";
    ASSERT_TRUE(restore_window_state(g, file));
    EXPECT_EQ(win::get_window_rect(main), (win::Rect{7, 8, 107, 108}));
    EXPECT_FALSE(win::is_zoomed(main)) << "a non-boolean flag is not a maximise";
}

} // namespace
} // namespace merivane::window::testing
