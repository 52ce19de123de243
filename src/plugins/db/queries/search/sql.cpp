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

// The placeholders of one token: the word itself, and the text put between the ILIKE wildcards.
// Tokens hold only letters, digits and apostrophes, so both are the same parameter; a token that
// ever held `%`, `_` or `\` would get an escaped copy of its own as the pattern.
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

// A token compared with a field expression: a word similar to it, or the token inside it.
std::string match_sql(const std::string& x, const TokenParams& token) {
    return fmt::format("({0} <% {1} OR {1} ILIKE '%' || {2} || '%')", token.word, x, token.pattern);
}

std::string score_sql(const std::string& x, const TokenParams& token) {
    return fmt::format("CASE WHEN {1} ILIKE '%' || {2} || '%' THEN 1.0::real ELSE word_similarity({0}, {1}) END",
                       token.word, x, token.pattern);
}

std::string field_columns(std::string_view field_kind, int field_order, std::size_t token_order, const std::string& x,
                          const TokenParams& token) {
    return fmt::format("'{}'::text AS field_kind, {}::integer AS field_order, {}::bigint AS token_order, {} AS score ",
                       field_kind, field_order, token_order, score_sql(x, token));
}

// The rows of `table` (under `alias`) that match: alone in a subquery behind OFFSET 0, the match
// is planned by itself from the table's trigram index, whatever the estimate of the owner filter
// around it would otherwise make the planner start from.
std::string matching_rows(std::string_view table, std::string_view alias, const std::string& match) {
    return fmt::format("(SELECT {1}.* FROM {0} AS {1} WHERE {2} AND {1}.deleted = false OFFSET 0) AS {1}", table, alias, match);
}

std::string split_payload() {
    return fmt::format("jsonb_build_object( 'leftAppId', left_app.id::text, 'leftName', {}, 'leftUrl', {}, "
                       "'rightAppId', right_app.id::text, 'rightName', {}, 'rightUrl', {} ) AS payload, ",
                       canvas_app_search_name_sql("left_app"), canvas_app_search_url_sql("left_app"),
                       canvas_app_search_name_sql("right_app"), canvas_app_search_url_sql("right_app"));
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
    plan.include_archived = filters && filters->include_archived;
    return plan;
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

std::optional<SqlStatement> global_search_sql(const GlobalSearchPlan& plan, const std::vector<std::string>& tokens,
                                              const std::optional<std::string>& owner) {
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
    std::vector<TokenParams> token_params;
    for (const auto& token : tokens) {
        statement.params.push_back(token);
        const std::string word = fmt::format("${}::text", statement.params.size());
        token_params.push_back({word, word});
    }
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        std::string escaped = escape_like(tokens[i]);
        if (escaped == tokens[i]) continue;
        statement.params.push_back(std::move(escaped));
        token_params[i].pattern = fmt::format("${}::text", statement.params.size());
    }

    const bool contexts = plan.context_limit > 0 && plan.has_kind(DbSearchKind::Context);
    const bool entities = plan.entity_limit > 0;
    const std::string app_name = canvas_app_search_name_sql("canvas_app");
    const std::string app_url = canvas_app_search_url_sql("canvas_app");
    const std::string app_payload = fmt::format(
        "jsonb_build_object( 'name', {}, 'url', {}, 'icon', canvas_app.icon ) AS payload, ", app_name, app_url);

    std::vector<std::string> arms;
    // Canvas apps matching a token by name or by address, found once and shared by the app and
    // split arms: materialized, each is read from its index a single time.
    std::vector<std::string> shared_matches;
    const bool app_matches = entities && (plan.has_kind(DbSearchKind::CanvasApp) || plan.has_kind(DbSearchKind::CanvasSplit));
    auto app_match = [](std::size_t order, bool url) { return fmt::format("app_{}_{}", url ? "url" : "name", order); };
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const std::size_t order = i + 1;
        const TokenParams& token = token_params[i];
        if (app_matches) {
            for (bool url : {false, true}) {
                const std::string x = url ? app_url : app_name;
                shared_matches.push_back(fmt::format(
                    "{} AS MATERIALIZED ( SELECT canvas_app.* FROM canvas_app WHERE {} AND canvas_app.deleted = false )",
                    app_match(order, url), match_sql(x, token)));
            }
        }
        if (contexts) {
            const std::string x = "context.title";
            arms.push_back(fmt::format(
                "SELECT 'context'::text AS candidate_kind, context.id::text AS id, {}jsonb_build_object( 'title', "
                "context.title, 'lastVisitAt', EXTRACT(EPOCH FROM context.last_visit_at)::double precision ) AS "
                "payload, {}FROM {} WHERE {}",
                kContextColumns, field_columns("title", 1, order, x, token),
                matching_rows("context", "context", match_sql(x, token)), filter));
        }
        if (entities && plan.has_kind(DbSearchKind::CanvasApp)) {
            for (const auto& [field, field_order, x] :
                 {std::tuple{"name", 1, app_name}, std::tuple{"url", 2, app_url}}) {
                arms.push_back(fmt::format(
                    "SELECT 'canvasApp'::text AS candidate_kind, canvas_app.id::text AS id, {}{}{}FROM {} AS canvas_app "
                    "INNER JOIN context ON context.id = canvas_app.context_id WHERE {}",
                    kContextColumns, app_payload, field_columns(field, field_order, order, x, token),
                    app_match(order, field_order == 2), filter));
            }
        }
        if (entities && plan.has_kind(DbSearchKind::CanvasSplit)) {
            struct SplitArm {
                const char* field;
                int order;
                const char* side;
                bool url;
            };
            for (const auto& arm : {SplitArm{"leftName", 1, "left_app", false}, SplitArm{"leftUrl", 3, "left_app", true},
                                    SplitArm{"rightName", 2, "right_app", false},
                                    SplitArm{"rightUrl", 4, "right_app", true}}) {
                const std::string side = arm.side;
                const bool left = side == "left_app";
                const std::string other = left ? "right_app" : "left_app";
                const std::string x = arm.url ? canvas_app_search_url_sql(side) : canvas_app_search_name_sql(side);
                const std::string join = fmt::format("canvas_split.{}_app_id = {}.id", left ? "left" : "right", side);
                const std::string other_join = fmt::format(
                    "INNER JOIN canvas_app AS {0} ON {0}.id = canvas_split.{1}_app_id AND {0}.context_id = "
                    "canvas_split.context_id AND {0}.deleted = false",
                    other, left ? "right" : "left");
                arms.push_back(fmt::format(
                    "SELECT 'canvasSplit'::text AS candidate_kind, canvas_split.id::text AS id, {}{}{}FROM {} AS {} "
                    "INNER JOIN canvas_split ON {} AND {}.context_id = canvas_split.context_id AND "
                    "canvas_split.deleted = false {} INNER JOIN context ON context.id = canvas_split.context_id WHERE {}",
                    kContextColumns, split_payload(), field_columns(arm.field, arm.order, order, x, token),
                    app_match(order, arm.url), side, join, side, other_join, filter));
            }
        }
        if (entities && plan.has_kind(DbSearchKind::CanvasNote)) {
            const std::string x = "canvas_note.content";
            arms.push_back(fmt::format(
                "SELECT 'canvasNote'::text AS candidate_kind, canvas_note.id::text AS id, {}jsonb_build_object('content', "
                "canvas_note.content) AS payload, {}FROM {} INNER JOIN context ON context.id = canvas_note.context_id "
                "WHERE {}",
                kContextColumns, field_columns("content", 1, order, x, token),
                matching_rows("canvas_note", "canvas_note", match_sql(x, token)), filter));
        }
        if (entities && plan.has_kind(DbSearchKind::MessengerChat)) {
            const std::string x = "messenger_added_chat.title";
            arms.push_back(fmt::format(
                "SELECT 'messengerChat'::text AS candidate_kind, messenger_added_chat.chat_ref::text AS id, "
                "{}jsonb_build_object( 'addedChatId', messenger_added_chat.id::text, 'title', "
                "messenger_added_chat.title, 'messenger', messenger_added_chat.messenger::text ) AS payload, {}FROM {} "
                "INNER JOIN context ON context.id = messenger_added_chat.context_id WHERE {}",
                kContextColumns, field_columns("title", 1, order, x, token),
                matching_rows("messenger_added_chat", "messenger_added_chat", match_sql(x, token)), filter));
        }
    }
    if (arms.empty()) return std::nullopt;

    std::string joined;
    for (const auto& arm : arms) {
        if (!joined.empty()) joined += " UNION ALL ";
        joined += arm;
    }
    std::string with;
    for (const auto& m : shared_matches) with += m + ", ";
    statement.sql = fmt::format(
        "WITH {}matched_field AS ( {} ), ranked_field AS ( SELECT matched_field.*, ROW_NUMBER() OVER ( PARTITION BY "
        "candidate_kind, id, context_id, token_order ORDER BY score DESC, field_order ) AS field_rank FROM "
        "matched_field ) SELECT candidate_kind, id, context_id, context_title, context_color, payload, "
        "AVG(score)::double precision AS score, jsonb_agg(field_kind ORDER BY token_order) AS matched_fields FROM "
        "ranked_field WHERE field_rank = 1 GROUP BY candidate_kind, id, context_id, context_title, context_color, "
        "payload HAVING COUNT(*) = {}",
        with, joined, tokens.size());
    return statement;
}

} // namespace merivane::db
