#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "plugins/db/engine/pg_connection.hpp"
#include "plugins/db/sync/sync_sql.hpp"

// The backend's answer to a sent outbox batch: checked against the stored request, then applied
// in one sync transaction. Worker thread.
namespace merivane::db {

// What the checks hand to the apply transaction.
struct WriteResponseApply {
    std::string user_id;
    std::string client_batch_id;
    std::string batch_status; // "acked" or "acked_with_rejections"
    Json response;
    std::vector<Json> applied;
    std::vector<Json> rejected;
    std::string sent_at;
};

// The numbers of applied and rejected results of an applied response.
struct WriteResponseCounts {
    std::uint64_t accepted = 0;
    std::uint64_t rejected = 0;
};

// JSON equality with the number kinds kept apart (an integer never equals a float).
bool sync_json_equal(const Json& a, const Json& b);
// The compact text (keys ascending) of a member, "null" when it is missing.
std::string json_text_or_null(const Json& object, std::string_view key);

// The checks of a response against its batch (user, then batch, then every result); nothing is
// written. Fails with the first check's text.
Result<WriteResponseApply> check_write_response(SyncSql& sql, const std::string& user_id,
                                                const std::string& client_batch_id, const Json& response);
Result<> sync_outbox_apply_write_response(PgConnection& conn, const WriteResponseApply& apply);

// The statements of the apply that read a batch's mutations: their statuses ($1 user, $2 batch)
// and the acceptance of its applied results ($3, the rows of client_mutation_id and response as a
// JSON array), for reading their plans.
std::vector<std::string_view> sync_write_response_batch_statements();

// The worker's request: the checks, then the apply transaction.
Result<WriteResponseCounts> sync_write_response_apply(PgConnection& conn, SyncSql& sql, const std::string& user_id,
                                                      const std::string& client_batch_id, const Json& response);

} // namespace merivane::db
