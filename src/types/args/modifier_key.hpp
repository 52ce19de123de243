#pragma once

#include <array>
#include <string>
#include <string_view>

#include "support/json/messages.hpp"
#include "support/json/wire.hpp"
#include "support/result.hpp"

namespace merivane::types::args {

// A keyboard modifier whose state the pages ask for; its position is its number.
enum class ModifierKey { Control, Meta, Shift, Alt };

} // namespace merivane::types::args

namespace merivane::wire {
MERIVANE_DESCRIBE(types::args::ModifierKey) {
    static constexpr std::string_view module = "types::modifier_state";
    static constexpr auto rename = Rename::CamelCase;
    static constexpr auto variants = wire::variants(
        unit("Control", E::Control),
        unit("Meta", E::Meta),
        unit("Shift", E::Shift),
        unit("Alt", E::Alt));
};
} // namespace merivane::wire
