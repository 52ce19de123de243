#include "types/args/execute_mutation_input.hpp"
#include "support/json/codec_instances.hpp"

namespace merivane::wire {
MERIVANE_WIRE_INSTANTIATE(types::args::ExecuteMutationInput)
} // namespace merivane::wire

static_assert(std::variant_size_v<merivane::types::args::ExecuteMutationInput::variant> ==
              merivane::types::args::ExecuteMutationInput::KindCount);
