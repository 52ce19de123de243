/*
 * Checks the canvas geometry read from the embedded document: its numbers, the size and rectangle
 * of each object kind, the contact rule between two rectangles, the read errors and the single
 * read under concurrent use. Pixel values are stored as fractions of the reference viewport, x by
 * its width and y by its height. The contact test uses a geometry of its own, read from a text
 * with round numbers.
 */
#include <gtest/gtest.h>

#include <barrier>
#include <thread>
#include <vector>

#include "types/canvas_geometry.hpp"

namespace merivane::types {
namespace {

TEST(CanvasGeometry, EmbeddedDocumentGivesTheFivePairs) {
    const CanvasGeometry& g = canvas_geometry();
    // Exact quotients: the app width is 482.6666666666667, neither 483 nor 482.67.
    EXPECT_EQ(g.app_size, (CanvasPair{482.6666666666667 / 1440, 288.0 / 900}));
    EXPECT_NE(g.app_size.x, 483.0 / 1440);
    EXPECT_EQ(g.note_size, (CanvasPair{240.0 / 1440, 150.0 / 900}));
    EXPECT_EQ(g.file_size, (CanvasPair{120.0 / 1440, 75.0 / 900}));
    EXPECT_EQ(g.gap, (CanvasPair{10.0 / 1440, 10.0 / 900}));
    EXPECT_EQ(g.contact_tolerance, (CanvasPair{0.000001 / 1440, 0.000001 / 900}));
}

TEST(CanvasGeometry, ObjectSizeByKindWithSplitTakingTheAppSize) {
    const CanvasGeometry& g = canvas_geometry();
    EXPECT_EQ(canvas_object_size(g, CanvasGroupMemberKind::App), g.app_size);
    EXPECT_EQ(canvas_object_size(g, CanvasGroupMemberKind::Split), g.app_size);
    EXPECT_EQ(canvas_object_size(g, CanvasGroupMemberKind::Note), g.note_size);
    EXPECT_EQ(canvas_object_size(g, CanvasGroupMemberKind::File), g.file_size);
    // Position passes through unchanged and only the size is scaled: a scale of 2 doubles width
    // and height and leaves x at 0.25 and y at -0.5.
    CanvasRect r = canvas_object_rect(g, CanvasGroupMemberKind::Split, 0.25, -0.5, 2.0);
    EXPECT_EQ(r.x, 0.25);
    EXPECT_EQ(r.y, -0.5);
    EXPECT_EQ(r.width, g.app_size.x * 2.0);
    EXPECT_EQ(r.height, g.app_size.y * 2.0);
}

// A geometry with round numbers (reference viewport 100x100, gap 10, tolerance 0.01) so that the
// cases below sit exactly on the edges.
CanvasGeometry round_geometry() {
    auto g = read_canvas_geometry(
        R"({"canvas":{"referenceViewport":[100,100],"objects":{"app":[10,10],"note":[10,10],"file":[10,10]},)"
        R"("gap":10,"contactEpsilon":1}})");
    // EXPECT and not ASSERT, because a fatal assertion can only stand in a function returning
    // void. After a failed read the caller goes on with a default geometry.
    EXPECT_TRUE(g.has_value()) << (g ? "" : g.error().render());
    return g.value_or(CanvasGeometry{});
}

TEST(CanvasGeometry, ContactNeedsASharedEdgeNotOnlyACorner) {
    const CanvasGeometry g = round_geometry();
    ASSERT_EQ(g.gap, (CanvasPair{0.1, 0.1}));
    const CanvasRect a{0, 0, 0.2, 0.2};
    // Both rectangles are grown by half the gap, 0.05 here. For the corner case a ends at 0.25 and
    // b begins at 0.25 on both axes, so they share a point but no length of edge, and that is no
    // contact.
    const struct {
        const char* what;
        CanvasRect b;
        bool touching;
    } cases[] = {
        // Grown by half the gap on every side, a's right edge sits at 0.25: b at 0.3 meets it exactly.
        {"edge contact after growing by the gap", {0.3, 0.0, 0.2, 0.2}, true},
        {"edge contact with a partial side", {0.3, 0.15, 0.2, 0.2}, true},
        {"overlapping", {0.1, 0.1, 0.2, 0.2}, true},
        {"within the tolerance of an edge", {0.30005, 0.0, 0.2, 0.2}, true},
        {"corner only", {0.3, 0.3, 0.2, 0.2}, false},
        {"beyond the gap", {0.31, 0.0, 0.2, 0.2}, false},
        {"below, sharing an edge", {0.05, 0.3, 0.1, 0.1}, true},
        {"below, diagonal apart", {0.35, 0.35, 0.1, 0.1}, false},
    };
    for (const auto& c : cases) {
        // Contact has to be symmetric, so each pair is asked in both orders.
        EXPECT_EQ(canvas_objects_touch(g, a, c.b), c.touching) << c.what;
        EXPECT_EQ(canvas_objects_touch(g, c.b, a), c.touching) << c.what << " (reversed)";
    }
}

TEST(CanvasGeometry, ReadFailuresNameTheEmbeddedGeometry) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {R"({"canvas":{"referenceViewport":{"width":1440}}})",
         "invalid embedded canvas geometry: missing field `height` at line 1 column 45"},
        {R"({"canvas":1})", "invalid embedded canvas geometry: invalid type: integer `1`, expected struct CanvasConfig at line 1 column 11"},
        {"{", "invalid embedded canvas geometry: EOF while parsing an object at line 1 column 1"},
    };
    for (const auto& [text, expected] : cases) {
        auto g = read_canvas_geometry(text);
        ASSERT_FALSE(g.has_value()) << text;
        EXPECT_EQ(g.error().render(), expected);
    }
}

TEST(CanvasGeometry, ConcurrentFirstUseReadsTheDocumentOnce) {
    constexpr int kThreads = 8;
    std::barrier start(kThreads);
    std::vector<const CanvasGeometry*> seen(kThreads);
    std::vector<std::thread> threads;
    // Each thread has its own copy of i and writes its own slot of the vector, which already has
    // its full size. No lock is needed, as the slots are read only after the joins.
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            seen[i] = &canvas_geometry();
        });
    for (auto& t : threads) t.join();
    for (const auto* g : seen) EXPECT_EQ(g, seen.front());
    // Later calls do not read again, so the count is 1 also when another test of this process used
    // the geometry first.
    EXPECT_EQ(canvas_geometry_reads(), 1u);
}

} // namespace
} // namespace merivane::types
