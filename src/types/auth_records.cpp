#include "types/auth_records.hpp"

namespace merivane::wire {
// Each described type of auth_records.hpp, instantiated once.
MERIVANE_WIRE_INSTANTIATE(types::AuthSessionStatus, types::AuthSession)
} // namespace merivane::wire
