#pragma once

#include "framework/context.hpp"

namespace merivane::generated {

inline constexpr std::uint32_t default_icon_size = 32;

// The default window icon: 32 x 32 RGBA, a rounded teal tile with a lighter diagonal band.
framework::Icon default_window_icon();

} // namespace merivane::generated
