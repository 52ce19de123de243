#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "plugins/db/worker/sql_executor.hpp"
#include "support/json.hpp"
#include "support/result.hpp"
#include "types/db/db_command_records.hpp"

// The normalised global search request and the one statement that finds, scores and aggregates
// its candidates.
namespace merivane::db {

using types::DbSearchKind;

inline constexpr std::size_t kSearchMaxContextIds = 100;
inline constexpr std::uint32_t kSearchDefaultContextLimit = 10;
inline constexpr std::uint32_t kSearchMaxContextLimit = 25;
inline constexpr std::uint32_t kSearchDefaultEntityLimit = 30;
inline constexpr std::uint32_t kSearchMaxEntityLimit = 100;
inline constexpr std::uint32_t kSearchDefaultTextLength = 160;
inline constexpr std::uint32_t kSearchMinTextLength = 32;
inline constexpr std::uint32_t kSearchMaxTextLength = 500;

struct GlobalSearchPlan {
    std::vector<DbSearchKind> kinds;                    // without repeats
    std::optional<std::vector<std::string>> context_ids; // without exact repeats, order kept
    std::uint32_t context_limit = kSearchDefaultContextLimit;
    std::uint32_t entity_limit = kSearchDefaultEntityLimit;
    std::uint32_t max_text_length = kSearchDefaultTextLength;
    bool include_archived = false;

    bool has_kind(DbSearchKind kind) const;
};

// Checks and normalises a request: at most 100 context ids (repeats counted), each a UUID;
// limits clamped. Runs before any statement.
Result<GlobalSearchPlan> global_search_plan(const types::args::DbGlobalSearchInput& input);

// The candidate statement, or none when no arm can contribute (no kind, both limits 0, an empty
// context list). Its rows: candidate_kind, id, context_id, context_title, context_color,
// payload, score (mean best-field score over the tokens), matched_fields (one field kind per
// token, in token order); only candidates that match every token, of live rows of the owner. Each token has arms of its own, so every arm starts from its trigram index with the
// token as a known value; parameter 1 is includeArchived, then the context ids, then the tokens
// (then an escaped ILIKE copy of any token holding a LIKE wildcard or backslash).
// `owner` is the current owner (the last authenticated user; none when signed out), read by
// global_search_owner on the same connection just before.
std::optional<SqlStatement> global_search_sql(const GlobalSearchPlan& plan, const std::vector<std::string>& tokens,
                                              const std::optional<std::string>& owner);

// Planner settings under which the search statements run. The planner rates a trigram index scan
// above reading the whole table and computing the word similarity of every row, whose cost it
// underrates by far; with sequential scans off and operators priced nearer their cost, each match
// starts from its index. Operators priced so also make it hand small scans to parallel workers,
// whose start costs more than the scan. The tokens, hidden from the planner, make one generic
// plan as good as a custom one.
struct SearchSetting {
    std::string_view name;
    std::string_view value;
};
inline constexpr SearchSetting kSearchSettings[] = {{"enable_seqscan", "off"},
                                                    {"cpu_operator_cost", "0.5"},
                                                    {"max_parallel_workers_per_gather", "0"},
                                                    {"plan_cache_mode", "force_generic_plan"}};
// The settings as startup options of a connection of its own, with the similarity threshold.
std::string global_search_connection_options();
// The number of note slices, and so of connections (two more) that one search can use at once.
inline constexpr std::size_t kSearchNoteSlices = 3;
inline constexpr std::size_t kSearchParallelConnections = kSearchNoteSlices + 2;

// The rows of global_search_sql as statements that can run at once on separate connections, none
// of them empty. One token: the contexts, apps and chats; the splits; the notes in `note_slices`
// slices of their ids. More tokens, whose index scans cost more than the rows they find: parts
// that each read rows of their own, at most `kSearchParallelConnections`: the contexts, the apps
// (found by the first two tokens at once) and the chats; the splits in two shares of the ways
// their apps match the first token; the notes in two shares of the ways they match the first two.
// Together their rows are those of the one statement, except for the notes of a slice or share
// after the first entity limit of them in the result's order, which the result never keeps.
std::vector<SqlStatement> global_search_sql_parts(const GlobalSearchPlan& plan, const std::vector<std::string>& tokens,
                                                  const std::optional<std::string>& owner, std::size_t note_slices);

// One token: the parts whose rows rank first. The contexts in full; of the entities only those
// that score 1, read under a word similarity threshold of 1 (`kSearchTopSettings`), where the
// trigram indexes leave far fewer rows to check, each table read in one scan. Every entity left
// out scores below 1, and so ranks below all of these; a split holding an app of score 1 scores 1
// itself. The apps and splits share one statement: both start from the apps of the token; the
// notes are read in slices of their ids, one per connection left. Of the chats and of each slice's
// notes only the first entity limit in the result's order.
std::vector<SqlStatement> global_search_sql_top_parts(const GlobalSearchPlan& plan, const std::vector<std::string>& tokens,
                                                      const std::optional<std::string>& owner);
inline constexpr std::string_view kSearchTopSettings = "SET pg_trgm.word_similarity_threshold = 1";

// The current owner's id as text, or none when nobody signed in.
Result<std::optional<std::string>> global_search_owner(DbSqlExecutor& sql);

// Search expressions of a canvas app under a table alias, written exactly as its trigram indexes.
std::string canvas_app_search_name_sql(std::string_view alias);
std::string canvas_app_search_url_sql(std::string_view alias);

// A PostgreSQL array literal of texts, each element quoted and escaped: for a `$n::text[]` parameter.
std::string pg_text_array_literal(const std::vector<std::string>& items);

} // namespace merivane::db
