#include "types/locale.hpp"
#include "support/json/codec_instances.hpp"

namespace merivane::wire {
// Each described type of locale.hpp, instantiated once.
MERIVANE_WIRE_INSTANTIATE(types::AppLocale)
} // namespace merivane::wire
