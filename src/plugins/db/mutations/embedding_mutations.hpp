#pragma once

#include "plugins/db/mutations/mutation_request.hpp"
#include "plugins/db/worker/sql_executor.hpp"
#include "support/result.hpp"

// The internal write operations on the embedding cache (agent_resource_embedding). Only the program
// builds these requests; no page can name them. Each fails with "failed to execute embedded DB
// mutation SQL" carrying the engine's error.
namespace merivane::db {

// Inserts the row, or replaces the vector and hash of the row with the same (context, type, key).
// The vector goes in as a JSON array of numbers cast to the column's fixed-dimension vector type,
// so a vector of another length is refused by the column.
Result<> agent_resource_embedding_upsert(DbSqlExecutor& tx, const AgentResourceEmbeddingUpsert& row);
Result<> agent_resource_embedding_remove(DbSqlExecutor& tx, const AgentResourceEmbeddingRemove& row);
// Deletes the context's 'file' rows, all of them or those whose key is not in `keep`.
Result<> agent_resource_embedding_remove_context_files(DbSqlExecutor& tx,
                                                       const AgentResourceEmbeddingRemoveContextFiles& request);

} // namespace merivane::db
