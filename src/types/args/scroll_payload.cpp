#include "types/args/scroll_payload.hpp"
#include "support/json/codec_instances.hpp"

#include <cmath>
#include <limits>

namespace merivane::wire {
MERIVANE_WIRE_INSTANTIATE(types::args::ScrollPayload)
} // namespace merivane::wire

namespace merivane::types::args {

namespace {

std::int32_t nearest_i32(double v) {
    constexpr double low = std::numeric_limits<std::int32_t>::min(), high = std::numeric_limits<std::int32_t>::max();
    if (std::isnan(v)) return 0;
    const double r = std::round(v); // halves away from zero
    if (r <= low) return std::numeric_limits<std::int32_t>::min();
    if (r >= high) return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(r);
}

} // namespace

Result<ScrollPayload> read_scroll_payload(const wire::JsonValue& payload) { return wire::read<ScrollPayload>(payload); }

ScrollPoint stored_scroll_position(const ScrollPayload& payload) {
    return ScrollPoint{nearest_i32(payload.x), nearest_i32(payload.y)};
}

} // namespace merivane::types::args
