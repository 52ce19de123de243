#include "plugins/db/queries/search/sql.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "support/json/uuid.hpp"

namespace merivane::db {
namespace {

constexpr DbSearchKind kAllKinds[] = {DbSearchKind::Context, DbSearchKind::CanvasApp, DbSearchKind::CanvasSplit,
                                      DbSearchKind::CanvasNote, DbSearchKind::MessengerChat};

constexpr const char* kOwnerSql = "SELECT last_authenticated_user_id::text AS user_id FROM app_state WHERE id = 1";

constexpr std::string_view kContextColumns =
    "context.id::text AS context_id, context.title AS context_title, context.color AS context_color, ";

// The placeholders of one token: the word itself, and its ILIKE pattern: the token between
// wildcards, as a parameter of its own so that the planner prices the test as one operator.
// Tokens hold only letters, digits and apostrophes; one that ever held `%`, `_` or `\` is escaped
// in the pattern.
struct TokenParams {
    std::string word;
    std::string pattern;
};

std::string escape_like(std::string_view token) {
    std::string out;
    for (char c : token) {
        if (c == '%' || c == '_' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

// A token compared with a field expression: the token inside it, or a word similar to it. The
// substring test goes first: it is far cheaper, and a field that contains the token needs no
// similarity.
std::string match_sql(const std::string& x, const TokenParams& token) {
    return fmt::format("({1} ILIKE {2} OR {0} <% {1})", token.word, x, token.pattern);
}

std::string score_sql(const std::string& x, const TokenParams& token) {
    return fmt::format("CASE WHEN {1} ILIKE {2} THEN 1.0::real ELSE word_similarity({0}, {1}) END",
                       token.word, x, token.pattern);
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (const auto& part : parts) {
        if (!out.empty()) out += separator;
        out += part;
    }
    return out;
}

// A searchable field of an arm: its kind as the rows name it, and the column of the arm's base rows
// that holds its text. Listed in field order.
struct ArmField {
    std::string_view kind;
    std::string_view column;
};

// One arm: one row per live entity whose fields match every token, scored and aggregated in the
// row itself. Each row finds its context by itself, in the owner's covering index: joined as a set,
// the planner prices that index's owner test per entry and reads every context by its key instead. `base` selects the entity's columns (the field columns, `id`, `context_id` and what
// the payload needs) from its trigram index; `base_matches` says whether it already keeps only
// rows that match every token, or whether each token's match is still to be checked on the field
// columns, from the token `checked_from` on (the earlier ones matched already). For each token the
// best field is the one of highest score, the first in field order on a tie: a field that does not
// match scores below the similarity threshold and one that matches at or above it, so the best
// field of a token that matches at all is a matching one.
struct Arm {
    std::string_view kind;
    std::string id;
    std::string payload;
    std::vector<ArmField> fields;
    std::string base;
    bool base_matches = true;
    std::size_t checked_from = 0;
};

std::string arm_sql(const Arm& arm, const std::vector<TokenParams>& tokens, const std::string& filter) {
    std::vector<std::string> scores, checks, bests, kinds;
    for (std::size_t t = 0; t < tokens.size(); ++t) {
        std::vector<std::string> columns, matches, cases;
        for (std::size_t f = 0; f < arm.fields.size(); ++f) {
            const std::string x = fmt::format("base.{}", arm.fields[f].column);
            const std::string column = fmt::format("score_{}_{}", t + 1, f + 1);
            scores.push_back(score_sql(x, tokens[t]) + " AS " + column);
            if (!arm.base_matches && t >= arm.checked_from) matches.push_back(match_sql(x, tokens[t]));
            columns.push_back("arm." + column);
        }
        if (!matches.empty()) checks.push_back("(" + join(matches, " OR ") + ")");
        if (columns.size() == 1) {
            bests.push_back(columns.front());
            kinds.push_back(fmt::format("'{}'::text", arm.fields.front().kind));
            continue;
        }
        const std::string best = "GREATEST(" + join(columns, ", ") + ")";
        std::string kind = "CASE";
        for (std::size_t f = 0; f + 1 < columns.size(); ++f)
            kind += fmt::format(" WHEN {} = {} THEN '{}'", columns[f], best, arm.fields[f].kind);
        kind += fmt::format(" ELSE '{}' END", arm.fields.back().kind);
        bests.push_back(best);
        kinds.push_back(std::move(kind));
    }
    // The mean as AVG over real scores gives it: a double sum in token order, divided by the count.
    std::vector<std::string> terms;
    for (const auto& best : bests) terms.push_back(best + "::double precision");
    const std::string where = checks.empty() ? "" : " WHERE " + join(checks, " AND ");
    return fmt::format(
        "SELECT '{}'::text AS candidate_kind, {} AS id, {}{} AS payload, ({}) / {} AS score, jsonb_build_array({}) "
        "AS matched_fields FROM (SELECT base.*, {} FROM ({}) AS base{} OFFSET 0) AS arm CROSS JOIN LATERAL (SELECT "
        "context.id, context.title, context.color FROM context WHERE context.id = arm.context_id AND {} OFFSET 0) AS "
        "context",
        arm.kind, arm.id, kContextColumns, arm.payload, join(terms, " + "), tokens.size(), join(kinds, ", "),
        join(scores, ", "), arm.base, where, filter);
}

// The rows of several tokens over long texts that one statement reads: all of them, or one of two
// disjoint shares whose index scans differ. The pairs in which the first or the second token is
// contained (`contained`) and those in which both are only similar (`similar_only`, less the
// former): the trigram index serves each share with scans of its own, so that neither reads what
// the other reads.
enum class PairShare { all, contained, similar_only };

// The live rows of a table with one searchable field `x` that match every token, with `columns`.
// One token, with many rows that only hold a similar word (`few_similar` false): the rows that
// contain it and those that only hold a similar word are read apart, so that a row's word
// similarity is computed once while its index entry is checked, and not again for a row that
// contains the token. Where such rows are few (a threshold of 1), one scan reads every row once. More tokens, over long texts (`long_texts`), where a word
// similarity costs most: besides the match of every token, the same condition over the first two
// is written out as the alternatives the trigram index serves in one scan each (contains or
// similar, for each of the two), so that the index narrows the rows to those that can match both
// before any similarity is computed. Over short texts the rows of the first token's index entries
// are few and cheap to check. Of these long texts, `share` keeps the rows of one share of the pairs.
std::string single_field_rows(std::string_view table, std::string_view columns, const std::string& x,
                              const std::vector<TokenParams>& tokens, bool long_texts, bool few_similar,
                              const std::string& slice = {}, PairShare share = PairShare::all) {
    const auto contains = [&](const TokenParams& t) { return fmt::format("{} ILIKE {}", x, t.pattern); };
    const auto similar = [&](const TokenParams& t) { return fmt::format("{} %> {}", x, t.word); };
    if (tokens.size() == 1 && !few_similar) {
        const TokenParams& t = tokens.front();
        // Of two tests of equal price the first written runs first: the cheap substring test
        // spares the similarity of every row that contains the token.
        return fmt::format("SELECT {0} FROM {1} WHERE {5}{2} AND {1}.deleted = false UNION ALL SELECT {0} FROM {1} WHERE "
                           "{5}NOT ({2}) AND {3} <% {4} AND {1}.deleted = false",
                           columns, table, contains(t), t.word, x, slice);
    }
    std::vector<std::string> every;
    for (const auto& token : tokens) every.push_back(match_sql(x, token));
    if (!long_texts || tokens.size() == 1)
        return fmt::format("SELECT {} FROM {} WHERE {}{} AND {}.deleted = false OFFSET 0", columns, table, slice,
                           join(every, " AND "), table);
    std::vector<std::string> alternatives;
    for (bool first_contains : {true, false})
        for (bool second_contains : {true, false})
            alternatives.push_back(fmt::format("({} AND {})",
                                               first_contains ? contains(tokens[0]) : similar(tokens[0]),
                                               second_contains ? contains(tokens[1]) : similar(tokens[1])));
    if (share == PairShare::all)
        return fmt::format("SELECT {} FROM {} WHERE {}{} AND ({}) AND {}.deleted = false OFFSET 0", columns, table, slice,
                           join(every, " AND "), join(alternatives, " OR "), table);
    // The alternatives match the first two tokens exactly; the others are checked on their own.
    std::vector<std::string> rest(every.begin() + 2, every.end());
    if (share == PairShare::contained) {
        alternatives.pop_back();
        rest.insert(rest.begin(), "(" + join(alternatives, " OR ") + ")");
    } else {
        // Written as one conjunction, the scan's condition is checked once on each row it finds.
        rest.insert(rest.begin(), {similar(tokens[0]), similar(tokens[1]), fmt::format("NOT ({})", contains(tokens[0])),
                                   fmt::format("NOT ({})", contains(tokens[1]))});
    }
    return fmt::format("SELECT {} FROM {} WHERE {}{} AND {}.deleted = false OFFSET 0", columns, table, slice,
                       join(rest, " AND "), table);
}

} // namespace

bool GlobalSearchPlan::has_kind(DbSearchKind kind) const {
    return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
}

Result<GlobalSearchPlan> global_search_plan(const types::args::DbGlobalSearchInput& input) {
    GlobalSearchPlan plan;
    const auto& filters = input.filters;
    if (filters && filters->context_ids) {
        const auto& ids = *filters->context_ids;
        if (ids.size() > kSearchMaxContextIds)
            return fail(fmt::format("global search accepts at most {} context IDs", kSearchMaxContextIds));
        std::vector<std::string> kept;
        for (const auto& id : ids) {
            if (auto parsed = wire::Uuid::parse(id); !parsed)
                return fail(Error::wrap("global search context ID is not a UUID: " + id, parsed.error()));
            if (std::find(kept.begin(), kept.end(), id) == kept.end()) kept.push_back(id);
        }
        plan.context_ids = std::move(kept);
    }
    if (filters && filters->kinds) {
        for (auto kind : *filters->kinds)
            if (!plan.has_kind(kind)) plan.kinds.push_back(kind);
    } else {
        plan.kinds.assign(std::begin(kAllKinds), std::end(kAllKinds));
    }
    if (input.limits) {
        if (input.limits->contexts) plan.context_limit = std::min(*input.limits->contexts, kSearchMaxContextLimit);
        if (input.limits->entities) plan.entity_limit = std::min(*input.limits->entities, kSearchMaxEntityLimit);
    }
    if (input.max_text_length)
        plan.max_text_length = std::clamp(*input.max_text_length, kSearchMinTextLength, kSearchMaxTextLength);
    plan.include_archived = filters && filters->include_archived.value_or(false);
    return plan;
}

std::string global_search_connection_options() {
    std::string out = "-c pg_trgm.word_similarity_threshold=0.5";
    for (const auto& setting : kSearchSettings) out += fmt::format(" -c {}={}", setting.name, setting.value);
    return out;
}

Result<std::optional<std::string>> global_search_owner(DbSqlExecutor& sql) {
    auto owner = sql.db_query_optional_text(kOwnerSql);
    if (!owner) return fail(Error::wrap("failed to query global search candidates", owner.error()));
    return owner;
}

std::string canvas_app_search_name_sql(std::string_view alias) {
    return fmt::format("canvas_app_search_name({0}.file_source, {0}.file_path, {0}.name)", alias);
}

std::string canvas_app_search_url_sql(std::string_view alias) { return fmt::format("canvas_app_search_url({}.url)", alias); }

std::string pg_text_array_literal(const std::vector<std::string>& items) {
    std::string out = "{";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += ',';
        out += '"';
        for (char c : items[i]) {
            if (c == '"' || c == '\\') out += '\\';
            out += c;
        }
        out += '"';
    }
    out += '}';
    return out;
}

namespace {

// The ways of matching the first token by which an app finds the splits of a statement: all four
// together, or apart in two shares of about equal work, a word similar to the token in the name,
// and the other three; a split that the other three find is not found again by a similar name.
enum class SplitsBy { all, other_than_similar_names, similar_names };

// How a statement of several tokens reads what it reads. `paired_apps`: the apps from the index of
// their joined texts, by the first two tokens at once, and not as the apps of the first token.
// `splits_by`: the ways of matching that find the splits. `notes`: the share of the notes.
struct Layout {
    bool paired_apps = false;
    SplitsBy splits_by = SplitsBy::all;
    PairShare notes = PairShare::all;
};

// The statement of the arms of `kinds` (those of them the plan asks for), the notes restricted to
// the rows that `note_slice` (a condition, or empty) keeps.
std::optional<SqlStatement> search_statement(const GlobalSearchPlan& plan, const std::vector<std::string>& tokens,
                                             const std::optional<std::string>& owner,
                                             std::initializer_list<DbSearchKind> kinds, const std::string& note_slice,
                                             bool few_similar = false, Layout layout = {}) {
    const auto wants = [&](DbSearchKind kind) {
        return plan.has_kind(kind) && std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
    };
    if (tokens.empty()) return std::nullopt;
    if (plan.context_ids && plan.context_ids->empty()) return std::nullopt;

    SqlStatement statement;
    statement.params.push_back(plan.include_archived);
    // The owner as a known value, in the form the planner can estimate: with it unknown, the owner
    // filter looks as if it kept one context, and every match would be searched once per context.
    std::string owner_filter = "context.user_id IS NULL";
    if (owner) {
        statement.params.push_back(*owner);
        owner_filter = fmt::format("context.user_id = ${}::uuid", statement.params.size());
    }
    std::string filter =
        "context.deleted = false AND " + owner_filter + " AND ($1::boolean OR context.archived = false) ";
    if (plan.context_ids) {
        std::string placeholders;
        for (const auto& id : *plan.context_ids) {
            statement.params.push_back(id);
            if (!placeholders.empty()) placeholders += ", ";
            placeholders += fmt::format("${}::uuid", statement.params.size());
        }
        filter += "AND context.id IN (" + placeholders + ")";
    }
    // A token enters as the value of a one-row subquery, which the planner does not look into.
    // Given the value itself, it would estimate every trigram condition by trying it on the
    // column's sampled texts, which took most of the planning time; the conditions stay index
    // conditions, with the value known when the scan starts.
    const auto hidden = [&] { return fmt::format("(SELECT ${}::text)", statement.params.size()); };
    std::vector<TokenParams> token_params;
    for (const auto& token : tokens) {
        statement.params.push_back(token);
        std::string word = hidden();
        statement.params.push_back("%" + escape_like(token) + "%");
        token_params.push_back({std::move(word), hidden()});
    }

    const bool contexts = plan.context_limit > 0 && wants(DbSearchKind::Context);
    const bool entities = plan.entity_limit > 0;
    const std::string app_name = canvas_app_search_name_sql("canvas_app");
    const std::string app_url = canvas_app_search_url_sql("canvas_app");
    // Each table is read once, from its trigram index, whatever the number of tokens; the arms
    // fence their reads (OFFSET 0) so that the planner starts each from its index.
    std::vector<std::string> arms;
    if (contexts) {
        arms.push_back(arm_sql(
            {"context", "arm.id::text",
             "jsonb_build_object( 'title', arm.title, 'lastVisitAt', EXTRACT(EPOCH FROM arm.last_visit_at)::double "
             "precision )",
             {{"title", "title"}},
             single_field_rows("context", "context.id, context.id AS context_id, context.title, context.last_visit_at",
                               "context.title", token_params, false, few_similar)},
            token_params, filter));
    }
    // Canvas apps whose name or address matches the first token, with both texts: every app hit,
    // and one app of every split hit, is among them. One heap pass over the union of the four ways
    // of matching, each served by its index; the cheap substring tests go first.
    std::string with;
    const bool apps = entities && wants(DbSearchKind::CanvasApp);
    const bool splits = entities && wants(DbSearchKind::CanvasSplit);
    const bool paired_apps = layout.paired_apps && token_params.size() > 1;
    const TokenParams& first = token_params.front();
    if (splits && layout.splits_by != SplitsBy::all) {
        // Only the ids, each way of matching in a scan of its own, so that each row found is
        // checked once; an app found twice is harmless in the lists below.
        std::vector<std::string> scans;
        const auto scan = [&](const std::string& condition) {
            scans.push_back(
                fmt::format("SELECT canvas_app.id FROM canvas_app WHERE {} AND canvas_app.deleted = false", condition));
        };
        if (layout.splits_by == SplitsBy::similar_names) {
            scan(fmt::format("{} <% {}", first.word, app_name));
        } else {
            scan(fmt::format("{} ILIKE {}", app_name, first.pattern));
            scan(fmt::format("{} ILIKE {}", app_url, first.pattern));
            scan(fmt::format("{} <% {}", first.word, app_url));
        }
        with = "WITH first_token_app AS MATERIALIZED ( " + join(scans, " UNION ALL ") + " ) ";
    } else if ((apps && !paired_apps) || splits) {
        with = fmt::format("WITH first_token_app AS MATERIALIZED ( SELECT canvas_app.id, canvas_app.context_id, "
                           "canvas_app.icon, {0} AS name, {1} AS url FROM canvas_app WHERE ({0} ILIKE {2} OR {1} ILIKE "
                           "{2} OR {3} <% {0} OR {3} <% {1}) AND canvas_app.deleted = false ) ",
                           app_name, app_url, first.pattern, first.word);
    }
    if (apps && paired_apps) {
        // Both texts joined hold whatever either holds: the pairs of the first two tokens over the
        // joined text, as the notes' are, leave the apps that can match both, and every token is
        // then checked on the two texts.
        const std::string joined = fmt::format("({} || ' ' || {})", app_name, app_url);
        const std::string rows = single_field_rows(
            "canvas_app", fmt::format("canvas_app.id, canvas_app.context_id, canvas_app.icon, {} AS name, {} AS url",
                                      app_name, app_url),
            joined, token_params, true, false);
        arms.push_back(arm_sql({"canvasApp", "arm.id::text",
                                "jsonb_build_object( 'name', arm.name, 'url', arm.url, 'icon', arm.icon )",
                                {{"name", "name"}, {"url", "url"}},
                                rows,
                                false},
                               token_params, filter));
    } else if (apps) {
        // The first token matched already; the others are checked on the two texts.
        std::vector<std::string> rest;
        for (std::size_t t = 1; t < token_params.size(); ++t)
            rest.push_back("(" + match_sql("first_token_app.name", token_params[t]) + " OR " +
                           match_sql("first_token_app.url", token_params[t]) + ")");
        arms.push_back(arm_sql({"canvasApp", "arm.id::text",
                                "jsonb_build_object( 'name', arm.name, 'url', arm.url, 'icon', arm.icon )",
                                {{"name", "name"}, {"url", "url"}},
                                "SELECT first_token_app.* FROM first_token_app" +
                                    (rest.empty() ? std::string() : " WHERE " + join(rest, " AND "))},
                               token_params, filter));
    }
    if (splits) {
        // Splits with one of their apps among the first token's, which so matches one of their
        // fields: found by their app indexes, the other tokens then checked on the fields. Found by
        // a similar name, a split that the other ways find is left to them.
        std::string found_by_others;
        if (layout.splits_by == SplitsBy::similar_names) {
            const auto others = [&](std::string_view alias) {
                return fmt::format("{0} ILIKE {2} OR {1} ILIKE {2} OR {3} <% {1}", canvas_app_search_name_sql(alias),
                                   canvas_app_search_url_sql(alias), first.pattern, first.word);
            };
            found_by_others = fmt::format(" AND ({} OR {}) IS NOT TRUE", others("left_app"), others("right_app"));
        }
        arms.push_back(arm_sql(
            {"canvasSplit", "arm.id::text",
             "jsonb_build_object( 'leftAppId', arm.left_app_id::text, 'leftName', arm.left_name, 'leftUrl', "
             "arm.left_url, 'rightAppId', arm.right_app_id::text, 'rightName', arm.right_name, 'rightUrl', "
             "arm.right_url )",
             {{"leftName", "left_name"}, {"rightName", "right_name"}, {"leftUrl", "left_url"}, {"rightUrl", "right_url"}},
             fmt::format(
                 "SELECT canvas_split.id, canvas_split.context_id, left_app.id AS left_app_id, {} AS left_name, {} AS "
                 "left_url, right_app.id AS right_app_id, {} AS right_name, {} AS right_url FROM canvas_split INNER "
                 "JOIN canvas_app AS left_app ON left_app.id = canvas_split.left_app_id AND left_app.context_id = "
                 "canvas_split.context_id AND left_app.deleted = false INNER JOIN canvas_app AS right_app ON "
                 "right_app.id = canvas_split.right_app_id AND right_app.context_id = canvas_split.context_id AND "
                 "right_app.deleted = false WHERE canvas_split.deleted = false AND (canvas_split.left_app_id = ANY "
                 "(ARRAY(SELECT id FROM first_token_app)) OR canvas_split.right_app_id = ANY (ARRAY(SELECT id FROM "
                 "first_token_app))){} OFFSET 0",
                 canvas_app_search_name_sql("left_app"), canvas_app_search_url_sql("left_app"),
                 canvas_app_search_name_sql("right_app"), canvas_app_search_url_sql("right_app"), found_by_others),
             false, 1},
            token_params, filter));
    }
    if (entities && wants(DbSearchKind::CanvasNote)) {
        arms.push_back(arm_sql({"canvasNote", "arm.id::text", "jsonb_build_object('content', arm.content)",
                                {{"content", "content"}},
                                single_field_rows("canvas_note",
                                                  "canvas_note.id, canvas_note.context_id, canvas_note.content",
                                                  "canvas_note.content", token_params, true, few_similar, note_slice,
                                                  layout.notes)},
                               token_params, filter));
    }
    if (entities && wants(DbSearchKind::MessengerChat)) {
        arms.push_back(arm_sql(
            {"messengerChat", "arm.chat_ref::text",
             "jsonb_build_object( 'addedChatId', arm.id::text, 'title', arm.title, 'messenger', arm.messenger::text )",
             {{"title", "title"}},
             single_field_rows("messenger_added_chat",
                               "messenger_added_chat.id, messenger_added_chat.context_id, messenger_added_chat.chat_ref, "
                               "messenger_added_chat.title, messenger_added_chat.messenger",
                               "messenger_added_chat.title", token_params, false, few_similar)},
            token_params, filter));
    }
    if (arms.empty()) return std::nullopt;
    statement.sql = with + join(arms, " UNION ALL ");
    return statement;
}

// The note ids of slice `index` of `count`: a range of the UUID space, as a condition written
// first so that it is checked before any match. Random ids spread evenly over the ranges.
std::string note_id_slice(std::size_t index, std::size_t count) {
    const auto bound = [&](std::size_t i) {
        const unsigned __int128 step = ~static_cast<unsigned __int128>(0) / count;
        const unsigned __int128 value = step * i;
        const auto hi = static_cast<std::uint64_t>(value >> 64);
        const auto lo = static_cast<std::uint64_t>(value);
        return fmt::format("'{:08x}-{:04x}-{:04x}-{:04x}-{:012x}'::uuid", hi >> 32, (hi >> 16) & 0xFFFF, hi & 0xFFFF,
                           lo >> 48, lo & 0xFFFFFFFFFFFFull);
    };
    std::string out;
    if (index > 0) out += fmt::format("canvas_note.id >= {} AND ", bound(index));
    if (index + 1 < count) out += fmt::format("canvas_note.id < {} AND ", bound(index + 1));
    return out;
}

// A part of notes or chats keeps only its first `limit` rows in the order of the result: no row of
// another kind hides one of these, so any other ranks below `limit` of its own kind and is never
// kept. Bytes order the ids as the result does.
std::optional<SqlStatement> first_ranked(std::optional<SqlStatement> part, std::uint32_t limit) {
    if (part)
        part->sql = fmt::format("SELECT * FROM ({}) AS part ORDER BY part.score DESC, part.id COLLATE \"C\", "
                                "part.context_id COLLATE \"C\" LIMIT {}",
                                part->sql, limit);
    return part;
}

} // namespace

std::optional<SqlStatement> global_search_sql(const GlobalSearchPlan& plan, const std::vector<std::string>& tokens,
                                              const std::optional<std::string>& owner) {
    return search_statement(plan, tokens, owner,
                            {DbSearchKind::Context, DbSearchKind::CanvasApp, DbSearchKind::CanvasSplit,
                             DbSearchKind::CanvasNote, DbSearchKind::MessengerChat},
                            {});
}

std::vector<SqlStatement> global_search_sql_parts(const GlobalSearchPlan& plan, const std::vector<std::string>& tokens,
                                                  const std::optional<std::string>& owner, std::size_t note_slices) {
    std::vector<SqlStatement> parts;
    const auto add = [&](std::optional<SqlStatement> part) {
        if (part) parts.push_back(std::move(*part));
    };
    if (tokens.size() > 1) {
        // Each part reads rows of its own: the apps of the first two tokens at once, the splits
        // in the two shares of the ways their apps match, the notes in the two shares of the
        // pairs. A slice of the note ids would read every index entry and check every row found
        // again in each slice.
        add(search_statement(plan, tokens, owner,
                             {DbSearchKind::Context, DbSearchKind::CanvasApp, DbSearchKind::MessengerChat}, {}, false,
                             {.paired_apps = true}));
        for (auto by : {SplitsBy::other_than_similar_names, SplitsBy::similar_names})
            add(search_statement(plan, tokens, owner, {DbSearchKind::CanvasSplit}, {}, false, {.splits_by = by}));
        for (auto share : {PairShare::contained, PairShare::similar_only})
            add(first_ranked(search_statement(plan, tokens, owner, {DbSearchKind::CanvasNote}, {}, false, {.notes = share}),
                             plan.entity_limit));
        return parts;
    }
    add(search_statement(plan, tokens, owner,
                         {DbSearchKind::Context, DbSearchKind::CanvasApp, DbSearchKind::MessengerChat}, {}));
    add(search_statement(plan, tokens, owner, {DbSearchKind::CanvasSplit}, {}));
    note_slices = std::max<std::size_t>(note_slices, 1);
    for (std::size_t i = 0; i < note_slices; ++i)
        add(first_ranked(search_statement(plan, tokens, owner, {DbSearchKind::CanvasNote}, note_id_slice(i, note_slices)),
                         plan.entity_limit));
    return parts;
}

std::vector<SqlStatement> global_search_sql_top_parts(const GlobalSearchPlan& plan, const std::vector<std::string>& tokens,
                                                      const std::optional<std::string>& owner) {
    std::vector<SqlStatement> parts;
    const auto add = [&](std::optional<SqlStatement> part, std::string_view settings) {
        if (!part) return;
        part->settings = settings;
        parts.push_back(std::move(*part));
    };
    add(search_statement(plan, tokens, owner, {DbSearchKind::Context}, {}), {});
    add(search_statement(plan, tokens, owner, {DbSearchKind::CanvasApp, DbSearchKind::CanvasSplit}, {}, true),
        kSearchTopSettings);
    add(first_ranked(search_statement(plan, tokens, owner, {DbSearchKind::MessengerChat}, {}, true), plan.entity_limit),
        kSearchTopSettings);
    // The notes, the most rows to check, in slices of their ids on the connections left.
    constexpr std::size_t note_slices = kSearchParallelConnections - 3;
    for (std::size_t i = 0; i < note_slices; ++i)
        add(first_ranked(search_statement(plan, tokens, owner, {DbSearchKind::CanvasNote}, note_id_slice(i, note_slices), true),
                         plan.entity_limit),
            kSearchTopSettings);
    return parts;
}

} // namespace merivane::db
