#include "types/args/modifier_key.hpp"
#include "support/json/codec_instances.hpp"

namespace merivane::wire {
// Each described type of modifier_key.hpp, instantiated once.
MERIVANE_WIRE_INSTANTIATE(types::args::ModifierKey)
} // namespace merivane::wire
