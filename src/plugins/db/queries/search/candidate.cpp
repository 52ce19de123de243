/*
 * Turns the rows of the global search into typed candidates and provides the orders and filters
 * that rank them. global_search_candidates_query picks a route, several statements side by side or
 * one on the worker's connection, and each route decodes its rows through append_candidates.
 * Decoding is strict: one malformed row fails the whole search. Candidates leave the query
 * unsorted and without highlight ranges; the sorting and dropping functions then work on the
 * vector in place, and global_search_complete_match can fill in the ranges for those that remain.
 */
#include "plugins/db/queries/search/candidate.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <iterator>
#include <numeric>
#include <unordered_set>

#include <fmt/format.h>

namespace merivane::db {
namespace {

constexpr std::string_view kKindNames[] = {"context", "canvasApp", "canvasSplit", "canvasNote", "messengerChat"};
// The position of a name is the numeric value of its DbSearchMatchedField, because
// read_search_matched_fields casts the index. Reordering one without the other would silently
// mislabel matches.
constexpr std::string_view kFieldNames[] = {"title", "name", "url", "content", "leftName", "leftUrl", "rightName", "rightUrl"};

// Rank of a kind among entities of equal score; a split goes before an app.
int kind_rank(DbSearchKind kind) {
    switch (kind) {
    case DbSearchKind::Context: return 0;
    case DbSearchKind::CanvasSplit: return 1;
    case DbSearchKind::CanvasApp: return 2;
    case DbSearchKind::CanvasNote: return 3;
    case DbSearchKind::MessengerChat: return 4;
    }
    // Reached just for a value outside the enumerators, which then sorts last.
    return 5;
}

// -1, 0 or 1 by unsigned bytes; a prefix goes first.
int compare_bytes(std::string_view a, std::string_view b) {
    const int c = a.compare(b); // char_traits<char>::compare orders as unsigned char
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// A missing key, a null and a non-string value all fail alike; numbers are not converted to text.
Result<std::string> text_column(const Json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return fail(fmt::format("global search row has invalid {}", key));
    return it->get<std::string>();
}

// The kind selects which keys the payload must have, and the variant alternative returned here is
// what SearchCandidate::kind() later reports. Extra keys are ignored.
Result<SearchCandidatePayload> read_payload(std::string_view kind, const Json& payload) {
    if (kind == "context") {
        auto it = payload.find("lastVisitAt");
        if (it == payload.end() || !it->is_number() || !std::isfinite(it->get<double>()))
            return fail("global search context last visit is invalid");
        return ContextCandidatePayload{it->get<double>()};
    }
    if (kind == "canvasApp") {
        AppCandidatePayload app;
        app.name = TRY(text_column(payload, "name"));
        app.url = TRY(text_column(payload, "url"));
        // The icon is the one lenient field: when it is absent, null or not a string, the app is
        // accepted without one.
        if (auto it = payload.find("icon"); it != payload.end() && it->is_string()) app.icon = it->get<std::string>();
        return app;
    }
    if (kind == "canvasSplit") {
        SplitCandidatePayload split;
        split.left_app_id = TRY(text_column(payload, "leftAppId"));
        split.right_app_id = TRY(text_column(payload, "rightAppId"));
        split.left_name = TRY(text_column(payload, "leftName"));
        split.left_url = TRY(text_column(payload, "leftUrl"));
        split.right_name = TRY(text_column(payload, "rightName"));
        split.right_url = TRY(text_column(payload, "rightUrl"));
        return split;
    }
    if (kind == "canvasNote") return NoteCandidatePayload{TRY(text_column(payload, "content"))};
    if (kind == "messengerChat") {
        ChatCandidatePayload chat;
        chat.added_chat_id = TRY(text_column(payload, "addedChatId"));
        chat.title = TRY(text_column(payload, "title"));
        const std::string messenger = TRY(text_column(payload, "messenger"));
        if (messenger == "External") {
            chat.messenger = DbSearchMessenger::External;
        } else if (messenger == "Telegram") {
            chat.messenger = DbSearchMessenger::Telegram;
        } else {
            return fail("global search has unknown messenger: " + messenger);
        }
        return chat;
    }
    return fail("global search has unknown candidate kind: " + std::string(kind));
}

} // namespace

// Entries keep their order and duplicates, since each entry belongs to the token at the same
// position. "content" is at index 3 and becomes the enumerator with value 3.
Result<std::vector<DbSearchMatchedField>> read_search_matched_fields(const Json& entries) {
    std::vector<DbSearchMatchedField> matched;
    for (const auto& field : entries) {
        if (!field.is_string()) return fail("global search matched field is not a string");
        const auto& name = field.get_ref<const std::string&>();
        auto known = std::find(std::begin(kFieldNames), std::end(kFieldNames), name);
        if (known == std::end(kFieldNames)) return fail("global search has unknown matched field: " + name);
        matched.push_back(static_cast<DbSearchMatchedField>(known - std::begin(kFieldNames)));
    }
    return matched;
}

std::int64_t total_order_key(double value) {
    // The bits of a non-negative double already order correctly as an integer. For a negative one,
    // x >> 63 is all ones and the shift by 1 clears the top bit of that mask, so the XOR flips
    // everything but the sign and reverses the order among negatives. -1.0 becomes
    // 0xC00FFFFFFFFFFFFF and -2.0 becomes 0xBFFFFFFFFFFFFFFF, which is smaller. -0.0 becomes -1,
    // just below 0.0 at 0.
    const auto x = std::bit_cast<std::int64_t>(value);
    return x ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(x >> 63) >> 1);
}

// The views point into the candidate's own strings, so the result must not outlive the candidate
// or be used after it is moved or changed.
std::vector<SearchField> searchable_fields(const SearchCandidate& c) {
    using F = DbSearchMatchedField;
    return std::visit(
        [&](const auto& p) -> std::vector<SearchField> {
            using P = std::decay_t<decltype(p)>;
            if constexpr (std::is_same_v<P, ContextCandidatePayload>) {
                return {{c.context_title, F::Title}};
            } else if constexpr (std::is_same_v<P, AppCandidatePayload>) {
                return {{p.name, F::Name}, {p.url, F::Url}};
            } else if constexpr (std::is_same_v<P, SplitCandidatePayload>) {
                return {{p.left_name, F::LeftName}, {p.left_url, F::LeftUrl}, {p.right_name, F::RightName},
                        {p.right_url, F::RightUrl}};
            } else if constexpr (std::is_same_v<P, NoteCandidatePayload>) {
                return {{p.content, F::Content}};
            } else {
                // Chats land here as the remaining alternative. A new payload type would too, and
                // would compile only if it has a title, so give it its own branch.
                return {{p.title, F::Title}};
            }
        },
        c.payload);
}

// Checks run from the row's outer fields to its payload and stop at the first failure. The kind is
// read first because the later messages name it.
Result<SearchCandidate> global_search_candidate_fields(const Json& row, const std::vector<std::string>& tokens) {
    if (!row.is_object()) return fail("global search candidate row is not an object");
    const std::string kind = TRY(text_column(row, "candidate_kind"));
    SearchCandidate candidate;
    candidate.id = TRY(text_column(row, "id"));

    auto score = row.find("score");
    if (score == row.end() || !score->is_number() || !std::isfinite(score->get<double>()))
        return fail(fmt::format("global search {} score is invalid", kind));
    candidate.score = score->get<double>();

    auto fields = row.find("matched_fields");
    if (fields == row.end() || !fields->is_array()) return fail(fmt::format("global search {} matched fields are invalid", kind));
    std::vector<DbSearchMatchedField> matched = TRY(read_search_matched_fields(*fields));
    // There must be one matched field per token, as the two lists are paired by position when the
    // ranges are computed.
    if (matched.size() != tokens.size())
        return fail(fmt::format("global search {} returned {} matched fields for {} tokens", kind, matched.size(),
                                tokens.size()));

    candidate.context_id = TRY(text_column(row, "context_id"));
    candidate.context_title = TRY(text_column(row, "context_title"));
    candidate.context_color = TRY(text_column(row, "context_color"));
    auto payload = row.find("payload");
    if (payload == row.end() || !payload->is_object()) return fail(fmt::format("global search {} payload is not an object", kind));
    candidate.payload = TRY(read_payload(kind, *payload));
    candidate.match.matched_fields = std::move(matched);
    return candidate;
}

void global_search_complete_match(SearchCandidate& candidate, const std::vector<std::string>& tokens) {
    // The matched fields are moved out and handed back in as input for the new match data. The
    // field views stay valid throughout, because the assignment replaces only `match`, not the
    // title or payload they refer to.
    candidate.match =
        global_search_match_ranges(searchable_fields(candidate), tokens, std::move(candidate.match.matched_fields));
}

Result<SearchCandidate> global_search_candidate_row(const Json& row, const std::vector<std::string>& tokens) {
    SearchCandidate candidate = TRY(global_search_candidate_fields(row, tokens));
    global_search_complete_match(candidate, tokens);
    return candidate;
}

namespace {

// On a malformed row, `out` keeps the candidates decoded before it; the callers here return the
// error and abandon the vector.
Result<> append_candidates(std::vector<SearchCandidate>& out, const Rows& rows, const std::vector<std::string>& tokens) {
    out.reserve(out.size() + rows.size());
    for (const auto& row : rows) out.push_back(TRY(global_search_candidate_fields(row, tokens)));
    return {};
}

// Entities that are left once the apps of splits are dropped.
std::size_t entities_kept(const std::vector<SearchCandidate>& candidates) {
    // The members are collected over the whole list first, since a split may come from a different
    // part than its apps. One split, its two apps and three notes count as 4. Contexts are left
    // out because the count is compared with the entity limit.
    const auto members = collect_split_member_app_ids(candidates);
    return static_cast<std::size_t>(std::count_if(candidates.begin(), candidates.end(), [&](const SearchCandidate& c) {
        return c.kind() != DbSearchKind::Context && (c.kind() != DbSearchKind::CanvasApp || !members.contains(c.id));
    }));
}

Result<std::vector<Rows>> parallel_rows(std::optional<Result<std::vector<Rows>>> got) {
    // The caller must have checked that the optional holds a value; the test here is on the Result
    // inside it.
    if (!*got) return fail(Error::wrap("failed to query global search candidates", got->error()));
    return std::move(**got);
}

// One token, on connections beside the worker's. First the contexts and the entities that score
// 1: when enough of these are left, every other entity ranks below those kept and is never read.
// Otherwise every entity, the notes in slices of their ids: the word similarity of many long
// notes is most of that work, and the slices divide it. None when the executor has no such
// connections.
std::optional<Result<std::vector<SearchCandidate>>> parallel_candidates(DbSqlExecutor& sql, const GlobalSearchPlan& plan,
                                                                        const std::vector<std::string>& tokens,
                                                                        const std::optional<std::string>& owner) {
    // Only an empty optional here means "use another route". Once this call has returned a value,
    // later failures are reported as errors and nothing is retried on the worker's connection.
    auto top = sql.db_query_parallel(global_search_sql_top_parts(plan, tokens, owner));
    if (!top) return std::nullopt;
    // The work sits in a lambda so that TRY can return a plain Result, which is then wrapped in
    // the optional.
    auto run = [&]() -> Result<std::vector<SearchCandidate>> {
        std::vector<SearchCandidate> candidates;
        for (const auto& rows : TRY(parallel_rows(std::move(top)))) TRY(append_candidates(candidates, rows, tokens));
        // Counting after the split members are discounted matters: those apps get dropped later,
        // and stopping on the raw count could leave fewer entities than the limit.
        if (entities_kept(candidates) >= plan.entity_limit) return candidates;
        GlobalSearchPlan entities = plan;
        // The contexts of the first pass are kept, so the second pass asks for none.
        entities.context_limit = 0;
        auto all = sql.db_query_parallel(global_search_sql_parts(entities, tokens, owner, kSearchNoteSlices));
        if (!all) return fail("failed to query global search candidates: no parallel connections");
        // The second pass reads every entity again, including those that score 1, so the first
        // pass's entities go first; otherwise they would appear twice.
        std::erase_if(candidates, [](const SearchCandidate& c) { return c.kind() != DbSearchKind::Context; });
        for (const auto& rows : TRY(parallel_rows(std::move(all)))) TRY(append_candidates(candidates, rows, tokens));
        return candidates;
    };
    return run();
}

} // namespace

Result<std::vector<SearchCandidate>> global_search_candidates_query(DbSqlExecutor& sql, const GlobalSearchPlan& plan,
                                                                    const std::vector<std::string>& tokens) {
    // Building the statement without an owner is a cheap test for whether there is anything to
    // run; it spares the owner query and lets the last route dereference its statement unchecked.
    if (!global_search_sql(plan, tokens, std::nullopt)) return std::vector<SearchCandidate>{};
    const auto owner = TRY(global_search_owner(sql));
    if (tokens.size() == 1) {
        // An empty optional falls through to the single connection below, as it does for several
        // tokens.
        if (auto got = parallel_candidates(sql, plan, tokens, owner)) return std::move(*got);
    } else if (auto got = sql.db_query_parallel(global_search_sql_parts(plan, tokens, owner, kSearchNoteSlices))) {
        // More tokens narrow the rows early, but each table's reads still add up on one
        // connection: the parts run at once, on connections that hold the search's settings.
        std::vector<SearchCandidate> candidates;
        for (const auto& rows : TRY(parallel_rows(std::move(got)))) TRY(append_candidates(candidates, rows, tokens));
        return candidates;
    }
    // On this connection, under the search's settings for this statement only; SET is also
    // undone with a failed transaction.
    std::string set, reset;
    // Both batches come from the same list, so a setting added there is also reset.
    for (const auto& setting : kSearchSettings) {
        set += fmt::format("SET {} = {}; ", setting.name, setting.value);
        reset += fmt::format("RESET {}; ", setting.name);
    }
    if (auto r = sql.db_exec_batch(set); !r) return fail(Error::wrap("failed to query global search candidates", r.error()));
    const auto statement = global_search_sql(plan, tokens, owner);
    auto got = sql.db_query_cached(statement->sql, statement->params);
    // The reset runs before the search's own result is examined, so a failed search doesn't skip
    // it. When both fail, the search's error is the one reported, as it is the cause.
    auto undone = sql.db_exec_batch(reset);
    if (!got) return fail(Error::wrap("failed to query global search candidates", got.error()));
    if (!undone) return fail(Error::wrap("failed to query global search candidates", undone.error()));
    std::vector<SearchCandidate> candidates;
    TRY(append_candidates(candidates, *got, tokens));
    return candidates;
}

bool global_search_candidate_less(const SearchCandidate& a, const SearchCandidate& b) {
    // Comparing integer keys keeps the order consistent for any bit pattern, where comparing
    // doubles with < would break on NaN. It also ranks 0.0 ahead of -0.0.
    const auto ka = total_order_key(a.score);
    const auto kb = total_order_key(b.score);
    if (ka != kb) return ka > kb;
    const int ra = kind_rank(a.kind());
    const int rb = kind_rank(b.kind());
    if (ra != rb) return ra < rb;
    if (int c = compare_bytes(a.id, b.id); c != 0) return c < 0;
    // The context id decides when the same kind and id turn up in two contexts, so the result
    // doesn't depend on the order in which rows arrived.
    return compare_bytes(a.context_id, b.context_id) < 0;
}

namespace {

// Candidates are large and a search can hold a thousand of them: they are reordered and dropped
// within their own vector, each moved at most once more, and no second buffer is filled (fresh
// memory of that size costs more than the moves).
template <typename Less>
void stable_sort_in_place(std::vector<SearchCandidate>& items, Less less) {
    // Sorting indices leaves the candidates untouched while `less` reads them; they move only once
    // the final order is known.
    std::vector<std::size_t> order(items.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return less(items[a], items[b]); });
    // Position j takes the candidate at order[j]: each cycle of the permutation in turn.
    std::vector<bool> placed(items.size());
    // For items C, A, B the order is 1, 2, 0. C is held, A moves to 0, B moves to 1, and the cycle
    // closes at 2 with the held C.
    for (std::size_t start = 0; start < items.size(); ++start) {
        // Positions settled by an earlier cycle are skipped, and so are candidates already in
        // place, which would otherwise be moved for nothing.
        if (placed[start] || order[start] == start) continue;
        SearchCandidate held = std::move(items[start]);
        std::size_t j = start;
        for (;;) {
            placed[j] = true;
            const std::size_t from = order[j];
            // The cycle has come back to its start, whose candidate was moved out at the
            // beginning, so the last gap takes `held`.
            if (from == start) {
                items[j] = std::move(held);
                break;
            }
            items[j] = std::move(items[from]);
            j = from;
        }
    }
}

// Keeps, in order, the candidates for which `keep` holds.
template <typename Keep>
void keep_in_place(std::vector<SearchCandidate>& items, Keep keep) {
    // Slots below `kept` hold the survivors so far. Keeping items 0 and 2 of three moves item 2 to
    // slot 1 and erases the tail. `keep` is called once per item, from front to back, which
    // split_context_candidates relies on for its order.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (!keep(items[i])) continue; // `keep` may take the candidate it drops
        // The guard avoids moving a candidate onto itself while nothing has been dropped yet.
        if (kept != i) items[kept] = std::move(items[i]);
        ++kept;
    }
    items.erase(items.begin() + static_cast<std::ptrdiff_t>(kept), items.end());
}

} // namespace

void sort_search_candidates(std::vector<SearchCandidate>& candidates) {
    stable_sort_in_place(candidates, global_search_candidate_less);
}

void sort_context_candidates(std::vector<SearchCandidate>& contexts) {
    // Anything that is not a context counts as visited at 0.0, so the comparison stays defined for
    // a mixed list.
    auto last_visit = [](const SearchCandidate& c) {
        const auto* p = std::get_if<ContextCandidatePayload>(&c.payload);
        return p ? p->last_visit_at : 0.0;
    };
    stable_sort_in_place(contexts, [&](const SearchCandidate& a, const SearchCandidate& b) {
        const auto ka = total_order_key(a.score);
        const auto kb = total_order_key(b.score);
        if (ka != kb) return ka > kb;
        const auto va = total_order_key(last_visit(a));
        const auto vb = total_order_key(last_visit(b));
        if (va != vb) return va > vb;
        return compare_bytes(a.id, b.id) < 0;
    });
}

// Ids are compared as exact text, so a split's app ids must be spelled like the apps' own ids to
// match. An app that belongs to several splits is held once.
std::unordered_set<std::string> collect_split_member_app_ids(const std::vector<SearchCandidate>& entities) {
    std::unordered_set<std::string> members;
    for (const auto& c : entities) {
        if (const auto* split = std::get_if<SplitCandidatePayload>(&c.payload)) {
            members.insert(split->left_app_id);
            members.insert(split->right_app_id);
        }
    }
    return members;
}

void drop_split_member_apps(std::vector<SearchCandidate>& entities) {
    // The set owns copies of the ids, so it stays valid while the splits it came from are moved
    // about.
    const auto members = collect_split_member_app_ids(entities);
    if (members.empty()) return;
    keep_in_place(entities, [&](const SearchCandidate& c) { return c.kind() != DbSearchKind::CanvasApp || !members.contains(c.id); });
}

void split_context_candidates(std::vector<SearchCandidate>& candidates, std::vector<SearchCandidate>& contexts) {
    keep_in_place(candidates, [&](SearchCandidate& c) {
        if (c.kind() != DbSearchKind::Context) return true;
        // Taking the candidate inside the predicate is allowed because a dropped item isn't read
        // again. `contexts` must be a different vector from `candidates`, as appending to the one
        // being walked would upset the loop.
        contexts.push_back(std::move(c));
        return false;
    });
}

} // namespace merivane::db
