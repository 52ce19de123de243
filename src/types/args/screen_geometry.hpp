#pragma once

#include <cstdint>
#include <string>

#include "support/json/wire.hpp"

// The geometry area's geometry records, shared by the window and browser areas.
// A descriptor's `line` is where the printed catalogue places its type.
namespace merivane::types::args {

struct Rect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
};

// A tab's stored scroll position.
struct ScrollPoint {
    std::int32_t x = 0;
    std::int32_t y = 0;
};

} // namespace merivane::types::args

namespace merivane::wire {
MERIVANE_DESCRIBE_DEFAULTS("types::rect");
MERIVANE_DESCRIBE(types::args::Rect) {
    static constexpr int line = 75;
    static constexpr auto fields = wire::fields(
        required("x", &T::x),
        required("y", &T::y),
        required("width", &T::width),
        required("height", &T::height));
};

MERIVANE_DESCRIBE(types::args::ScrollPoint) {
    static constexpr int line = 84;
    static constexpr std::string_view module = "plugins::browser::scroll";
    static constexpr auto fields = wire::fields(required("x", &T::x), required("y", &T::y));
};

} // namespace merivane::wire
