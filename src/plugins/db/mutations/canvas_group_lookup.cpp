/*
 * Answers where a canvas member or group lies and which live members a group has. Member kinds
 * live in separate tables, so macros build one constant statement per table and a switch picks it
 * by kind. The single-row lookups join the context to apply the owner scope and report "not found"
 * as an empty optional, apart from a failed query, which is an error.
 * `require_context_canvas_group_member` builds on the member lookup and turns both absence and a
 * wrong context into refusals.
 */
#include "plugins/db/mutations/canvas_group_lookup.hpp"

#include <fmt/format.h>

namespace merivane::db {
namespace {

// The table name is joined by literal concatenation, so the argument must be a string literal,
// never a runtime value. `IS NOT DISTINCT FROM` counts two nulls as equal, so contexts without a
// user match when the current owner is null; a plain `=` would find none of them.
#define MERIVANE_MEMBER_PLACE(table)                                                                          \
    "SELECT member.context_id::text AS context_id, member.group_id::text AS group_id FROM " table " member " \
    "INNER JOIN context ON context.id = member.context_id WHERE member.id = $1::uuid "                       \
    "AND member.deleted = false AND context.deleted = false "                                                \
    "AND context.user_id IS NOT DISTINCT FROM " MERIVANE_CURRENT_OWNER

#define MERIVANE_GROUP_MEMBER_IDS(table) "SELECT id::text AS id FROM " table " WHERE group_id = $1::uuid AND deleted = false"

// The views point at string literals, which live as long as the program, so returning them is
// sound.
std::string_view member_place_sql(CanvasGroupMemberKind kind) {
    switch (kind) {
    case CanvasGroupMemberKind::App: return MERIVANE_MEMBER_PLACE("canvas_app");
    case CanvasGroupMemberKind::Split: return MERIVANE_MEMBER_PLACE("canvas_split");
    case CanvasGroupMemberKind::File: return MERIVANE_MEMBER_PLACE("canvas_file");
    case CanvasGroupMemberKind::Note: return MERIVANE_MEMBER_PLACE("canvas_note");
    }
    return MERIVANE_MEMBER_PLACE("canvas_app");
}

std::string_view group_member_ids_sql(CanvasGroupMemberKind kind) {
    switch (kind) {
    case CanvasGroupMemberKind::App: return MERIVANE_GROUP_MEMBER_IDS("canvas_app");
    case CanvasGroupMemberKind::Split: return MERIVANE_GROUP_MEMBER_IDS("canvas_split");
    case CanvasGroupMemberKind::File: return MERIVANE_GROUP_MEMBER_IDS("canvas_file");
    case CanvasGroupMemberKind::Note: return MERIVANE_GROUP_MEMBER_IDS("canvas_note");
    }
    return MERIVANE_GROUP_MEMBER_IDS("canvas_app");
}

#undef MERIVANE_MEMBER_PLACE
#undef MERIVANE_GROUP_MEMBER_IDS

constexpr std::string_view kGroupContext =
    "SELECT canvas_group.context_id::text AS context_id FROM canvas_group "
    "INNER JOIN context ON context.id = canvas_group.context_id WHERE canvas_group.id = $1::uuid "
    "AND canvas_group.deleted = false AND context.deleted = false "
    "AND context.user_id IS NOT DISTINCT FROM " MERIVANE_CURRENT_OWNER;

} // namespace

// There are two layers to read: the `Result` fails on an empty id or a query error, while an empty
// optional inside a success means that no row passed the conditions.
Result<std::optional<CanvasMemberPlace>> load_canvas_group_member(DbSqlExecutor& tx, const CanvasGroupMemberRef& member) {
    if (member.id.empty()) return fail("member.id must be a non-empty string");
    auto rows = tx.db_query(member_place_sql(member.kind), {member.id});
    if (!rows)
        return fail(Error::wrap(fmt::format("failed to query canvas {} {}", canvas_member_word(member.kind), member.id),
                                std::move(rows).error()));
    if (rows->empty()) return std::optional<CanvasMemberPlace>();
    const Json& row = rows->front();
    CanvasMemberPlace place;
    if (auto it = row.find("context_id"); it != row.end() && it->is_string()) place.context_id = it->get<std::string>();
    // A null `group_id` is not a string, so the field stays empty, which is how a member in no
    // group is told apart from one in a group.
    if (auto it = row.find("group_id"); it != row.end() && it->is_string()) place.group_id = it->get<std::string>();
    return std::optional<CanvasMemberPlace>(std::move(place));
}

Result<std::optional<std::string>> load_canvas_group_context(DbSqlExecutor& tx, const std::string& group_id) {
    auto rows = tx.db_query(kGroupContext, {group_id});
    if (!rows) return fail(Error::wrap("failed to query canvas group", std::move(rows).error()));
    if (rows->empty()) return std::optional<std::string>();
    const Json& row = rows->front();
    auto it = row.find("context_id");
    if (it == row.end() || !it->is_string()) return std::optional<std::string>();
    return std::optional<std::string>(it->get<std::string>());
}

// Runs one query per member kind and merges the ids into one set. The first failure ends the whole
// load, because a partial set would make a group look smaller than it is.
Result<CanvasMemberSet> load_canvas_group_members(DbSqlExecutor& tx, const std::string& group_id) {
    CanvasMemberSet members;
    for (auto kind : kCanvasMemberKinds) {
        auto rows = tx.db_query(group_member_ids_sql(kind), {group_id});
        if (!rows)
            return fail(Error::wrap(fmt::format("failed to query {} canvas group members", canvas_member_word(kind)),
                                    std::move(rows).error()));
        for (const auto& row : *rows) {
            auto it = row.find("id");
            if (it == row.end() || !it->is_string()) return fail("canvas group member id is invalid");
            // The key is made from kind and id together, as it is for the callers' patches, so the
            // sets can be compared directly.
            members.insert(canvas_member_key({kind, it->get<std::string>()}));
        }
    }
    return members;
}

Result<CanvasMemberPlace> require_context_canvas_group_member(DbSqlExecutor& tx, const CanvasGroupMemberRef& member,
                                                              const std::string& context_id) {
    auto place = TRY(load_canvas_group_member(tx, member));
    const auto word = canvas_member_word(member.kind);
    if (!place) return fail(fmt::format("canvas {} {} is missing or unavailable", word, member.id));
    // Checked after absence, so this message is given only for a member the current owner can
    // reach.
    if (place->context_id != context_id)
        return fail(fmt::format("canvas {} {} belongs to another context", word, member.id));
    return std::move(*place);
}

} // namespace merivane::db
