#pragma once

#include <string_view>

#include "support/json/wire.hpp"
#include "types/args/screen_geometry.hpp"

// The scroll offset a tab's scroll probe reports through the page bridge on "scroll.position".
namespace merivane::types::args {

inline constexpr std::string_view kScrollPositionChannel = "scroll.position";
// Logged, with the tab's id, for a report that does not read as a ScrollPayload; the report is dropped.
inline constexpr std::string_view kMalformedScrollPayload = "scripts::handle_scroll: tab '{}': malformed payload";

struct ScrollPayload {
    double x = 0;
    double y = 0;
};

// The whole payload of one report, in object or array form.
Result<ScrollPayload> read_scroll_payload(const wire::JsonValue& payload);
// The position stored for the tab: each coordinate the nearest integer (halves away from zero),
// clamped into the i32 range.
ScrollPoint stored_scroll_position(const ScrollPayload& payload);

} // namespace merivane::types::args

namespace merivane::wire {

MERIVANE_DESCRIBE(types::args::ScrollPayload) {
    static constexpr std::string_view module = "plugins::browser::scripts";
    static constexpr auto fields = wire::fields(required("x", &T::x), required("y", &T::y));
};

} // namespace merivane::wire
