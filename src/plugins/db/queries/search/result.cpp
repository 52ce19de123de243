/*
 * Runs a global search from request to reply: a checked plan and the query's tokens yield
 * candidates, which are split into contexts and entities, ranked, cut to the plan's limits and
 * only then given their full match data. Snippets are built from that match data, so completion
 * has to come before assembly. Candidates are passed by value and moved along, with their strings
 * ending up in the hits. The database is asked for history, candidates and avatars in that order,
 * and the early returns skip the queries whose answers could not matter.
 */
#include "plugins/db/queries/search/result.hpp"

#include <algorithm>

#include "plugins/db/queries/search_history.hpp"
#include "plugins/db/records/lenient_readers.hpp"

namespace merivane::db {
namespace {

using F = DbSearchMatchedField;

// The pointer refers into the map, so it must not outlive the match data; null means the field has
// no entry, which differs from an entry with an empty list.
const std::vector<DbSearchRange>* ranges_of(const SearchRangesByField& map, F kind) {
    auto it = map.find(kind);
    return it == map.end() ? nullptr : &it->second;
}

void whole_field(SnippetBuilder& b, const SearchMatchData& m, F kind, std::string_view text) {
    b.append_segment(kind, text, ranges_of(m.highlights, kind), ranges_of(m.anchors, kind), "", true);
}

// Works for every hit type that has these five members. The snippet's text, matched fields and
// ranges are moved out, so the caller must not read it afterwards.
template <class Hit>
void put_snippet(Hit& hit, SearchSnippet snippet) {
    hit.search_text = std::move(snippet.search_text);
    hit.matched_fields = std::move(snippet.matched_fields);
    hit.ranges = std::move(snippet.ranges);
    hit.truncated_start = snippet.truncated_start;
    hit.truncated_end = snippet.truncated_end;
}

} // namespace

SearchSnippet global_search_snippets(const SearchCandidate& c, const SearchMatchData& m, std::uint32_t max_len) {
    SnippetBuilder b;
    std::visit(
        [&](const auto& p) {
            using P = std::decay_t<decltype(p)>;
            if constexpr (std::is_same_v<P, ContextCandidatePayload>) {
                // A context's title lives on the candidate itself, since every candidate carries
                // its context's columns; the payload is not read here.
                whole_field(b, m, F::Title, c.context_title);
            } else if constexpr (std::is_same_v<P, ChatCandidatePayload>) {
                whole_field(b, m, F::Title, p.title);
            } else if constexpr (std::is_same_v<P, NoteCandidatePayload>) {
                whole_field(b, m, F::Content, p.content);
            } else if constexpr (std::is_same_v<P, AppCandidatePayload>) {
                // An app shows only the fields that matched. The separator belongs to the address
                // and is passed only when a name precedes it: a match in the address alone starts
                // the text with the address.
                const bool name = search_field_matched(m, F::Name);
                const bool url = search_field_matched(m, F::Url);
                if (name)
                    b.append_segment(F::Name, p.name, ranges_of(m.highlights, F::Name), ranges_of(m.anchors, F::Name), "", true);
                if (url)
                    b.append_segment(F::Url, p.url, ranges_of(m.highlights, F::Url), ranges_of(m.anchors, F::Url),
                                     name ? kSnippetPartSeparator : "", true);
            } else {
                // Splits are what remains after the other payloads, so a new payload type without
                // these four fields would fail to compile here until it gets its own branch.
                b.append_part(F::LeftName, p.left_name, F::LeftUrl, p.left_url, m, "");
                b.append_part(F::RightName, p.right_name, F::RightUrl, p.right_url, m, kSnippetSideSeparator);
            }
        },
        c.payload);
    // The length limit is applied once, to the composed text, not to each field. Finishing
    // consumes the builder.
    return std::move(b).finish(max_len);
}

types::DbSearchContextHit context_candidate_to_hit(SearchCandidate candidate, std::uint32_t max_len) {
    types::DbSearchContextHit hit;
    hit.kind = DbSearchKind::Context;
    // Must come before the moves below, because the snippet reads the candidate's title.
    put_snippet(hit, global_search_snippets(candidate, candidate.match, max_len));
    hit.id = std::move(candidate.context_id);
    hit.title = std::move(candidate.context_title);
    hit.color = std::move(candidate.context_color);
    return hit;
}

Result<std::map<std::string, std::string>> global_search_messenger_avatars(DbSqlExecutor& sql,
                                                                           const std::vector<SearchCandidate>& entities) {
    std::vector<Json> refs;
    std::string placeholders;
    for (const auto& c : entities) {
        const auto* chat = std::get_if<ChatCandidatePayload>(&c.payload);
        if (!chat || chat->messenger != DbSearchMessenger::Telegram) continue;
        // One chat can stand in several entities; each reference is bound once. Chats A, B, A give
        // two parameters and the list "$1, $2".
        if (std::find(refs.begin(), refs.end(), Json(c.id)) != refs.end()) continue;
        refs.push_back(c.id);
        if (!placeholders.empty()) placeholders += ", ";
        placeholders += "$" + std::to_string(refs.size());
    }
    std::map<std::string, std::string> avatars;
    // Without this return the statement would contain "IN ()", which PostgreSQL rejects as a
    // syntax error.
    if (refs.empty()) return avatars;
    auto rows = sql.db_query(
        "SELECT ref, url FROM image_cache WHERE kind = 'messenger-avatar' AND ref IN (" + placeholders + ")", refs);
    if (!rows) return fail(Error::wrap("failed to query selected messenger avatars", rows.error()));
    return read_messenger_avatars(std::move(*rows));
}

types::DbGlobalSearchOutput assemble_search_result(std::vector<SearchCandidate> contexts,
                                                   std::vector<SearchCandidate> entities,
                                                   const std::map<std::string, std::string>& avatars,
                                                   std::uint32_t max_len, std::vector<std::string> history) {
    types::DbGlobalSearchOutput out;
    out.contexts.reserve(contexts.size());
    for (auto& c : contexts) out.contexts.push_back(context_candidate_to_hit(std::move(c), max_len));
    for (auto& c : entities) {
        SearchSnippet snippet = global_search_snippets(c, c.match, max_len);
        types::DbSearchEntityHit hit = std::visit(
            [&](auto& p) -> types::DbSearchEntityHit {
                using P = std::decay_t<decltype(p)>;
                if constexpr (std::is_same_v<P, AppCandidatePayload>) {
                    types::DbSearchAppHit h;
                    h.id = c.id;
                    h.icon = std::move(p.icon);
                    put_snippet(h, std::move(snippet));
                    return types::DbSearchEntityHit(std::in_place_index<types::DbSearchEntityHit::CanvasApp>, std::move(h));
                } else if constexpr (std::is_same_v<P, ChatCandidatePayload>) {
                    types::DbSearchChatHit h;
                    h.id = c.id;
                    h.added_chat_id = std::move(p.added_chat_id);
                    h.messenger = p.messenger;
                    // A chat with no cached avatar keeps the field's default value; that is not an
                    // error.
                    if (p.messenger == DbSearchMessenger::Telegram)
                        if (auto it = avatars.find(c.id); it != avatars.end()) h.avatar_url = it->second;
                    put_snippet(h, std::move(snippet));
                    return types::DbSearchEntityHit(std::in_place_index<types::DbSearchEntityHit::MessengerChat>,
                                                    std::move(h));
                } else {
                    // Splits and notes share this hit type, so only the index given at
                    // construction tells them apart in the reply.
                    types::DbSearchTextHit h;
                    h.id = c.id;
                    put_snippet(h, std::move(snippet));
                    if constexpr (std::is_same_v<P, SplitCandidatePayload>)
                        return types::DbSearchEntityHit(std::in_place_index<types::DbSearchEntityHit::CanvasSplit>,
                                                        std::move(h));
                    else
                        return types::DbSearchEntityHit(std::in_place_index<types::DbSearchEntityHit::CanvasNote>,
                                                        std::move(h));
                }
            },
            c.payload);
        // Entities arrive ranked, and grouping keeps that order. Contexts B, A, B give group B
        // with the first and third entity, then group A with the second.
        auto group = std::find_if(out.entity_groups.begin(), out.entity_groups.end(),
                                  [&](const types::DbSearchEntityGroup& g) { return g.context.id == c.context_id; });
        if (group == out.entity_groups.end()) {
            out.entity_groups.push_back({{c.context_id, c.context_title, c.context_color}, {}});
            // Appending may reallocate the groups and invalidate the iterator, so it is taken
            // anew.
            group = out.entity_groups.end() - 1;
        }
        group->entities.push_back(std::move(hit));
    }
    out.search_history = std::move(history);
    return out;
}

Result<types::DbGlobalSearchOutput> db_global_search(DbSqlExecutor& sql, const types::args::DbGlobalSearchInput& input) {
    // Planning comes first, so a malformed context ID is reported even when the query has no
    // tokens.
    const GlobalSearchPlan plan = TRY(global_search_plan(input));
    const std::vector<std::string> tokens = tokenize_search_query(input.query);
    if (tokens.empty()) return types::DbGlobalSearchOutput{};
    // A list that is present but empty selects no context; an absent list leaves contexts
    // unrestricted.
    if (plan.context_ids && plan.context_ids->empty()) return types::DbGlobalSearchOutput{};

    std::vector<std::string> history;
    // The plan has already removed repeated IDs, so the same ID given twice still counts as one
    // context and gets its history.
    if (plan.context_ids && plan.context_ids->size() == 1)
        history = TRY(db_query_relevant_search_history(sql, plan.context_ids->front(), tokens, plan.include_archived));
    // With no kinds or with both limits at zero no hit can be returned, but the history already
    // read still is.
    if (plan.kinds.empty() || (plan.context_limit == 0 && plan.entity_limit == 0)) {
        types::DbGlobalSearchOutput out;
        out.search_history = std::move(history);
        return out;
    }

    auto candidates = TRY(global_search_candidates_query(sql, plan, tokens));
    std::vector<SearchCandidate> contexts;
    split_context_candidates(candidates, contexts);
    std::vector<SearchCandidate> entities = std::move(candidates);
    // Runs before the cut, so that entries removed here do not use up places under the entity
    // limit.
    drop_split_member_apps(entities);
    sort_context_candidates(contexts);
    sort_search_candidates(entities);
    // Relies on the sorting above: resizing drops the tail, the lowest ranked. Each limit counts
    // separately, so 12 contexts under a limit of 5 become 5 whatever the number of entities.
    if (contexts.size() > plan.context_limit) contexts.resize(plan.context_limit);
    if (entities.size() > plan.entity_limit) entities.resize(plan.entity_limit);
    // Done after the cut, so the work is spent only on candidates that will be returned.
    for (auto& c : contexts) global_search_complete_match(c, tokens);
    for (auto& c : entities) global_search_complete_match(c, tokens);

    // Also after the cut, so only chats that appear in the reply are looked up.
    const auto avatars = TRY(global_search_messenger_avatars(sql, entities));
    return assemble_search_result(std::move(contexts), std::move(entities), avatars, plan.max_text_length,
                                  std::move(history));
}

} // namespace merivane::db
