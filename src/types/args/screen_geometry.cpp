#include "types/args/screen_geometry.hpp"
#include "support/json/codec_instances.hpp"

// The codecs of the shared geometry records, instantiated once.
namespace merivane::wire {
MERIVANE_WIRE_INSTANTIATE(types::args::Rect, types::args::ScrollPoint)
} // namespace merivane::wire
