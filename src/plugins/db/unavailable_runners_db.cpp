#include "commands/unavailable_runners.hpp"

#include <type_traits>

#include "commands/command_wrapper.hpp"
#include "plugins/db/db_rows.hpp"
#include "types/db/db_command_records.hpp"

// The readers of the argument types of this area's rows are instantiated here.
namespace merivane::commands::detail {

namespace {

using ExecuteMutationRow = std::remove_cvref_t<decltype(rows::db_execute_mutation)>;

template <class Row>
constexpr bool is_execute_mutation_row = std::is_same_v<std::remove_cvref_t<Row>, ExecuteMutationRow>;

// Rows are told apart by type: no other row may share that of db_execute_mutation.
static_assert([] {
    int rows_of_the_type = 0;
    rows::for_each_db_row([&](const auto& row) {
        if constexpr (is_execute_mutation_row<decltype(row)>) ++rows_of_the_type;
    });
    return rows_of_the_type == 1;
}());

} // namespace

void append_unavailable_db_runners(std::vector<CommandRegistry::Runner>& runners) {
    rows::for_each_db_row([&](const auto& row) {
        if constexpr (is_execute_mutation_row<decltype(row)>) runners.push_back(unavailable_execute_mutation_runner());
        else runners.push_back(unavailable_runner(row));
    });
}

} // namespace merivane::commands::detail
