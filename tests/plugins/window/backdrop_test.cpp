/*
 * Checks how the colours around a window's corners are sampled, reduced to one colour each and
 * painted into the corner overlays. The first tests call the calculations directly; the fixture
 * tests run the whole round, in which showing a window queues a delayed task, that task asks a
 * sampler thread, and the thread's reply is queued for the main thread. The fixture keeps both
 * queues behind one mutex, so a test decides when a step runs and can act in between. The last
 * tests check that a sampler thread starts on a request and is joined by a stop.
 */
#include <deque>
#include <future>
#include <mutex>

#include <gtest/gtest.h>

#include "plugins/window/decoration/backdrop.hpp"
#include "plugins/window/decoration/corner_mask.hpp"
#include "testing/poll.hpp"
#include "testing/threads.hpp"
#include "window_fixture.hpp"

namespace merivane::window::testing {
namespace {

namespace deco = decoration;
using deco::Rgb;

struct GeometryCase {
    float scale;
    deco::SampleGeometry expected;
};

class SampleGeometryTest : public ::testing::TestWithParam<GeometryCase> {};

TEST_P(SampleGeometryTest, GapInsetAndCountFollowTheScale) {
    EXPECT_EQ(deco::sample_geometry(GetParam().scale), GetParam().expected);
}

// The numbers are gap, inset and count. At 3.0 the count is 32, not 33, the same limit that
// median_light_color has. At 0.1 the gap is 2 and the count 3, where plain scaling would give
// about 0 and 1, so both have a lower bound.
std::vector<SampleGeometryTest::ParamType> sample_geometry_test_scales() {
    return {GeometryCase{1.0f, {3, 16, 11}}, GeometryCase{2.0f, {6, 32, 22}},
            GeometryCase{3.0f, {9, 48, 32}}, GeometryCase{0.5f, {2, 8, 5}},
            GeometryCase{0.1f, {2, 1, 3}}};
}
INSTANTIATE_TEST_SUITE_P(Scales, SampleGeometryTest, ::testing::ValuesIn(sample_geometry_test_scales()));

// Packs a colour as 0x00RRGGBB: px(100, 150, 200) is 0x006496C8. The top byte stays zero, so
// checks on painted pixels add 0xFF000000 for full alpha.
std::uint32_t px(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return std::uint32_t{r} << 16 | std::uint32_t{g} << 8 | b; }

TEST(MedianLightColor, TakesPerChannelUpperMediansOfTheLightPixelsOnly) {
    // The reds in order are 200, 210, 250, 251, and the upper of the middle two, 250, is expected.
    // Green and blue give 203 and 204 in the same way.
    const std::vector<std::uint32_t> four{px(200, 200, 200), px(210, 201, 202), px(250, 203, 204), px(251, 205, 206)};
    EXPECT_EQ(deco::median_light_color(four), (Rgb{250, 203, 204}));
    // The upper median of all four reds (0, 0, 10, 180) would be 10, so 180 shows that dark pixels
    // are dropped before the median is taken.
    const std::vector<std::uint32_t> one_light{0, px(10, 10, 10), px(180, 190, 200), 0};
    EXPECT_EQ(deco::median_light_color(one_light), (Rgb{180, 190, 200}));
    const std::vector<std::uint32_t> black(11, 0);
    EXPECT_EQ(deco::median_light_color(black), std::nullopt);
    std::vector<std::uint32_t> late(40, 0);
    late[35] = px(255, 255, 255);
    EXPECT_EQ(deco::median_light_color(late), std::nullopt) << "only the first 32 are looked at";
}

TEST(RasterizeCorner, OpaqueInTheFarCornerTransparentInsideTheCircle) {
    std::vector<std::uint32_t> pixels(64);
    deco::rasterize_corner(pixels.data(), pixels.size(), 0, 8, Rgb{100, 150, 200});
    EXPECT_EQ(pixels[0], 0xFF6496C8u);
    EXPECT_EQ(pixels[63], 0u);
    // The buffer still holds the first corner, where pixel 0 was opaque. Expecting 0 there now
    // means that the transparent pixels must be written too.
    deco::rasterize_corner(pixels.data(), pixels.size(), 3, 8, Rgb{100, 150, 200});
    EXPECT_EQ(pixels[63], 0xFF6496C8u) << "bottom-right: the far corner is at the end";
    EXPECT_EQ(pixels[0], 0u);
    const auto alpha = pixels[7 * 8 + 1] >> 24;
    EXPECT_GT(alpha, 0u);
}

// The main thread is the test's: posts from the sampler thread are queued and run here.
class BackdropTest : public WindowGroupTest {
public:
    // Both posters only queue, so nothing runs until a test takes a task out. They must be in
    // place before a window is shown, because showing posts the first resampling. First tries and
    // retries alike must ask for 120 ms.
    void SetUp() override {
        WindowGroupTest::SetUp();
        deco::reset_corner_masks(g.decoration);
        deco::set_main_poster(g.decoration,
            [this](std::move_only_function<void()> task) {
                std::lock_guard lock(main_mutex);
                main_tasks.push_back(std::move(task));
            },
            [this](std::chrono::milliseconds delay, std::move_only_function<void()> task) {
                std::lock_guard lock(main_mutex);
                EXPECT_EQ(delay, std::chrono::milliseconds(120));
                delayed.push_back(std::move(task));
                return true;
            });
        tab = make_window("tab", {400, 300, 800, 600});
    }
    // The posters capture the fixture, so they are cleared before it goes away.
    void TearDown() override {
        deco::set_main_poster(g.decoration, {}, {});
        deco::reset_corner_masks(g.decoration);
        WindowGroupTest::TearDown();
    }
    // Runs the delayed resampling, waits for the sampler's reply and applies it.
    bool resample_round() {
        // The task is moved out under the lock and run after its release. The delayed poster takes
        // the same non-recursive mutex, so applying a reply that queues a retry would deadlock if
        // the lock were still held. The result is false when nothing is delayed or no reply
        // arrives in time.
        std::move_only_function<void()> run;
        {
            std::lock_guard lock(main_mutex);
            if (delayed.empty()) return false;
            run = std::move(delayed.front());
            delayed.pop_front();
        }
        run();
        if (!merivane::testing::poll_until([&] {
                std::lock_guard lock(main_mutex);
                return !main_tasks.empty();
            }))
            return false;
        std::move_only_function<void()> apply;
        {
            std::lock_guard lock(main_mutex);
            apply = std::move(main_tasks.front());
            main_tasks.pop_front();
        }
        apply();
        return true;
    }
    // Reads the outermost pixel of an overlay, which has the plain corner colour. For a size of 8
    // the indexes are 0, 7, 56 and 63, for top left, top right, bottom left and bottom right.
    std::uint32_t corner_pixel(int corner) {
        auto overlay = deco::overlays_of(g.decoration, tab).value()[static_cast<std::size_t>(corner)];
        auto upload = win::stand_in::layered_upload(overlay).value();
        const auto far = corner == 0 ? 0 : corner == 1 ? upload.size - 1 : corner == 2 ? (upload.size - 1) * upload.size
                                                                                        : upload.size * upload.size - 1;
        return upload.pixels[static_cast<std::size_t>(far)];
    }

    std::mutex main_mutex;
    std::deque<std::move_only_function<void()>> main_tasks, delayed;
    win::Hwnd tab = 0;
};

// The tab spans x from 400 to 800 and the fills meet at 600, so its left corners see one colour
// and its right corners the other. After the round the left colour has also become the new
// default.
TEST_F(BackdropTest, FirstShowPaintsTheDefaultThenTheSampledColoursBehindEachEdge) {
    win::stand_in::fill_screen({0, 0, 600, 1080}, px(120, 220, 140));   // behind the left edge
    win::stand_in::fill_screen({600, 0, 1920, 1080}, px(250, 240, 230)); // behind the right edge
    deco::show_window(g.decoration, tab);
    EXPECT_EQ(corner_pixel(0), 0xFF000000u | px(237, 241, 245));
    ASSERT_TRUE(resample_round());
    EXPECT_EQ(corner_pixel(0), 0xFF000000u | px(120, 220, 140));
    EXPECT_EQ(corner_pixel(2), 0xFF000000u | px(120, 220, 140));
    EXPECT_EQ(corner_pixel(1), 0xFF000000u | px(250, 240, 230));
    EXPECT_EQ(corner_pixel(3), 0xFF000000u | px(250, 240, 230));
    EXPECT_EQ(deco::backdrop_default_color(g.decoration), (Rgb{120, 220, 140}));
    std::lock_guard lock(main_mutex);
    EXPECT_TRUE(delayed.empty()) << "every corner has its colour: no retry";
}

// Nothing is filled right of 600, so the right corners find no colour of their own. That causes a
// retry after each sample until the third; the fourth round finds the queue empty.
TEST_F(BackdropTest, ADarkRightSideTakesTheTopLeftColourAndRetriesAtMostThreeTimes) {
    win::stand_in::fill_screen({0, 0, 600, 1080}, px(200, 210, 220));
    deco::show_window(g.decoration, tab);
    ASSERT_TRUE(resample_round());
    EXPECT_EQ(corner_pixel(1), 0xFF000000u | px(200, 210, 220)) << "the first present colour, not a neighbour";
    ASSERT_TRUE(resample_round());
    ASSERT_TRUE(resample_round());
    EXPECT_FALSE(resample_round()) << "three samples per showing";
}

// The steps of resample_round are spelled out so that the window can move between the reply and
// its application. The whole screen is one light colour, so only the move can be a reason to
// reject the sample.
TEST_F(BackdropTest, ASampleTakenBeforeAMoveIsNotApplied) {
    win::stand_in::fill_screen({0, 0, 1920, 1080}, px(200, 200, 200));
    deco::show_window(g.decoration, tab);
    const auto uploads = win::stand_in::layered_uploads();
    {
        std::move_only_function<void()> run;
        {
            std::lock_guard lock(main_mutex);
            run = std::move(delayed.front());
            delayed.pop_front();
        }
        run();
    }
    ASSERT_TRUE(merivane::testing::poll_until([&] {
        std::lock_guard lock(main_mutex);
        return !main_tasks.empty();
    }));
    win::set_window_pos(tab, 0, 10, 10, 0, 0, win::kSwpNoSize | win::kSwpNoZOrder | win::kSwpNoActivate);
    std::move_only_function<void()> apply;
    {
        std::lock_guard lock(main_mutex);
        apply = std::move(main_tasks.front());
        main_tasks.pop_front();
    }
    apply();
    EXPECT_EQ(win::stand_in::layered_uploads(), uploads) << "nothing redrawn";
    std::lock_guard lock(main_mutex);
    EXPECT_EQ(delayed.size(), 1u) << "a retry instead";
}

// The windows are 400 by 300 and 200 by 200; what they have in common is the overlay size and the
// colour. Eight uploads are four overlays for each window.
TEST_F(BackdropTest, WindowsWithTheSameSizeAndColourShareTheCornerBitmaps) {
    const auto other = make_window("other", {100, 100, 300, 300});
    deco::show_window(g.decoration, tab);
    deco::show_window(g.decoration, other);
    const auto uploads = win::stand_in::layered_uploads();
    EXPECT_EQ(uploads, 8u);
    EXPECT_EQ(win::stand_in::layered_upload(deco::overlays_of(g.decoration, tab).value()[0])->pixels,
              win::stand_in::layered_upload(deco::overlays_of(g.decoration, other).value()[0])->pixels);
}

TEST_F(BackdropTest, FailedScreenReadsGiveNoColours) {
    win::stand_in::fill_screen({0, 0, 1920, 1080}, px(200, 200, 200));
    // The calls before the last one use up both failures. The second rectangle is 30 high, less
    // than twice the inset of 16 that a scale of 1.0 gives.
    win::stand_in::fail_screen_reads(2);
    EXPECT_EQ(deco::sample_corner_colors(g.gdi, {400, 300, 800, 600}, 1.0f), deco::Colors{});
    EXPECT_EQ(deco::sample_corner_colors(g.gdi, {400, 300, 800, 330}, 1.0f), deco::Colors{}) << "a column too short";
    EXPECT_EQ(deco::sample_corner_colors(g.gdi, {400, 300, 800, 600}, 1.0f)[0], (Rgb{200, 200, 200}));
}

} // namespace
} // namespace merivane::window::testing

namespace merivane::window::decoration {
namespace {

// The sampler thread is joined by its stop, which drops what it had not sampled yet; the next
// request starts it again and is answered.
TEST(BackdropSamplerStop, StopJoinsTheSamplerAndTheNextRequestStartsItAgain) {
    platform::drawing::Gdi gdi;
    Decoration d(gdi);
    for (int round = 0; round < 3; ++round) {
        // A joined thread can stay listed for a moment while the kernel reaps it.
        ASSERT_TRUE(::merivane::testing::poll_until([] { return ::merivane::testing::threads_named("corner-mask-sampler") == 0; }))
            << "round " << round;
        // Taken while no sampler runs, so after the stop the whole process must be back at this
        // count, not merely free of threads with that name.
        const auto before = ::merivane::testing::process_thread_count();
        std::promise<void> answered;
        auto done = answered.get_future();
        request_sample(d, Rect{0, 0, 64, 64}, 1.0f, [&answered](Colors) { answered.set_value(); });
        ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "round " << round;
        EXPECT_EQ(::merivane::testing::threads_named("corner-mask-sampler"), 1u);
        stop_backdrop_sampler(d);
        EXPECT_TRUE(::merivane::testing::poll_until([&] {
            return ::merivane::testing::threads_named("corner-mask-sampler") == 0 &&
                   ::merivane::testing::process_thread_count() == before;
        })) << "round " << round;
    }
}

// Each window group's decoration has its own sampler: stopping one leaves the other's running.
TEST(BackdropSamplerStop, OneDecorationsStopLeavesAnothersSamplerAnswering) {
    platform::drawing::Gdi gdi;
    Decoration one(gdi), other(gdi);
    // The callback shares ownership of the promise, so an answer that comes after the ten seconds
    // still has a promise to set.
    const auto sample = [](Decoration& d) {
        auto answered = std::make_shared<std::promise<void>>();
        auto done = answered->get_future();
        request_sample(d, Rect{0, 0, 64, 64}, 1.0f, [answered](Colors) { answered->set_value(); });
        return done.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    };
    // Threads are counted by name over the whole process, so earlier samplers must be gone before
    // the counts of 2 and 1 mean anything.
    ASSERT_TRUE(::merivane::testing::poll_until([] { return ::merivane::testing::threads_named("corner-mask-sampler") == 0; }));
    ASSERT_TRUE(sample(one));
    ASSERT_TRUE(sample(other));
    EXPECT_EQ(::merivane::testing::threads_named("corner-mask-sampler"), 2u);
    stop_backdrop_sampler(one);
    EXPECT_TRUE(::merivane::testing::poll_until([] { return ::merivane::testing::threads_named("corner-mask-sampler") == 1; }));
    EXPECT_TRUE(sample(other)) << "the other sampler still answers";
    EXPECT_EQ(::merivane::testing::threads_named("corner-mask-sampler"), 1u);
}

} // namespace
} // namespace merivane::window::decoration
