#include "commands/unavailable_runners.hpp"

#include "commands/command_wrapper.hpp"
#include "commands/rows/all_rows.hpp"
#include "types/agent_records.hpp"
#include "types/args/command_enums.hpp"
#include "types/args/command_records.hpp"
#include "types/args/execute_mutation_input.hpp"
#include "types/args/input_records.hpp"
#include "types/args/modifier_key.hpp"
#include "types/args/script_inputs.hpp"
#include "types/browser_records.hpp"
#include "types/system_records.hpp"

// The readers of every argument type in the table are instantiated here, once.
namespace merivane::commands {

namespace {

// The bindings' name of an argument type is its descriptor's name.
template <class T>
constexpr bool named_as_described() {
    if constexpr (requires { wire::Describe<T>::name; }) return type_name<T> == wire::Describe<T>::name;
    else return true;
}
template <class P>
constexpr bool param_named_as_described() {
    if constexpr (requires { typename P::arg_type; }) {
        using T = typename P::arg_type;
        if constexpr (requires { typename T::value_type; } && !std::is_same_v<T, std::string>)
            return named_as_described<typename T::value_type>();
        else
            return named_as_described<T>();
    }
    return true;
}

} // namespace

std::vector<CommandRegistry::Runner> unavailable_runners() {
    std::vector<CommandRegistry::Runner> runners;
    runners.reserve(command_table().size());
    rows::for_each_row([&](const auto& row) {
        using Params = typename std::remove_cvref_t<decltype(row)>::params_type;
        static_assert([]<std::size_t... I>(std::index_sequence<I...>) {
            return (param_named_as_described<std::tuple_element_t<I, Params>>() && ...);
        }(std::make_index_sequence<std::tuple_size_v<Params>>{}));
        runners.push_back(detail::unavailable_runner(row));
    });
    return runners;
}

} // namespace merivane::commands
