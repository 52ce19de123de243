/*
 * Judges one incoming shape row against rows already stored and says whether it can be applied
 * now. check_table_rules picks the rule by table key, and the rule returns kRowReady,
 * kRowDeferred, kRowSkipped or an error. Rows that depend on an absent or deleted parent are
 * mostly deferred, while rows that contradict a stored owner, context or payload fail. The SQL
 * written here only reads; lookups of a member's group go to the ShapeRowBatch when the caller
 * passes one, and to the database otherwise.
 */
#include <cctype>

#include "plugins/db/sync/shape/row_apply.hpp"
#include "support/json/uuid.hpp"

namespace merivane::db {
namespace {

// Returns the user's other undeleted profiles that clash with the row: the same name ignoring
// case, or, when $4 is true, a current default. The row's own id is left out, so applying the same
// profile again does not clash with itself. For a default row named "Work", a stored "work" comes
// back with name_conflict true, and a stored default "Home" comes back with name_conflict false.
constexpr const char* kProfileConflictSql =
    "SELECT id::text AS id,\n                lower(name) = lower($3) AS name_conflict,\n                is_default,\n"
    "                new\n           FROM cef_profile\n          WHERE id != $2::uuid\n"
    "            AND user_id = $1::uuid\n            AND deleted = false\n"
    "            AND (lower(name) = lower($3) OR (is_default AND $4::boolean))";
constexpr const char* kProfileOwnerSql = "SELECT user_id::text AS user_id, deleted\n           FROM cef_profile\n          WHERE id = $1::uuid";
// An unknown group id matches no row, so EXISTS is false and a new group passes; only a stored
// group with another context makes it true.
constexpr const char* kGroupMovedSql =
    "SELECT EXISTS (\n           SELECT 1 FROM canvas_group\n           WHERE id = $1::uuid\n"
    "             AND context_id <> $2::uuid\n         ) AS exists";
constexpr const char* kAppOfSplitSql = "SELECT context_id::text AS context_id, deleted\n             FROM canvas_app\n             WHERE id = $1::uuid";
constexpr const char* kGroupOfMemberSql = "SELECT context_id::text AS context_id, deleted\n         FROM canvas_group\n         WHERE id = $1::uuid";
constexpr const char* kFiniteSql = "SELECT isfinite($1::timestamptz) AS finite";
constexpr const char* kAppOfEventSql = "SELECT context_id::text AS context_id, deleted FROM canvas_app WHERE id = $1::uuid";

// Goes through the clashing profiles in turn. Every reason to wait is tried before the name clash
// is treated as an error, so the order of the tests decides between a deferral and a failure.
Result<std::string> profile_rule(SyncSql& sql, const std::string& user_id, const Json& row) {
    const auto id = TRY(row_string_field(row, "id"));
    const auto name = TRY(row_string_field(row, "name"));
    auto is_default = row.find("is_default");
    // The incoming flag must be a JSON boolean, because it is bound as $4::boolean and steers the
    // default test below. Text such as "t" is refused here, although json_field_is_true accepts it
    // on the stored rows.
    if (is_default == row.end() || !is_default->is_boolean()) return fail("cef_profile shape row is missing is_default");
    const bool incoming_default = is_default->get<bool>();
    auto others = TRY(sync_sql_query_rows(sql, kProfileConflictSql, {user_id, id, name, incoming_default}));
    for (const auto& other : others) {
        if (!other.is_object()) return fail(kSyncRowNotObject);
        const auto other_id = TRY(row_string_field(other, "id"));
        // Two defaults for one user defer the row even when the names clash too.
        if (incoming_default && json_field_is_true(other, "is_default")) return std::string(kRowDeferred);
        if (json_field_is_true(other, "new")) return std::string(kRowDeferred);
        if (TRY(has_pending_local_upsert(sql, user_id, "cef_profile", other_id))) return std::string(kRowDeferred);
        // Reached only when no reason to wait applied to this profile, so a name clash left at
        // this point ends in an error.
        if (json_field_is_true(other, "name_conflict"))
            return fail("cef_profile shape contains unresolved name conflict for " + name);
    }
    return std::string(kRowReady);
}

// A context needs a live profile of the same user: an absent or deleted one defers the row.
Result<std::string> context_profile_rule(SyncSql& sql, const std::string& user_id, const Json& row) {
    const auto profile_id = TRY(row_string_field(row, "cef_profile_id"));
    auto profile = TRY(sync_sql_query(sql, kProfileOwnerSql, {profile_id}));
    if (!profile) return std::string(kRowDeferred);
    if (!profile->is_object()) return fail(kSyncRowNotObject);
    // The owner is compared before the deleted flag is read, so a deleted profile of another user
    // is an error and not a deferral.
    if (json_string_value(*profile, "user_id") == user_id)
        return std::string(json_field_is_true(*profile, "deleted") ? kRowDeferred : kRowReady);
    return fail("context shape cef_profile user_id mismatch");
}

// Accepts '#' with six or eight hex digits in either case: "#1a2B3c" has 7 characters and passes,
// "#fff" has 4 and fails.
bool is_hex_color(const std::string& color) {
    if (color.size() != 7 && color.size() != 9) return false;
    if (color[0] != '#') return false;
    // The cast to unsigned char is required, since std::isxdigit has undefined behaviour for
    // negative char values other than EOF.
    for (std::size_t i = 1; i < color.size(); ++i)
        if (!std::isxdigit(static_cast<unsigned char>(color[i]))) return false;
    return true;
}

// Gives a type name in every case, because the comparison built in check_usage_event_row puts "::"
// after each placeholder.
std::string cast_or_text(const SyncColumn& column) {
    auto cast = sync_column_cast_name(column.type);
    return cast.empty() ? std::string("text") : std::string(cast);
}

} // namespace

// Compares with the stored group, so it has to run before the incoming row overwrites that group.
Result<> check_group_context_unchanged(SyncSql& sql, const Json& row) {
    const auto id = TRY(row_string_field(row, "id"));
    const auto context_id = TRY(row_string_field(row, "context_id"));
    if (TRY(sync_sql_query_flag(sql, kGroupMovedSql, {id, context_id}))) return fail("canvas_group context_id is immutable");
    return {};
}

Result<> check_group_color(const Json& row) {
    const auto color = TRY(row_string_field(row, "color"));
    if (!is_hex_color(color)) return fail("canvas_group color must be a hex color");
    return {};
}

// Looks up the left app, then the right, and the first one that is not in order decides the
// answer. With the left app missing and the right one in another context, the row is deferred; the
// mismatch shows up as an error once the left app is there.
Result<std::string> check_split_members(SyncSql& sql, const Json& row) {
    const auto context_id = TRY(row_string_field(row, "context_id"));
    for (const char* side : {"left_app_id", "right_app_id"}) {
        const auto member = TRY(row_string_field(row, side));
        auto app = TRY(sync_sql_query(sql, kAppOfSplitSql, {member}));
        if (!app) return std::string(kRowDeferred);
        if (!app->is_object()) return fail(kSyncRowNotObject);
        if (json_field_is_true(*app, "deleted")) return std::string(kRowDeferred);
        if (json_string_value(*app, "context_id") != context_id) return fail("canvas_split member context mismatch");
    }
    return std::string(kRowReady);
}

Result<std::optional<Json>> load_member_group(SyncSql& sql, const std::string& group_id) {
    return sync_sql_query(sql, kGroupOfMemberSql, {group_id});
}

// A member without a group, whether group_id is absent or null, is ready without a lookup. An
// empty string is not null and goes on to the lookup.
Result<std::string> check_group_membership(SyncSql& sql, const Json& row, ShapeRowBatch* batch) {
    auto group = row.find("group_id");
    if (group == row.end() || group->is_null()) return std::string(kRowReady);
    if (!group->is_string()) return fail("canvas member group_id must be a UUID string or null");
    const auto context_id = TRY(row_string_field(row, "context_id"));
    std::optional<Json> found;
    // A batch answers in place of the database, so the caller's choice of batch or null decides
    // which state of the group is seen.
    if (batch) found = TRY(batch->group(group->get<std::string>()));
    else found = TRY(load_member_group(sql, group->get<std::string>()));
    if (!found) return std::string(kRowDeferred);
    if (!found->is_object()) return fail(kSyncRowNotObject);
    // Deleted is tested before the context here, so a deleted group of another context defers the
    // row and does not fail it.
    if (json_field_is_true(*found, "deleted")) return std::string(kRowDeferred);
    if (json_string_value(*found, "context_id") == context_id) return std::string(kRowReady);
    return fail("canvas member group context mismatch");
}

// Checks the event's own fields, then compares it with a stored event of the same id, and looks up
// the parent app last. A changed payload therefore fails even when the app is missing or deleted.
Result<std::string> check_usage_event_row(SyncSql& sql, const SyncTableDef& table, const Json& row) {
    constexpr const char* kUnsupported = "unsupported usage event entity or action";
    const auto id = TRY(row_string_field(row, "id"));
    const auto entity_type = TRY(row_string_field(row, "entity_type"));
    if (entity_type != "context" && entity_type != "canvas_app") return fail(kUnsupported);
    const auto event_type = TRY(row_string_field(row, "event_type"));
    if (event_type != "open") return fail(kUnsupported);
    const auto entity_id = TRY(row_string_field(row, "entity_id"));
    const auto context_id = TRY(row_string_field(row, "context_id"));
    if (entity_type == "context") {
        // Both ids are parsed and written out again before the comparison, so two spellings of one
        // UUID, such as upper and lower case, count as equal.
        auto entity = TRY(wire::Uuid::parse(entity_id));
        auto context = TRY(wire::Uuid::parse(context_id));
        if (entity.to_string() != context.to_string()) return fail("usage event context entity mismatch");
    }
    const auto occurred_at = TRY(row_string_field(row, "occurred_at"));
    // PostgreSQL accepts 'infinity' as a timestamptz, so a successful cast alone does not prove a
    // real point in time.
    if (!TRY(sync_sql_query_flag(sql, kFiniteSql, {occurred_at}))) return fail("usage history timestamp must be finite");

    // The id takes $1, so the first apply column is bound as $2. For entity_id with a uuid cast
    // and event_type without one, the condition reads "entity_id IS DISTINCT FROM $2::uuid OR
    // event_type IS DISTINCT FROM $3::text".
    std::vector<Json> params = {id};
    std::string conditions;
    for (auto column : table.apply_columns) {
        const SyncColumn* declared = nullptr;
        for (const auto& c : table.columns)
            if (c.name == column) declared = &c;
        if (!declared) return fail("sync table " + std::string(table.key) + " has no column " + std::string(column));
        // The value is pushed before its placeholder is written, so params.size() is already this
        // column's number. Each apply column must hold a string in the row, or the check fails.
        params.push_back(TRY(row_string_field(row, column)));
        if (!conditions.empty()) conditions += " OR ";
        // IS DISTINCT FROM also reports a stored NULL as different; with <> the comparison would
        // be NULL and the change would go unnoticed.
        conditions += std::string(column) + " IS DISTINCT FROM $" + std::to_string(params.size()) + "::" + cast_or_text(*declared);
    }
    // A table name cannot be bound as a parameter, so it passes the identifier check before it is
    // joined into the text.
    TRY(sync_check_identifier(table.table));
    const std::string statement = "SELECT EXISTS (\n           SELECT 1 FROM " + std::string(table.table) +
                                  " WHERE id = $1::uuid AND (" + conditions + ")\n         ) AS exists";
    // A new id finds no row and a repeated, identical event finds no difference, so both pass.
    if (TRY(sync_sql_query_flag(sql, statement, params)))
        return fail(std::string(table.key) + " event payload is immutable");

    if (entity_type == "canvas_app") {
        auto app = TRY(sync_sql_query(sql, kAppOfEventSql, {entity_id}));
        if (!app) return std::string(kRowDeferred);
        // The context is compared before the deleted flag, so an event under a deleted app of
        // another context fails and is not skipped.
        if (!app->is_object() || json_string_value(*app, "context_id") != context_id)
            return fail("usage event parent app context mismatch");
        // A missing app may still arrive, so that case waits; an event of a deleted app is dropped
        // from the apply instead.
        if (json_field_is_true(*app, "deleted")) return std::string(kRowSkipped);
    }
    return std::string(kRowReady);
}

// Runs the rule for the table's key and hands its answer or error straight back.
Result<std::string> check_table_rules(SyncSql& sql, const std::string& user_id, const SyncTableDef& table,
                                      const Json& row, ShapeRowBatch* batch) {
    const auto key = table.key;
    if (key == "cef_profile") return profile_rule(sql, user_id, row);
    if (key == "context") return context_profile_rule(sql, user_id, row);
    if (key == "canvas_group") {
        // Neither group check can defer, so a group row is either ready or an error.
        TRY(check_group_context_unchanged(sql, row));
        TRY(check_group_color(row));
        return std::string(kRowReady);
    }
    if (key == "canvas_split") {
        // A split is a group member as well as a pair of apps. An answer other than ready for its
        // group is returned before the apps are looked up.
        auto membership = TRY(check_group_membership(sql, row, batch));
        if (membership != kRowReady) return membership;
        return check_split_members(sql, row);
    }
    if (key == "canvas_app" || key == "canvas_note" || key == "canvas_file") return check_group_membership(sql, row, batch);
    if (key == "usage_event") return check_usage_event_row(sql, table, row);
    // Tables without a rule of their own are ready as they come.
    return std::string(kRowReady);
}

} // namespace merivane::db
