/*
 * Turns a mutation's run-time number into the array of sample values for its argument type,
 * through a constant table of function pointers in variant order; a number past the table gives a
 * default-constructed JsonValue.
 */
#include "types/mutation_samples.hpp"

#include <array>
#include <variant>

namespace merivane::types::args::mutation_samples {

namespace {

template <class Args>
JsonValue array_form_of() {
    return JsonValue(samples<Args>());
}

} // namespace

JsonValue array_form_sample(std::size_t index) {
    using Variant = ExecuteMutationInput::variant;
    static constexpr auto table = []<std::size_t... I>(std::index_sequence<I...>) {
        return std::array<JsonValue (*)(), sizeof...(I)>{&array_form_of<std::variant_alternative_t<I, Variant>>...};
    }(std::make_index_sequence<ExecuteMutationInput::KindCount>{});
    return index < table.size() ? table[index]() : JsonValue();
}

} // namespace merivane::types::args::mutation_samples
