#pragma once

#include <optional>
#include <string>
#include <variant>
#include <unordered_set>
#include <vector>

#include "plugins/db/queries/search/sql.hpp"
#include "plugins/db/queries/search/text.hpp"
#include "plugins/db/worker/sql_executor.hpp"
#include "support/json.hpp"
#include "support/result.hpp"

// Candidates of the global search: rows of the candidate statement decoded, with their match
// data, and the orders that rank them.
namespace merivane::db {

using types::DbSearchMessenger;

struct ContextCandidatePayload {
    double last_visit_at = 0; // seconds since the epoch
};
struct AppCandidatePayload {
    std::string name;
    std::string url;
    std::optional<std::string> icon;
};
struct SplitCandidatePayload {
    std::string left_app_id;
    std::string left_name;
    std::string left_url;
    std::string right_app_id;
    std::string right_name;
    std::string right_url;
};
struct NoteCandidatePayload {
    std::string content;
};
struct ChatCandidatePayload {
    std::string added_chat_id;
    std::string title;
    DbSearchMessenger messenger = DbSearchMessenger::External;
};

// Alternatives in the order of DbSearchKind.
using SearchCandidatePayload = std::variant<ContextCandidatePayload, AppCandidatePayload, SplitCandidatePayload,
                                            NoteCandidatePayload, ChatCandidatePayload>;

struct SearchCandidate {
    std::string id; // a messenger chat's reference for a chat
    std::string context_id;
    std::string context_title;
    std::string context_color;
    SearchCandidatePayload payload;
    double score = 0; // finite
    SearchMatchData match;

    DbSearchKind kind() const { return static_cast<DbSearchKind>(payload.index()); }
};

// The fields that matching and snippets work on, in their fixed order; views into `candidate`.
std::vector<SearchField> searchable_fields(const SearchCandidate& candidate);

// Decodes one row and computes its match data; the first malformed value fails with its text.
Result<SearchCandidate> global_search_candidate_row(const Json& row, const std::vector<std::string>& tokens);
// The decoding alone: the match data holds only the matched fields, checked against the tokens.
Result<SearchCandidate> global_search_candidate_fields(const Json& row, const std::vector<std::string>& tokens);
// Adds the highlight and anchor ranges to a decoded candidate's match data.
void global_search_complete_match(SearchCandidate& candidate, const std::vector<std::string>& tokens);

// Runs the candidate statement and decodes its rows; no statement, no rows. Every context
// candidate; every entity candidate, or, when at least the entity limit of those that score 1
// are left once the apps of splits are dropped, only those (the others rank below them). The
// ranges of the match data are left to global_search_complete_match: ranking needs none of them,
// and only the candidates kept need them.
Result<std::vector<SearchCandidate>> global_search_candidates_query(DbSqlExecutor& sql, const GlobalSearchPlan& plan,
                                                                    const std::vector<std::string>& tokens);

// The entity order: score larger first (IEEE 754 total order), then kind rank (context, split,
// app, note, chat), then id and context id ascending byte-wise. A strict weak order; allocates
// nothing.
bool global_search_candidate_less(const SearchCandidate& a, const SearchCandidate& b);
// Stable sort by global_search_candidate_less.
void sort_search_candidates(std::vector<SearchCandidate>& candidates);
// The context order: score larger first, then last visit later first (both IEEE 754 total order),
// then id ascending byte-wise. Stable.
void sort_context_candidates(std::vector<SearchCandidate>& contexts);
// Removes every canvas app candidate that is the left or right app of a split candidate.
// The entries of a candidate row's matched_fields array, in order; the first entry that is no
// known field text ends the reading.
Result<std::vector<DbSearchMatchedField>> read_search_matched_fields(const Json& entries);
// The left and right apps of every split candidate.
std::unordered_set<std::string> collect_split_member_app_ids(const std::vector<SearchCandidate>& entities);
void drop_split_member_apps(std::vector<SearchCandidate>& entities);
// Moves the context candidates, in order, to the end of `contexts`; `candidates` keeps the others
// in order.
void split_context_candidates(std::vector<SearchCandidate>& candidates, std::vector<SearchCandidate>& contexts);

// The key under which doubles compare as the IEEE 754 total order does.
std::int64_t total_order_key(double value);

} // namespace merivane::db
