#include "types/args/execute_mutation_input.hpp"

#include <array>
#include <cstddef>
#include <utility>

#include "support/json/codec_instances.hpp"
#include "support/panic.hpp"

namespace merivane::types::args {

namespace {

using MutationVariant = ExecuteMutationInput::variant;
// One function per mutation that copies or moves `from`'s arguments into `to`: the variant's own
// copy and move construct an alternative through one nested union per alternative before it, and
// took seconds to compile for 77 of them.
template <std::size_t... I>
constexpr auto copies(std::index_sequence<I...>) {
    using Copy = void (*)(ExecuteMutationInput& to, const MutationVariant& from);
    return std::array<Copy, sizeof...(I)>{
        [](ExecuteMutationInput& to, const MutationVariant& from) { to.emplace<I>(*std::get_if<I>(&from)); }...};
}
template <std::size_t... I>
constexpr auto moves(std::index_sequence<I...>) {
    using Move = void (*)(ExecuteMutationInput& to, MutationVariant& from);
    return std::array<Move, sizeof...(I)>{
        [](ExecuteMutationInput& to, MutationVariant& from) { to.emplace<I>(std::move(*std::get_if<I>(&from))); }...};
}
constexpr auto kCopies = copies(std::make_index_sequence<ExecuteMutationInput::KindCount>{});
constexpr auto kMoves = moves(std::make_index_sequence<ExecuteMutationInput::KindCount>{});

std::size_t held_index(const ExecuteMutationInput& input) {
    // Only a failed emplace leaves a variant without a value; no mutation input is left so.
    if (input.valueless_by_exception()) panic("a mutation input without a value was copied or moved");
    return input.index();
}

} // namespace

ExecuteMutationInput::ExecuteMutationInput() = default;
ExecuteMutationInput::ExecuteMutationInput(const ExecuteMutationInput& other) : variant() {
    kCopies[held_index(other)](*this, other);
}
ExecuteMutationInput::ExecuteMutationInput(ExecuteMutationInput&& other) noexcept : variant() {
    kMoves[held_index(other)](*this, other);
}
ExecuteMutationInput& ExecuteMutationInput::operator=(const ExecuteMutationInput& other) {
    if (this != &other) *this = ExecuteMutationInput(other);
    return *this;
}
ExecuteMutationInput& ExecuteMutationInput::operator=(ExecuteMutationInput&& other) noexcept {
    if (this != &other) kMoves[held_index(other)](*this, other);
    return *this;
}
ExecuteMutationInput::~ExecuteMutationInput() = default;

} // namespace merivane::types::args

namespace merivane::wire {
MERIVANE_WIRE_INSTANTIATE(types::args::ExecuteMutationInput)
} // namespace merivane::wire

static_assert(std::variant_size_v<merivane::types::args::ExecuteMutationInput::variant> ==
              merivane::types::args::ExecuteMutationInput::KindCount);
