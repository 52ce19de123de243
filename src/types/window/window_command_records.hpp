#pragma once

#include <string>

#include "support/json/wire.hpp"

// The window area's command argument and result records.
// A descriptor's `line` is where the printed catalogue places its type.
namespace merivane::types::args {

// Logical pixels from the top-left corner of the parent's client area.
struct AttachedWindowBounds {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};

} // namespace merivane::types::args

namespace merivane::wire {

MERIVANE_DESCRIBE(types::args::AttachedWindowBounds) {
    static constexpr int line = 100;
    static constexpr std::string_view module = "plugins::window::attach_window";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto fields = wire::fields(
        required("x", &T::x),
        required("y", &T::y),
        required("width", &T::width),
        required("height", &T::height));
};

} // namespace merivane::wire
