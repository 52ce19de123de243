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

inline constexpr std::array<std::string_view, 4> kModifierKeyNames{"control", "meta", "shift", "alt"};

// Exact, case-sensitive match of a modifier's name; otherwise the unknown-variant failure.
inline Result<ModifierKey> match_modifier_key(std::string_view name) {
    for (std::size_t i = 0; i < kModifierKeyNames.size(); ++i)
        if (kModifierKeyNames[i] == name) return static_cast<ModifierKey>(i);
    const std::array<std::string, 4> names{std::string(kModifierKeyNames[0]), std::string(kModifierKeyNames[1]),
                                           std::string(kModifierKeyNames[2]), std::string(kModifierKeyNames[3])};
    return fail(wire::msg::unknown_variant(name, names));
}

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
