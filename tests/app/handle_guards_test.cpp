/*
 * Checks that device contexts and bitmaps held by guards are given back once, in an order the
 * drawing layer accepts, and that the log tells of it. Each test makes its own Gdi, which counts
 * live contexts and objects, and compares the counts inside and after a block whose end runs the
 * guards' destructors. LogLines collects what one Gdi logs, split into warnings and traces.
 */
#include "platform/drawing/handle_guards.hpp"

#include <mutex>

#include <gtest/gtest.h>

namespace merivane::platform::drawing {
namespace {

// The callback captures this, so the object must be declared after its Gdi: it is then destroyed
// first and detaches the callback while the Gdi still exists.
struct LogLines {
    explicit LogLines(Gdi& drawing) : gdi(drawing) {
        gdi.set_log([this](DrawingLogLevel level, const std::string& line) {
            std::lock_guard lock(mutex);
            (level == DrawingLogLevel::Warn ? warnings : traces).push_back(line);
        });
    }
    ~LogLines() { gdi.set_log(nullptr); }
    Gdi& gdi;
    std::mutex mutex;
    std::vector<std::string> warnings, traces;
};

TEST(HandleGuards, ReleaseAndDeleteExactlyOnce) {
    Gdi gdi;
    LogLines log(gdi);
    auto before = gdi.live_dcs();
    {
        // A context from get_dc goes back together with its window, hence the second 42; a created
        // one is deleted and needs no window.
        HDCSmartPointer window_dc(gdi, HDCSmartPointer::Kind::Release, gdi.get_dc(42), 42);
        HDCSmartPointer memory_dc(gdi, HDCSmartPointer::Kind::Delete, gdi.create_compatible_dc());
        // Three guards now stand for two contexts. The moved-from one must do nothing at the end
        // of the block, or the memory context would be deleted twice.
        HDCSmartPointer moved(std::move(memory_dc));
        EXPECT_EQ(gdi.live_dcs(), before + 2);
    }
    EXPECT_EQ(gdi.live_dcs(), before);
    EXPECT_TRUE(log.warnings.empty());
    EXPECT_EQ(log.traces.size(), 4u); // two creations (a move creates nothing), one release, one delete
}

TEST(HandleGuards, FailedReleaseWarnsAndDoesNotRetry) {
    Gdi gdi;
    LogLines log(gdi);
    Hdc dc = gdi.get_dc(7);
    // Failure is switched on just while the guard's destructor runs, so the release at the end of
    // the test can succeed.
    gdi.fail_releases(true);
    { HDCSmartPointer guard(gdi, HDCSmartPointer::Kind::Release, dc, 7); }
    gdi.fail_releases(false);
    ASSERT_EQ(log.warnings.size(), 1u);
    EXPECT_EQ(log.warnings[0], fmt::format("[HDCSmartPointer::drop] Failed to release DC {:#x} from HWND 0x7", dc));
    // Still held: the guard did not try again.
    EXPECT_EQ(gdi.release_dc(7, dc), 1);
}

TEST(HandleGuards, CornerBitmapIsPaintedAndFreedInOrder) {
    Gdi gdi;
    LogLines log(gdi);
    auto dcs = gdi.live_dcs();
    auto objects = gdi.live_objects();
    int painted_corner = -1, painted_radius = -1;
    HGdiObj bitmap = 0;
    {
        auto corner = create_corner_bitmap(gdi, 2, 8, [&](std::uint32_t* pixels, int size, int c, int radius) {
            painted_corner = c;
            painted_radius = radius;
            for (int i = 0; i < size * size; ++i) pixels[i] = 0xFF000000u;
        });
        ASSERT_TRUE(corner.has_value());
        // The bare handle is kept so that it can be looked up after the block, when its guard is
        // gone.
        bitmap = (*corner)->bitmap.get();
        EXPECT_EQ(gdi.selected((*corner)->dc.get()), bitmap);
        // Index 63 is the last pixel of an 8 by 8 square.
        EXPECT_EQ((*corner)->pixels[63], 0xFF000000u);
        EXPECT_EQ(gdi.live_objects(), objects + 1);
    }
    EXPECT_EQ(painted_corner, 2);
    EXPECT_EQ(painted_radius, 8);
    // The bitmap was deselected before deletion (a selected object cannot be deleted) and the
    // context went after it.
    EXPECT_FALSE(gdi.is_live_object(bitmap));
    EXPECT_EQ(gdi.live_objects(), objects);
    EXPECT_EQ(gdi.live_dcs(), dcs);
    EXPECT_TRUE(log.warnings.empty());
    // Radius 0 with no painter yields an empty result.
    EXPECT_FALSE(create_corner_bitmap(gdi, 0, 0, nullptr).has_value());
}

// Two owners' drawing stand-ins share nothing: a context of one is unknown to the other, and each
// log hears only its own guards.
TEST(HandleGuards, TwoOwnersDoNotSeeEachOthersHandlesOrLines) {
    Gdi one, other;
    LogLines one_log(one), other_log(other);
    const auto before = other.live_dcs();
    {
        HDCSmartPointer dc(one, HDCSmartPointer::Kind::Delete, one.create_compatible_dc());
        EXPECT_EQ(one.live_dcs(), 1u);
        EXPECT_EQ(other.live_dcs(), before);
        EXPECT_FALSE(other.delete_dc(dc.get())) << "the other owner never made this context";
    }
    EXPECT_EQ(one.live_dcs(), 0u);
    // One line for the creation and one for the deletion; the refused delete above adds none.
    EXPECT_EQ(one_log.traces.size(), 2u);
    EXPECT_TRUE(other_log.traces.empty());
    EXPECT_TRUE(other_log.warnings.empty());
}

} // namespace
} // namespace merivane::platform::drawing
