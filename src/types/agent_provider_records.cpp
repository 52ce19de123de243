#include "types/agent_provider_records.hpp"

namespace merivane::wire {
MERIVANE_WIRE_INSTANTIATE(types::AgentProviderModel)
} // namespace merivane::wire
