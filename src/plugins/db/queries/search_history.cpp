/*
 * Builds and runs three fixed SELECT statements over a context's canvas apps and search history,
 * and hands the rows to the by-name readers. The functions share no state: the executor is passed
 * in, each value is bound as a numbered parameter, and the ownership check sits inside the SQL, so
 * callers do no check of their own here. A failed statement comes back as an error wrapped with
 * the name of the query. The readers themselves have no failure path, so a successful statement
 * yields a list, possibly empty.
 */
#include "plugins/db/queries/search_history.hpp"

#include <algorithm>

#include "plugins/db/queries/search/sql.hpp"

namespace merivane::db {
namespace {

// Ids are cast to text because the reader takes columns as strings, and a null icon becomes the
// empty string. IS NOT DISTINCT FROM treats two nulls as equal, which a plain = would not, so a
// context without owner matches when nobody is signed in. The id as second sort key keeps the
// order stable when activation times tie.
constexpr const char* kPreviewsSql =
    "SELECT canvas_app.context_id::text AS context_id, canvas_app.id::text AS app_id, COALESCE(canvas_app.icon, '') AS "
    "icon FROM canvas_app WHERE canvas_app.deleted = false AND canvas_app.context_id = $1::uuid AND EXISTS ( SELECT 1 "
    "FROM context WHERE context.id = canvas_app.context_id AND context.deleted = false AND context.user_id IS NOT "
    "DISTINCT FROM ( SELECT last_authenticated_user_id FROM app_state WHERE id = 1 ) ) ORDER BY "
    "canvas_app.last_activated_at DESC, canvas_app.id LIMIT $2::int8";

// The join brings in the context's own deleted flag and owner, so entries of a deleted context
// stay hidden even when they are not marked deleted themselves.
constexpr const char* kLastHistorySql =
    "SELECT search_query_history.id::text AS id, search_query_history.query AS query, search_query_history.created_at "
    "AS created_at FROM search_query_history INNER JOIN context ON context.id = search_query_history.context_id WHERE "
    "search_query_history.context_id = $1::uuid AND search_query_history.deleted = false AND context.deleted = false "
    "AND context.user_id IS NOT DISTINCT FROM ( SELECT last_authenticated_user_id FROM app_state WHERE id = 1 ) ORDER "
    "BY search_query_history.created_at DESC, search_query_history.id DESC LIMIT $2::int8";

// Tokens hold only letters, digits and apostrophes, so they carry no LIKE wildcard into ILIKE.
constexpr const char* kRelevantHistorySql =
    "WITH query_token AS ( SELECT unnest($3::text[]) AS token ), unique_history AS ( SELECT search_query_history.id, "
    "search_query_history.query, search_query_history.created_at, ROW_NUMBER() OVER ( PARTITION BY "
    "lower(regexp_replace( trim(search_query_history.query), '[[:space:]]+', ' ', 'g' )) ORDER BY "
    "search_query_history.created_at DESC, search_query_history.id DESC ) AS duplicate_rank FROM search_query_history "
    "INNER JOIN context ON context.id = search_query_history.context_id WHERE search_query_history.context_id = "
    "$1::uuid AND context.deleted = false AND ($2::boolean OR context.archived = false) AND context.user_id IS NOT "
    "DISTINCT FROM ( SELECT last_authenticated_user_id FROM app_state WHERE id = 1 ) ), matched_token AS ( SELECT "
    "unique_history.id, unique_history.query, unique_history.created_at, CASE WHEN unique_history.query ILIKE '%' || "
    "query_token.token || '%' THEN 1.0::real ELSE word_similarity(query_token.token, unique_history.query) END AS "
    "score FROM unique_history CROSS JOIN query_token WHERE unique_history.duplicate_rank = 1 AND ( query_token.token "
    "<% unique_history.query OR unique_history.query ILIKE '%' || query_token.token || '%' ) ), ranked_history AS ( "
    "SELECT id, query, created_at, AVG(score)::double precision AS score FROM matched_token GROUP BY id, query, "
    "created_at HAVING COUNT(*) = (SELECT COUNT(*) FROM query_token) ) SELECT query FROM ranked_history ORDER BY "
    "score DESC, created_at DESC, id DESC LIMIT $4::int8";

} // namespace

Result<std::vector<types::CanvasAppPreview>> db_query_canvas_app_previews(
    DbSqlExecutor& sql, const types::args::CanvasAppPreviewsByContextInput& input) {
    // A limit of 0 or -3 becomes 1 and 200 becomes 50, so LIMIT never receives a negative number,
    // which PostgreSQL rejects.
    const std::int64_t limit = input.limit ? std::clamp<std::int64_t>(*input.limit, 1, kPreviewLimitMax) : kPreviewLimitDefault;
    auto rows = sql.db_query(kPreviewsSql, {input.context_id, limit});
    if (!rows) return fail(Error::wrap("failed to query canvas app previews", rows.error()));
    return read_canvas_app_previews(std::move(*rows));
}

Result<std::vector<SearchHistoryEntry>> db_query_last_search_history(DbSqlExecutor& sql, const std::string& context_id) {
    auto rows = sql.db_query(kLastHistorySql, {context_id, kLastSearchHistoryLimit});
    if (!rows) return fail(Error::wrap("failed to query last search history entries", rows.error()));
    return read_search_history_entries(std::move(*rows));
}

Result<std::vector<std::string>> db_query_relevant_search_history(DbSqlExecutor& sql, const std::string& context_id,
                                                                  const std::vector<std::string>& tokens,
                                                                  bool include_archived) {
    // The SQL would also find nothing here, since the cross join with zero tokens has no rows;
    // returning early saves the round trip.
    if (tokens.empty()) return std::vector<std::string>{};
    // The tokens travel as one array literal that $3::text[] unpacks into a row per token. A
    // substring hit scores 1.0, a similar word its word_similarity. With two tokens, an entry that
    // contains one and resembles the other at 0.7 has two matched rows and scores 0.85; an entry
    // matching just one token has one row, fails the HAVING count and drops out.
    auto rows = sql.db_query(kRelevantHistorySql,
                             {context_id, include_archived, pg_text_array_literal(tokens), kRelevantHistoryLimit});
    if (!rows) return fail(Error::wrap("failed to query relevant search history queries", rows.error()));
    return read_relevant_search_history(std::move(*rows));
}

} // namespace merivane::db
