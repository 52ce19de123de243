#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "support/json/wire.hpp"
#include "types/events/event.hpp"

// The canvas clipboard area's event payloads and events.
// A descriptor's `line` is where the printed catalogue places its type.
namespace merivane::types::events {

struct CanvasClipboardPoint {
    double x = 0;
    double y = 0;
};
struct CanvasClipboardNote {
    std::string id;
    CanvasClipboardPoint position;
    double scale = 1.0;
    std::string content;
    std::string color;
};
// Tagged by "kind"; notes are the only entity today.
struct CanvasClipboardEntity : std::variant<CanvasClipboardNote> {
    using variant::variant;
};
struct CanvasClipboardSource {
    std::string context_id;
    CanvasClipboardEntity entity;
};
struct CanvasPendingCutChangedData {
    std::uint64_t revision = 0;
    std::optional<std::string> operation_id;
    std::vector<CanvasClipboardSource> sources;
};

MERIVANE_EVENT(CanvasPendingCutChangedEvent, CanvasPendingCutChangedData);

} // namespace merivane::types::events

namespace merivane::wire {
MERIVANE_DESCRIBE_DEFAULTS("plugins::db::types::clipboard", Rename::CamelCase);
MERIVANE_DESCRIBE(types::events::CanvasClipboardSource) {
    static constexpr int line = 646;
    static constexpr auto fields = wire::fields(required("context_id", &T::context_id), required("entity", &T::entity));
};
MERIVANE_DESCRIBE_AS(types::events::CanvasPendingCutChangedData, "CanvasPendingCutChangedEvent") {
    static constexpr int line = 651;
    static constexpr std::string_view module = "plugins::canvas_clipboard::command";
    static constexpr auto fields = wire::fields(
        required("revision", &T::revision),
        optional("operation_id", &T::operation_id),
        required("sources", &T::sources));
};

// The clipboard content format leaves the process: unknown keys are refused when it is read.
MERIVANE_DESCRIBE(types::events::CanvasClipboardPoint) {
    static constexpr int line = 1000;
    static constexpr bool closed = true;
    static constexpr auto fields = wire::fields(required("x", &T::x), required("y", &T::y));
};
MERIVANE_DESCRIBE(types::events::CanvasClipboardNote) {
    static constexpr int line = 1006;
    static constexpr bool closed = true;
    static constexpr auto fields = wire::fields(
        required("id", &T::id),
        required("position", &T::position),
        required("scale", &T::scale),
        required("content", &T::content),
        required("color", &T::color));
};
MERIVANE_DESCRIBE(types::events::CanvasClipboardEntity) {
    static constexpr int line = 1032;
    static constexpr auto encoding = internally_tagged("kind");
    // The note's own record: its array form and failures name CanvasClipboardNote.
    static constexpr auto variants = wire::variants(newtype_variant<0>("Note"));
};

} // namespace merivane::wire

// The area's events: their emitters' payload writers (compiled in the area's codecs file) and the
// area's line in AllEventTypes.
namespace merivane::types::events {
MERIVANE_AREA_EVENTS(CanvasClipboardEventTypes, CanvasPendingCutChangedEvent);
} // namespace merivane::types::events
