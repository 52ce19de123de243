#pragma once

#include <cstddef>
#include <string_view>

#include "support/result.hpp"
#include "types/shared_enums.hpp"

// The default sizes of canvas objects, the gap between neighbours and the contact tolerance, as
// fractions of the reference viewport (the unit of stored canvas positions). They come from a
// JSON document compiled into the program, read once on first use.
namespace merivane::types {

// An x part (a fraction of the reference width) and a y part (of the reference height).
struct CanvasPair {
    double x = 0;
    double y = 0;
    bool operator==(const CanvasPair&) const = default;
};

struct CanvasGeometry {
    CanvasPair app_size;
    CanvasPair note_size;
    CanvasPair file_size;
    CanvasPair gap;
    CanvasPair contact_tolerance;
};

// A canvas object's rectangle: its stored position and its size.
struct CanvasRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};

// The embedded document, as compiled in.
extern const std::string_view kCanvasGeometryDocument;

// Reads a geometry document and derives the pairs; a failure reads "invalid embedded canvas
// geometry: " followed by the reader's failure.
Result<CanvasGeometry> read_canvas_geometry(std::string_view document);

// The geometry of the embedded document, read on the first call (concurrent first callers wait
// for that one read); a document that does not read stops the program. Any thread; read only.
const CanvasGeometry& canvas_geometry();

// How many times the embedded document was read in this process (0 or 1).
std::size_t canvas_geometry_reads();

// The size of a canvas object of `kind` at scale 1: "app" and "split" take the app size.
CanvasPair canvas_object_size(const CanvasGeometry& geometry, CanvasGroupMemberKind kind);

// The rectangle of a canvas object: its kind's size times its scale, at its stored position.
CanvasRect canvas_object_rect(const CanvasGeometry& geometry, CanvasGroupMemberKind kind, double x, double y,
                              double scale);

// Two objects touch when, both grown by the gap (half on every side), their overlaps ox and oy
// satisfy ox > tolerance.x and oy >= -tolerance.y, or ox >= -tolerance.x and oy > tolerance.y:
// sharing an edge segment is contact, meeting at a corner only is not.
bool canvas_objects_touch(const CanvasGeometry& geometry, const CanvasRect& a, const CanvasRect& b);

} // namespace merivane::types
