#include <gtest/gtest.h>

#include "platform/drawing/direct2d.hpp"
#include "platform/win/desktop.hpp"
#include "plugins/facilities/tooltip.hpp"
#include "facilities_fixture.hpp"
#include "framework/test_support.hpp"
#include "testing/off_thread.hpp"
#include "testing/poll.hpp"

#include <functional>
#include <future>
#include <optional>
#include <thread>

namespace merivane::facilities {
namespace {

namespace win = platform::win;
namespace d2d = platform::drawing::d2d;
using types::args::TooltipPosition;

class TooltipTest : public ::testing::Test {
protected:
    void SetUp() override {
        win::stand_in::reset();
        main = win::stand_in::create_window({.title = "main", .rect = {0, 0, 800, 600}});
        testing::main_native_window() = main;
        env.main_window = [this]() -> std::optional<Hwnd> { return main; };
        env.font_file = "/nonexistent/assets/Onest-Regular.ttf";
    }
    void TearDown() override {
        tooltips.destroy_all();
        testing::main_native_window() = 0;
        win::stand_in::reset();
    }
    Hwnd main = 0;
    TooltipEnvironment env;
    Tooltips tooltips;
};

TEST(TooltipGeometry, AnchorScalesFromTheMonitorCorner) {
    EXPECT_EQ(tooltip_anchor(100, 40, {{0, 0, 1920, 1080}, 144}), (TooltipPoint{150, 60}));
    EXPECT_EQ(tooltip_anchor(100, 40, {{0, 0, 1920, 1080}, 96}), (TooltipPoint{100, 40}));
    // halves away from zero, from a monitor whose corner is not the origin
    EXPECT_EQ(tooltip_anchor(-1919, 1, {{-1920, 0, 0, 1080}, 144}), (TooltipPoint{-1918, 2}));
    EXPECT_EQ(tooltip_size(14, 17.5f, 1.0), (TooltipPoint{37, 28}));
    EXPECT_EQ(tooltip_size(14, 17.5f, 1.5), (TooltipPoint{48, 33}));
}

struct PlacementCase {
    TooltipPosition position;
    TooltipPoint anchor;
    TooltipPoint size;
    TooltipPoint expected;
};
void PrintTo(const PlacementCase& c, std::ostream* os) {
    *os << static_cast<int>(c.position) << " at " << c.anchor.x << "," << c.anchor.y;
}

class TooltipPlacement : public ::testing::TestWithParam<PlacementCase> {};

TEST_P(TooltipPlacement, StaysFiveFromTheEdgesOfTheMainWindow) {
    const win::Rect bounds{0, 0, 800, 600};
    const auto& c = GetParam();
    EXPECT_EQ(tooltip_position(c.anchor, c.size, c.position, bounds), c.expected);
}

std::vector<TooltipPlacement::ParamType> tooltip_placement_cases() {
    return {PlacementCase{TooltipPosition::Top, {400, 300}, {100, 30}, {350, 270}},
            PlacementCase{TooltipPosition::Bottom, {400, 300}, {100, 30}, {350, 300}},
            PlacementCase{TooltipPosition::Left, {400, 300}, {100, 30}, {300, 285}},
            PlacementCase{TooltipPosition::Right, {400, 300}, {100, 30}, {400, 285}},
            PlacementCase{TooltipPosition::Cursor, {400, 300}, {100, 30}, {400, 300}},
            // near the bottom: cursor goes above with a 10-pixel gap, the others are pushed up
            PlacementCase{TooltipPosition::Cursor, {400, 580}, {100, 30}, {400, 540}},
            PlacementCase{TooltipPosition::Bottom, {400, 580}, {100, 30}, {350, 565}},
            // the right edge, and a tooltip wider than the window: the left margin wins
            PlacementCase{TooltipPosition::Right, {780, 300}, {100, 30}, {695, 285}},
            PlacementCase{TooltipPosition::Cursor, {10, 10}, {900, 30}, {5, 10}},
            PlacementCase{TooltipPosition::Top, {10, 2}, {40, 30}, {5, 5}}};
}
INSTANTIATE_TEST_SUITE_P(Cases, TooltipPlacement, ::testing::ValuesIn(tooltip_placement_cases()));

TEST_F(TooltipTest, CreatedTooltipIsAClickThroughPillWithItsText) {
    auto id = tooltips.create_tooltip_inner(100, 40, "Hi", TooltipPosition::Cursor, env);
    ASSERT_TRUE(id);
    EXPECT_EQ(*id, 1);
    auto window = tooltips.tooltip_window(1);
    ASSERT_TRUE(window);
    EXPECT_EQ(static_cast<std::uint32_t>(win::get_window_long(*window, win::kGwlExStyle)), kTooltipExStyle);
    EXPECT_EQ(win::get_window_rect(*window), (win::Rect{100, 40, 137, 68}));
    EXPECT_TRUE(win::is_window_visible(*window));
    EXPECT_NE(win::get_foreground_window(), *window);

    auto picture = tooltips.drawing().presented(*window);
    ASSERT_TRUE(picture);
    ASSERT_EQ(picture->ops.size(), 5u);
    using K = d2d::DrawOp::Kind;
    EXPECT_EQ(picture->ops[0].kind, K::Clear);
    EXPECT_EQ(picture->ops[1].kind, K::FillRoundedRectangle);
    EXPECT_EQ(picture->ops[1].radius_x, 14.0f); // half the height of 28
    EXPECT_EQ(picture->ops[2].rect, (d2d::RectF{1, 1, 36, 27}));
    EXPECT_EQ(picture->ops[2].radius_y, 13.0f);
    EXPECT_EQ(picture->ops[3].kind, K::DrawRoundedRectangle);
    EXPECT_EQ(picture->ops[4].text, u"Hi");
    EXPECT_EQ(picture->ops[4].rect, (d2d::RectF{11, 5, 28, 24}));
    // The font file is missing: the family comes from the system's collection.
    ASSERT_TRUE(picture->ops[4].format);
    EXPECT_FALSE(picture->ops[4].format->custom_collection);
    EXPECT_EQ(picture->ops[4].format->family, "Onest");
}

TEST_F(TooltipTest, FontFromTheResourceFolderAndFormatsCachedPerScale) {
    testing::ScratchFolder resources("resources");
    env.font_file = resources.write("assets/Onest-Regular.ttf", "font");
    ASSERT_TRUE(tooltips.create_tooltip_inner(10, 10, "a", TooltipPosition::Top, env));
    ASSERT_TRUE(tooltips.create_tooltip_inner(20, 20, "b", TooltipPosition::Top, env));
    EXPECT_EQ(tooltips.drawing().text_formats_created(), 1u);
    auto picture = tooltips.drawing().presented(*tooltips.tooltip_window(2));
    EXPECT_TRUE(picture->ops.back().format->custom_collection);
    win::stand_in::set_monitor_dpi(120);
    ASSERT_TRUE(tooltips.create_tooltip_inner(20, 20, "c", TooltipPosition::Top, env));
    EXPECT_EQ(tooltips.drawing().text_formats_created(), 2u);
}

TEST_F(TooltipTest, IdsSkipLiveOnesWrapAndFailuresLeaveNoWindow) {
    ASSERT_EQ(tooltips.create_tooltip_inner(1, 1, "a", TooltipPosition::Cursor, env), 1);
    tooltips.set_next_tooltip_id(1);
    EXPECT_EQ(tooltips.create_tooltip_inner(1, 1, "b", TooltipPosition::Cursor, env), 2);
    tooltips.set_next_tooltip_id(2147483647);
    EXPECT_EQ(tooltips.create_tooltip_inner(1, 1, "c", TooltipPosition::Cursor, env), 2147483647);
    EXPECT_EQ(tooltips.create_tooltip_inner(1, 1, "d", TooltipPosition::Cursor, env), 3);

    const auto windows = win::stand_in::z_order().size();
    tooltips.drawing().fail_end_draw(1);
    auto undrawn = tooltips.create_tooltip_inner(1, 1, "e", TooltipPosition::Cursor, env);
    ASSERT_FALSE(undrawn);
    EXPECT_EQ(types::record_of(undrawn.error()), (types::Error{202, "Failed to draw tooltip elements"}));
    tooltips.drawing().fail_text_formats(1);
    win::stand_in::set_monitor_dpi(192);
    auto unmeasured = tooltips.create_tooltip_inner(1, 1, "f", TooltipPosition::Cursor, env);
    ASSERT_FALSE(unmeasured);
    EXPECT_EQ(unmeasured.error().code(), 200);
    win::stand_in::fail_window_creation(1);
    auto uncreated = tooltips.create_tooltip_inner(1, 1, "g", TooltipPosition::Cursor, env);
    ASSERT_FALSE(uncreated);
    EXPECT_EQ(types::record_of(uncreated.error()), (types::Error{201, "Error create window"}));
    EXPECT_EQ(win::stand_in::z_order().size(), windows);

    env.main_window = [] { return std::optional<Hwnd>(); };
    auto no_main = tooltips.create_tooltip_inner(1, 1, "h", TooltipPosition::Cursor, env);
    ASSERT_FALSE(no_main);
    EXPECT_EQ(no_main.error().code(), 201);
    EXPECT_EQ(win::stand_in::z_order().size(), windows);
}

// The window operations belong to the thread that made the first tooltip; any other panics and
// changes nothing.
TEST_F(TooltipTest, WindowOperationsPanicOffTheirThread) {
    ASSERT_EQ(tooltips.create_tooltip_inner(1, 1, "a", TooltipPosition::Cursor, env), 1);
    const Hwnd window = *tooltips.tooltip_window(1);
    const std::vector<std::pair<std::string, std::function<void()>>> operations{
        {"Tooltips::create_tooltip_inner", [&] { (void)tooltips.create_tooltip_inner(1, 1, "b", TooltipPosition::Cursor, env); }},
        {"Tooltips::delete_tooltip_window", [&] { tooltips.delete_tooltip_window(1); }},
        {"Tooltips::draw_tooltip", [&] { (void)tooltips.draw_tooltip(window, env.font_file); }},
        {"Tooltips::destroy_all", [&] { tooltips.destroy_all(); }},
    };
    for (const auto& [name, operation] : operations)
        EXPECT_EQ(merivane::testing::panic_on_other_thread(operation), merivane::testing::off_thread_message(name));
    EXPECT_EQ(tooltips.tooltip_window(1), window);
    EXPECT_FALSE(tooltips.tooltip_window(2));
    tooltips.delete_tooltip_window(1);
    EXPECT_FALSE(tooltips.tooltip_window(1)) << "the owning thread itself passes";
}

TEST_F(TooltipTest, CommandsCreateAndDeleteInEitherFormTwice) {
    auto app = testing::facilities_app();
    auto app_tooltips = app->handle().state<Tooltips>();
    ASSERT_NE(app_tooltips, nullptr);
    const auto before = win::stand_in::z_order().size();
    auto one = app->call("create_tooltip", Json{{"x", 10}, {"y", 20}, {"text", "Hi"}});
    ASSERT_TRUE(one) << one.error().dump();
    EXPECT_EQ(one->dump(), R"({"id":1})");
    auto two = app->call("create_tooltip", Json{{"x", 10}, {"y", 20}, {"text", "Hi"}, {"position", nullptr}});
    ASSERT_TRUE(two);
    EXPECT_EQ(two->dump(), R"({"id":2})");
    auto three = app->call("create_tooltip", Json{{"x", 10}, {"y", 20}, {"text", "Hi"}, {"position", {{"top", nullptr}}}});
    ASSERT_TRUE(three) << three.error().dump();
    EXPECT_EQ(win::stand_in::z_order().size(), before + 3);

    for (int round = 0; round < 2; ++round) {
        auto by_array = app->call("delete_tooltip", Json{{"tooltip", Json::array({1})}});
        ASSERT_TRUE(by_array) << by_array.error().dump();
        EXPECT_EQ(*by_array, nullptr);
        auto by_object = app->call("delete_tooltip", Json{{"tooltip", {{"id", 2}}}});
        ASSERT_TRUE(by_object);
        EXPECT_EQ(*by_object, nullptr);
    }
    EXPECT_EQ(win::stand_in::z_order().size(), before + 1);
    EXPECT_FALSE(app_tooltips->tooltip_window(1));
    EXPECT_TRUE(app_tooltips->tooltip_window(3));
    EXPECT_FALSE(tooltips.tooltip_window(3)) << "the application's tooltips are its own";

    const std::pair<Json, std::string> refused[] = {
        {Json{{"tooltip", Json::array({3, 4})}}, "delete_tooltip"},
        {Json{{"tooltip", Json::array()}}, "delete_tooltip"},
    };
    for (const auto& [args, command] : refused) {
        auto reply = app->call(command, args);
        ASSERT_FALSE(reply) << args.dump();
        EXPECT_TRUE(reply.error().get<std::string>().starts_with("invalid args `tooltip` for command `delete_tooltip`: "))
            << reply.error().dump();
    }
    auto fraction = app->call("create_tooltip", Json{{"x", 10.5}, {"y", 20}, {"text", "Hi"}});
    ASSERT_FALSE(fraction);
    EXPECT_EQ(fraction.error(), "invalid args `x` for command `create_tooltip`: invalid type: floating point `10.5`, expected i32");
    auto middle = app->call("create_tooltip", Json{{"x", 1}, {"y", 2}, {"text", "Hi"}, {"position", "middle"}});
    ASSERT_FALSE(middle);
    EXPECT_TRUE(middle.error().get<std::string>().starts_with("invalid args `position` for command `create_tooltip`: "));

    testing::main_native_window() = 0;
    auto no_main = app->call("create_tooltip", Json{{"x", 1}, {"y", 2}, {"text", "Hi"}});
    ASSERT_FALSE(no_main);
    EXPECT_EQ(no_main.error(), (Json{{"code", 201}, {"message", "Error create window"}}));
}

// The bodies hand their work to the main thread: a task queued there when its loop ends is dropped
// (206), and once the loop has ended the queue refuses it (205). Neither leaves the call unanswered.
TEST_F(TooltipTest, CommandsAnswerWhenTheMainThreadCannotRunThem) {
    auto app = testing::facilities_app();
    auto app_tooltips = app->handle().state<Tooltips>();
    ASSERT_NE(app_tooltips, nullptr);
    std::promise<void> release;
    app->handle().post([busy = release.get_future()] { busy.wait(); });
    app->handle().stop_event_loop(0);
    std::optional<commands::testing::JsonReply> created;
    std::thread caller([&] { created = app->call("create_tooltip", Json{{"x", 10}, {"y", 20}, {"text", "Hi"}}); });
    const bool queued = merivane::testing::poll_until([&] { return app_tooltips->tasks_handed_over() == 1; });
    release.set_value();
    caller.join();
    ASSERT_TRUE(queued);
    ASSERT_TRUE(created && !*created) << (created ? created->value().dump() : "no call");
    EXPECT_EQ(created->error(),
              (Json{{"code", 206}, {"message", "Main thread dropped the tooltip task: receiving on a closed channel"}}));
    ASSERT_TRUE(app->running().wait_exit());

    for (const auto& [command, args] : {std::pair<const char*, Json>{"delete_tooltip", Json{{"tooltip", {{"id", 1}}}}},
                                        std::pair<const char*, Json>{"create_tooltip", Json{{"x", 1}, {"y", 2}, {"text", "Hi"}}}}) {
        auto refused = app->call(command, args);
        ASSERT_FALSE(refused) << command;
        EXPECT_EQ(refused.error(), (Json{{"code", 205},
                                         {"message", "Failed to dispatch tooltip task to the main thread: the main "
                                                     "thread's event loop has ended"}}))
            << command;
    }
    EXPECT_EQ(app_tooltips->tasks_handed_over(), 1);
    EXPECT_FALSE(app_tooltips->tooltip_window(1));
}

} // namespace
} // namespace merivane::facilities
