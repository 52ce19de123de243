/*
 * Writes and deletes cached embeddings, which are identified by context, resource type and
 * resource key together. Values travel as bound parameters, and casts in the SQL give them their
 * database types.
 */
#include "plugins/db/mutations/embedding_mutations.hpp"

#include <fmt/format.h>

#include "plugins/db/mutations/statements.hpp"

namespace merivane::db {

Result<> agent_resource_embedding_upsert(DbSqlExecutor& tx, const AgentResourceEmbeddingUpsert& row) {
    // The whole vector becomes one JSON parameter, $4, with its numbers in their original order.
    Json vector = Json::array();
    for (double v : row.embed_vector) vector.push_back(v);
    return db_execute_mutation_sql(
        tx,
        "INSERT INTO agent_resource_embedding (context_id, resource_key, resource_type, embed_vector, content_hash) "
        "VALUES ($1::uuid, $2, $3::agent_resource_type, $4::vector, $5) "
        "ON CONFLICT (context_id, resource_type, resource_key) DO UPDATE SET embed_vector = excluded.embed_vector, "
        "content_hash = excluded.content_hash",
        {row.context_id, row.resource_key, row.resource_type, std::move(vector), row.content_hash});
}

Result<> agent_resource_embedding_remove(DbSqlExecutor& tx, const AgentResourceEmbeddingRemove& row) {
    return db_execute_mutation_sql(tx,
                                   "DELETE FROM agent_resource_embedding WHERE context_id = $1::uuid "
                                   "AND resource_type = $2::agent_resource_type AND resource_key = $3",
                                   {row.context_id, row.resource_type, row.resource_key});
}

Result<> agent_resource_embedding_remove_context_files(DbSqlExecutor& tx,
                                                       const AgentResourceEmbeddingRemoveContextFiles& request) {
    std::string sql = "DELETE FROM agent_resource_embedding WHERE context_id = $1::uuid AND resource_type = 'file'";
    std::vector<Json> params = {request.context_id};
    // With nothing to keep the condition is left out, so all file rows of the context go; an empty
    // NOT IN () would not be valid SQL.
    if (!request.keep.empty()) {
        std::string list;
        for (std::size_t i = 0; i < request.keep.size(); ++i) {
            if (i > 0) list += ", ";
            // Placeholders start at $2 because $1 is the context id. Three kept keys give "$2, $3,
            // $4", and each key must be appended to params in the same step to stay aligned with
            // its number.
            list += fmt::format("${}", i + 2);
            params.emplace_back(request.keep[i]);
        }
        sql += fmt::format(" AND resource_key NOT IN ({})", list);
    }
    return db_execute_mutation_sql(tx, sql, params);
}

} // namespace merivane::db
