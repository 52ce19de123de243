#include "types/canvas_geometry.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "support/json/wire.hpp"
#include "support/panic.hpp"
#include "support/json/codec_instances.hpp"

namespace merivane::types {

const std::string_view kCanvasGeometryDocument = R"json({
  "_comment": {
    "canvas": "Размеры объектов, gap и contactEpsilon заданы для referenceViewport в логических CSS px и масштабируются по соответствующей оси окна; размер app используется и для split.",
    "appSize": {
      "width": "(1440 − 2×4 + 2×8) / 3 = 482⅔ px: 4 — боковой отступ активного окна, 8 — отступ изображения карточки.",
      "height": "(900 − 40 − 44 + 40 + 8) / 3 = 288 px: 40 — высота заголовка, 44 — высота дока, 8 — нижний отступ изображения.",
      "calibration": "Фиксированные размеры для referenceViewport 1440×900; изменение параметров app или dock их не пересчитывает."
    },
    "interface": "Параметры app и dock заданы в базовых логических CSS px; к стилям карточек применяется существующая компенсация масштаба; размер модели объекта они не задают."
  },
  "canvas": {
    "referenceViewport": { "width": 1440, "height": 900 },
    "objects": {
      "app": { "width": 482.6666666666667, "height": 288 },
      "note": { "width": 240, "height": 150 },
      "file": { "width": 120, "height": 75 }
    },
    "gap": 10,
    "contactEpsilon": 0.000001
  },
  "app": { "headerHeight": 40, "windowSideInset": 4, "cardImageInset": 8 },
  "dock": { "itemSize": 36, "paddingY": 4 }
}
)json";

// The document's records; members other than these are skipped.
namespace geometry_document {

struct Size {
    double width = 0;
    double height = 0;
};
struct ObjectSizes {
    Size app;
    Size note;
    Size file;
};
struct CanvasConfig {
    Size reference_viewport;
    ObjectSizes objects;
    double gap = 0;
    double contact_epsilon = 0;
};
struct GeometryConfig {
    CanvasConfig canvas;
};

} // namespace geometry_document
} // namespace merivane::types

namespace merivane::wire {
MERIVANE_DESCRIBE_DEFAULTS("types::canvas_geometry");
MERIVANE_DESCRIBE(types::geometry_document::Size) {
    static constexpr int line = 63;
    static constexpr auto fields = wire::fields(required("width", &T::width), required("height", &T::height));
};
MERIVANE_DESCRIBE(types::geometry_document::ObjectSizes) {
    static constexpr int line = 67;
    static constexpr auto fields =
        wire::fields(required("app", &T::app), required("note", &T::note), required("file", &T::file));
};
MERIVANE_DESCRIBE(types::geometry_document::CanvasConfig) {
    static constexpr int line = 72;
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto fields = wire::fields(required("reference_viewport", &T::reference_viewport),
                                                required("objects", &T::objects), required("gap", &T::gap),
                                                required("contact_epsilon", &T::contact_epsilon));
};
MERIVANE_DESCRIBE(types::geometry_document::GeometryConfig) {
    static constexpr int line = 79;
    static constexpr auto fields = wire::fields(required("canvas", &T::canvas));
};
MERIVANE_WIRE_INSTANTIATE(types::geometry_document::Size, types::geometry_document::ObjectSizes,
                          types::geometry_document::CanvasConfig, types::geometry_document::GeometryConfig)
} // namespace merivane::wire

namespace merivane::types {
namespace {

using geometry_document::Size;

// Process-wide like the constant whose reads it counts (canvas_geometry below): the embedded
// document is the program's, not an application's.
std::atomic<std::size_t> g_reads{0};

CanvasPair per_viewport(const Size& size, const Size& viewport) {
    return {size.width / viewport.width, size.height / viewport.height};
}

} // namespace

Result<CanvasGeometry> read_canvas_geometry(std::string_view document) {
    auto config = wire::read_text<geometry_document::GeometryConfig>(document);
    if (!config) return fail(Error::wrap("invalid embedded canvas geometry", config.error()));
    const geometry_document::CanvasConfig& c = config->canvas;
    const Size& viewport = c.reference_viewport;
    return CanvasGeometry{
        per_viewport(c.objects.app, viewport),
        per_viewport(c.objects.note, viewport),
        per_viewport(c.objects.file, viewport),
        per_viewport({c.gap, c.gap}, viewport),
        per_viewport({c.contact_epsilon, c.contact_epsilon}, viewport),
    };
}

const CanvasGeometry& canvas_geometry() {
    // A function-local static: concurrent first callers wait for the one read.
    static const CanvasGeometry geometry = [] {
        g_reads.fetch_add(1, std::memory_order_relaxed);
        auto read = read_canvas_geometry(kCanvasGeometryDocument);
        if (!read) panic(read.error().render());
        return *read;
    }();
    return geometry;
}

std::size_t canvas_geometry_reads() { return g_reads.load(std::memory_order_relaxed); }

CanvasPair canvas_object_size(const CanvasGeometry& geometry, CanvasGroupMemberKind kind) {
    switch (kind) {
    case CanvasGroupMemberKind::App:
    case CanvasGroupMemberKind::Split: return geometry.app_size;
    case CanvasGroupMemberKind::Note: return geometry.note_size;
    case CanvasGroupMemberKind::File: return geometry.file_size;
    }
    return geometry.app_size;
}

CanvasRect canvas_object_rect(const CanvasGeometry& geometry, CanvasGroupMemberKind kind, double x, double y,
                              double scale) {
    CanvasPair size = canvas_object_size(geometry, kind);
    return {x, y, size.x * scale, size.y * scale};
}

bool canvas_objects_touch(const CanvasGeometry& geometry, const CanvasRect& a, const CanvasRect& b) {
    const double half_x = geometry.gap.x / 2;
    const double half_y = geometry.gap.y / 2;
    // Overlap of the grown rectangles: the nearer far edge minus the farther near edge.
    const double ox = std::min(a.x + a.width + half_x, b.x + b.width + half_x) - std::max(a.x - half_x, b.x - half_x);
    const double oy = std::min(a.y + a.height + half_y, b.y + b.height + half_y) - std::max(a.y - half_y, b.y - half_y);
    const CanvasPair& tol = geometry.contact_tolerance;
    return (ox > tol.x && oy >= -tol.y) || (ox >= -tol.x && oy > tol.y);
}

} // namespace merivane::types
