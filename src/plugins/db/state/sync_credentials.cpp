/*
 * Passes a tick's credential request to sign-in and returns the answer unchanged: access, a
 * tick-ending output or an error.
 */
#include "plugins/db/state/sync_credentials.hpp"

#include "types/db/db_command_records.hpp"

namespace merivane::db {

Result<std::variant<SyncTickAccess, DbSyncTickOutput>> sync_tick_credentials(const SyncTickAuth& auth,
                                                                             const std::string& user_id) {
    return auth.credentials(user_id);
}

} // namespace merivane::db
