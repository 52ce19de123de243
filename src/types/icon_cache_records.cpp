#include "types/icon_cache_records.hpp"

namespace merivane::wire {
// Each described type of icon_cache_records.hpp, instantiated once.
MERIVANE_WIRE_INSTANTIATE(types::IconEntryStatus, types::IconManifestError, types::IconManifestEntry,
                          types::IconManifest)
} // namespace merivane::wire
