#pragma once

#include <map>
#include <string>
#include <vector>

#include "plugins/db/queries/search/candidate.hpp"
#include "types/db/db_command_records.hpp"

// The global search as the worker runs it, and the assembly of its ranked candidates into hits.
namespace merivane::db {

// The whole search on the worker's connection: checks the request, tokenises the query, asks the
// relevant history of a single given context, reads, ranks and cuts the candidates, and builds
// the grouped reply. Reads only; any failure ends it without a partial result.
Result<types::DbGlobalSearchOutput> db_global_search(DbSqlExecutor& sql, const types::args::DbGlobalSearchInput& input);

// One hit's snippet, composed from the candidate's fields by its kind.
SearchSnippet global_search_snippets(const SearchCandidate& candidate, const SearchMatchData& match, std::uint32_t max_len);

types::DbSearchContextHit context_candidate_to_hit(SearchCandidate candidate, std::uint32_t max_len);

// Cached avatar addresses of the kept Telegram chats, by chat reference; asks nothing without one.
Result<std::map<std::string, std::string>> global_search_messenger_avatars(DbSqlExecutor& sql,
                                                                           const std::vector<SearchCandidate>& entities);

// Ranked candidates to the reply: context hits in order; entity hits grouped by context, groups in
// the order of their first entity.
types::DbGlobalSearchOutput assemble_search_result(std::vector<SearchCandidate> contexts,
                                                   std::vector<SearchCandidate> entities,
                                                   const std::map<std::string, std::string>& avatars,
                                                   std::uint32_t max_len, std::vector<std::string> history);

} // namespace merivane::db
