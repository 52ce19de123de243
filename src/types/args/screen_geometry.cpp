#include "types/args/screen_geometry.hpp"

// The codecs of the geometry area's records, instantiated once.
namespace merivane::wire {
MERIVANE_WIRE_INSTANTIATE(types::args::Rect, types::args::ScrollPoint)
} // namespace merivane::wire
