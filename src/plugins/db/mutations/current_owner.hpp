#pragma once

#include <optional>
#include <string>

#include "plugins/db/worker/sql_executor.hpp"
#include "support/json.hpp"
#include "support/json/descriptor.hpp"
#include "support/result.hpp"

namespace merivane::db {

// The signed-in owner of the workspace (app_state row 1) as the engine's canonical UUID text, or
// none for the anonymous workspace. Failure: "failed to query embedded DB string value" with the
// engine's error.
Result<std::optional<std::string>> query_current_owner(DbSqlExecutor& tx);

// A text parameter, or SQL NULL for none.
Json nullable_text(const std::optional<std::string>& value);

// The wire text of a unit enum value; the database's enum types use the same texts.
template <class E>
    requires std::is_enum_v<E>
const std::string& enum_text(E value) {
    const auto& variants = wire::Describe<E>::variants;
    std::size_t i = 0;
    while (i + 1 < variants.size() && variants[i].value != value) ++i;
    return wire::variant_names<E>().wire[i];
}

} // namespace merivane::db
