#include "types/args/execute_mutation_input.hpp"
#include "support/json/codec_instances.hpp"

namespace merivane::types::args {
ExecuteMutationInput::ExecuteMutationInput() = default;
ExecuteMutationInput::ExecuteMutationInput(const ExecuteMutationInput& other) = default;
ExecuteMutationInput::ExecuteMutationInput(ExecuteMutationInput&& other) noexcept = default;
ExecuteMutationInput& ExecuteMutationInput::operator=(const ExecuteMutationInput& other) = default;
ExecuteMutationInput& ExecuteMutationInput::operator=(ExecuteMutationInput&& other) noexcept = default;
ExecuteMutationInput::~ExecuteMutationInput() = default;
} // namespace merivane::types::args

namespace merivane::wire {
MERIVANE_WIRE_INSTANTIATE(types::args::ExecuteMutationInput)
} // namespace merivane::wire

static_assert(std::variant_size_v<merivane::types::args::ExecuteMutationInput::variant> ==
              merivane::types::args::ExecuteMutationInput::KindCount);
