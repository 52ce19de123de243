/*
 * Writes the context table and the active-context pointer in app_state row 1. Apart from creation,
 * the functions check their text fields first, then look the context up in the owner's scope, and
 * only then write. TRY leaves at the first failure, so a function with several statements relies
 * on the caller's transaction to keep them together. Visit times tie the functions to the
 * notification mute: leaving, switching and unarchiving stamp last_visit_at, and the mute test
 * must run before a stamp on the same context.
 */
#include "plugins/db/mutations/contexts.hpp"

#include <fmt/format.h>

#include "plugins/db/mutations/context_runtime.hpp"
#include "plugins/db/mutations/current_owner.hpp"
#include "plugins/db/mutations/profiles.hpp"
#include "plugins/db/mutations/statements.hpp"
#include "plugins/db/mutations/text_rules.hpp"

namespace merivane::db {
namespace {

// Turns a negative lookup into an error. Missing, deleted and foreign contexts share one message,
// so the caller cannot tell them apart. context_remove calls db_exists itself because absence
// counts as success there.
Result<> context_require_owned(DbSqlExecutor& tx, const std::string& context_id) {
    if (!TRY(db_exists(tx, context_id))) return fail(fmt::format("context {} is missing or unavailable", context_id));
    return {};
}

// Shared by leaving and switching away. The stamp is what the 8-hour test of
// unmute_context_notifications later measures from.
constexpr std::string_view kStampVisit = "UPDATE context SET last_visit_at = now() WHERE id = $1::uuid AND deleted = false";

} // namespace

Result<> context_create(DbSqlExecutor& tx, const types::args::ContextCreateArgs& args) {
    const auto owner = TRY(query_current_owner(tx));
    // The profile comes before the record's own fields: a foreign profile is reported first.
    std::string profile;
    // A profile named by the caller must belong to the owner, while an omitted one falls back to
    // the owner's default. Either way the INSERT below has a profile id to store.
    if (args.cef_profile_id) profile = TRY(cef_profile_check_owner(tx, *args.cef_profile_id, owner));
    else profile = TRY(cef_profile_ensure_default(tx, owner));
    TRY(require_non_empty(args.id, "id"));
    TRY(require_non_empty(args.title, "title"));
    TRY(require_non_empty(args.color, "color"));
    // An omitted description is stored as empty text and an omitted archived flag as false. In the
    // anonymous workspace user_id becomes NULL, which the owner test in context_switch_active
    // matches with IS NOT DISTINCT FROM.
    return db_execute_mutation_sql(tx,
                                   "INSERT INTO context (id, title, color, description, archived, user_id, cef_profile_id) "
                                   "VALUES ($1::uuid, $2, $3, $4, $5, $6::uuid, $7::uuid)",
                                   {args.id, args.title, args.color, args.description.value_or(""),
                                    args.archived.value_or(false), nullable_text(owner), profile});
}

Result<> context_update(DbSqlExecutor& tx, const types::args::ContextUpdateArgs& args) {
    TRY(require_non_empty(args.id, "id"));
    TRY(context_require_owned(tx, args.id));
    // Collects just the columns the caller sent, so an absent field keeps its stored value.
    // Sending only a title, for example, leaves description and color alone.
    SqlUpdateSet set;
    if (args.title) {
        TRY(require_non_empty(*args.title, "title"));
        sql_update_set_push(set, "title", *args.title);
    }
    // Unlike title and color, the description may be set to empty text, so it has no check.
    if (args.description) sql_update_set_push(set, "description", *args.description);
    if (args.color) {
        TRY(require_non_empty(*args.color, "color"));
        sql_update_set_push(set, "color", *args.color);
    }
    return db_update_entity_columns(tx, "context", set, args.id);
}

Result<> context_set_archived(DbSqlExecutor& tx, const types::args::IdMutationArgs& args, bool archived) {
    TRY(require_non_empty(args.id, "id"));
    TRY(context_require_owned(tx, args.id));
    // Archiving leaves last_visit_at and the mute as they are. Only unarchiving counts as a visit.
    if (archived)
        return db_execute_mutation_sql(tx, "UPDATE context SET archived = true WHERE id = $1::uuid AND deleted = false",
                                       {args.id});
    // This must come before the UPDATE, which stamps the visit. With a last visit 9 hours back the
    // mute is lifted here; after the stamp the gap would be 0 hours and the mute would stay.
    TRY(unmute_context_notifications(tx, args.id));
    return db_execute_mutation_sql(
        tx, "UPDATE context SET archived = false, last_visit_at = now() WHERE id = $1::uuid AND deleted = false", {args.id});
}

Result<> context_remove(DbSqlExecutor& tx, const types::args::IdMutationArgs& args) {
    TRY(require_non_empty(args.id, "id"));
    if (!TRY(db_exists(tx, args.id))) return {};
    // The row is really deleted, not flagged through the deleted column that the other statements
    // filter on.
    return db_execute_mutation_sql(tx, "DELETE FROM context WHERE id = $1::uuid", {args.id});
}

Result<> context_leave(DbSqlExecutor& tx, const types::args::ContextIdMutationArgs& args) {
    TRY(require_non_empty(args.context_id, "contextId"));
    TRY(context_require_owned(tx, args.context_id));
    TRY(db_execute_mutation_sql(tx, kStampVisit, {args.context_id}));
    return db_execute_mutation_sql(tx, "UPDATE app_state SET active_context_id = NULL WHERE id = 1", {});
}

Result<> context_switch_active(DbSqlExecutor& tx, const types::args::ContextSwitchActiveArgs& args) {
    TRY(require_non_empty(args.from_context_id, "fromContextId"));
    TRY(require_non_empty(args.to_context_id, "toContextId"));
    // The ownership test is part of the UPDATE, so check and change are one statement and
    // RETURNING yields a row only if the switch took place. IS NOT DISTINCT FROM treats two NULLs
    // as equal, which lets the anonymous workspace reach its unowned contexts.
    auto rows = tx.db_query("UPDATE app_state SET active_context_id = $1::uuid WHERE id = 1 AND EXISTS "
                            "(SELECT 1 FROM context WHERE context.id = $1::uuid AND context.deleted = false "
                            "AND context.user_id IS NOT DISTINCT FROM " MERIVANE_CURRENT_OWNER ") RETURNING 1 AS updated",
                            {args.to_context_id});
    if (!rows) return fail(Error::wrap("failed to switch active context", std::move(rows).error()));
    if (rows->empty()) return fail(fmt::format("context {} is missing or unavailable", args.to_context_id));
    // Unmute before any stamp: the 8-hour test sees the previous visit.
    TRY(unmute_context_notifications(tx, args.to_context_id));
    // The context being left may already be gone, for example just removed. The switch has
    // succeeded by then, so only its visit stamp is dropped.
    if (!TRY(db_exists(tx, args.from_context_id))) return {};
    return db_execute_mutation_sql(tx, kStampVisit, {args.from_context_id});
}

Result<> switch_context_cef_profile_mutation(DbSqlExecutor& tx, const SwitchContextCefProfileMutation& request) {
    TRY(require_non_empty(request.context_id, "contextId"));
    TRY(context_require_owned(tx, request.context_id));
    auto active = tx.db_query_optional_text("SELECT active_context_id::text FROM app_state WHERE id = 1");
    if (!active)
        return fail(Error::wrap("failed to read active context before CEF profile change", std::move(active).error()));
    // The outer optional is empty when no context is active, and then nothing stands in the way of
    // the change.
    if (*active && **active == request.context_id) return fail("cef_profile.context_active");
    const auto owner = TRY(query_current_owner(tx));
    TRY(cef_profile_check_owner(tx, request.cef_profile_id, owner));
    // IS DISTINCT FROM skips the write when the profile is already the requested one, yet still
    // counts a NULL profile as different.
    return db_execute_mutation_sql(tx,
                                   "UPDATE context SET cef_profile_id = $2::uuid WHERE id = $1::uuid AND deleted = false "
                                   "AND cef_profile_id IS DISTINCT FROM $2::uuid",
                                   {request.context_id, request.cef_profile_id});
}

} // namespace merivane::db
