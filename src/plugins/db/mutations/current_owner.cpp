/*
 * Reads the owner id from app_state on every call and turns optional text into a bindable
 * parameter, keeping empty text distinct from NULL.
 */
#include "plugins/db/mutations/current_owner.hpp"

#include "plugins/db/mutations/statements.hpp"

namespace merivane::db {

Result<std::optional<std::string>> query_current_owner(DbSqlExecutor& tx) {
    return db_query_string_value(tx, "SELECT last_authenticated_user_id::text AS id FROM app_state WHERE id = 1", {});
}

Json nullable_text(const std::optional<std::string>& value) { return value ? Json(*value) : Json(nullptr); }

} // namespace merivane::db
