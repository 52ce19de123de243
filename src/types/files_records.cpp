#include "types/files_records.hpp"

namespace merivane::wire {
// Each described type of files_records.hpp, instantiated once.
MERIVANE_WIRE_INSTANTIATE(types::CopyJobStatus)
} // namespace merivane::wire
