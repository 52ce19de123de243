/*
 * Creates, changes, closes and dissolves the pairing of two canvas apps in a split. The mutations
 * check their arguments first, then compare them with stored rows, and only then write. Group
 * membership, the split's row and the context's active view are changed by separate calls, so a
 * change to one of them usually needs the others kept in step. A failing step returns at once and
 * leaves earlier writes to the caller's transaction.
 */
#include "plugins/db/mutations/splitscreen.hpp"

#include <fmt/format.h>

#include "plugins/db/mutations/canvas_group_lookup.hpp"
#include "plugins/db/mutations/canvas_group_plan.hpp"
#include "plugins/db/mutations/canvas_members_remove.hpp"
#include "plugins/db/mutations/canvas_splits.hpp"
#include "plugins/db/mutations/statements.hpp"
#include "plugins/db/mutations/text_rules.hpp"

namespace merivane::db {
namespace {

using types::CanvasGroupMemberKind;

// Read before replacing a member and before dissolving a split, to learn whether the split in
// question is the one the context now shows.
constexpr std::string_view kActiveSplit = "SELECT active_split_id::text FROM context_runtime WHERE id = $1::uuid";

Result<> require_context(DbSqlExecutor& tx, const std::string& context_id) {
    if (!TRY(db_exists(tx, context_id))) return fail(fmt::format("context {} is missing or unavailable", context_id));
    return {};
}

// Stops at the first empty value, in the order listed, so that order decides which key is
// reported. The pairs hold pointers to the arguments to avoid copying them.
Result<> require_all_non_empty(std::initializer_list<std::pair<const std::string*, std::string_view>> args) {
    for (const auto& [value, key] : args) TRY(require_non_empty(*value, key));
    return {};
}

} // namespace

// Inserts the split, settles the groups of its two apps and makes it the active view. The order
// matters: the later calls are given the new split's id, so its row is written first.
Result<> splitscreen_create_and_activate_split(DbSqlExecutor& tx,
                                               const types::args::SplitscreenCreateAndActivateArgs& args) {
    TRY(require_all_non_empty({{&args.context_id, "contextId"},
                               {&args.split_id, "splitId"},
                               {&args.left_app_id, "leftAppId"},
                               {&args.right_app_id, "rightAppId"},
                               {&args.source_app_id, "sourceAppId"}}));
    // The source must be one of the two members: left A, right B and source C is refused, as is A
    // on both sides.
    if (args.left_app_id == args.right_app_id ||
        (args.source_app_id != args.left_app_id && args.source_app_id != args.right_app_id))
        return fail("invalid split source or members");
    TRY(check_split_apps(tx, args.context_id, args.left_app_id, args.right_app_id));
    const auto source = TRY(load_canvas_group_member(tx, {CanvasGroupMemberKind::App, args.source_app_id}));
    // The split joins the source app's group; a source that is not found or has no group gives
    // null. This is read before the fallout call below, which is handed the same app and could
    // change its group.
    const Json source_group = source && source->group_id ? Json(*source->group_id) : Json(nullptr);
    TRY(db_execute_mutation_sql(
        tx,
        "INSERT INTO canvas_split (id, context_id, position_x, position_y, scale, left_app_id, right_app_id, group_id) "
        "VALUES ($1::uuid, $2::uuid, $3, $4, $5, $6::uuid, $7::uuid, $8::uuid)",
        {args.split_id, args.context_id, args.placement.x, args.placement.y, args.placement.scale, args.left_app_id,
         args.right_app_id, source_group}));
    TRY(canvas_group_plan_fallout(
        tx, {{CanvasGroupMemberKind::App, args.left_app_id}, {CanvasGroupMemberKind::App, args.right_app_id}},
        CanvasGroupMemberRef{CanvasGroupMemberKind::Split, args.split_id}));
    // The view is set either to a split, as here, or to a single app with a side, as when a member
    // is closed; the unused arguments are passed empty.
    TRY(context_runtime_set_active_view(tx, args.context_id, args.split_id, std::nullopt, std::nullopt));
    TRY(touch_canvas_app_last_activated(tx, args.left_app_id));
    return touch_canvas_app_last_activated(tx, args.right_app_id);
}

// Swaps one app of the active split for another. The caller states the members it expects, and the
// swap goes ahead only if the stored split still has them on the same sides, so a request based on
// an old state fails instead of overwriting a newer one.
Result<> splitscreen_replace_active_member(DbSqlExecutor& tx,
                                           const types::args::SplitscreenReplaceActiveMemberArgs& args) {
    TRY(require_all_non_empty({{&args.context_id, "contextId"},
                               {&args.split_id, "splitId"},
                               {&args.expected_left_app_id, "expectedLeftAppId"},
                               {&args.expected_right_app_id, "expectedRightAppId"},
                               {&args.outgoing_app_id, "outgoingAppId"},
                               {&args.incoming_app_id, "incomingAppId"}}));
    if (args.expected_left_app_id == args.expected_right_app_id || args.incoming_app_id == args.expected_left_app_id ||
        args.incoming_app_id == args.expected_right_app_id)
        return fail("split replacement members must be distinct");
    SqlUpdateSet set;
    // The outgoing app picks the column. With expected members A and B, outgoing B and incoming C,
    // only right_app_id is set, to C. An outgoing app that is neither fails before any query runs.
    if (args.outgoing_app_id == args.expected_left_app_id) sql_update_set_push(set, "left_app_id", args.incoming_app_id);
    else if (args.outgoing_app_id == args.expected_right_app_id)
        sql_update_set_push(set, "right_app_id", args.incoming_app_id);
    else return fail("outgoing app is not a member of the expected split");

    TRY(require_context(tx, args.context_id));
    const auto split = TRY(canvas_split_members(tx, args.split_id));
    if (!split) return fail(fmt::format("canvasSplit {} is missing", args.split_id));
    // Sides count too: a stored split of B and A does not match the expected A and B.
    if (split->context_id != args.context_id || split->left_app_id != args.expected_left_app_id ||
        split->right_app_id != args.expected_right_app_id)
        return fail(fmt::format("canvasSplit {} members changed", args.split_id));
    const auto active = TRY(db_query_string_value(tx, kActiveSplit, {args.context_id}));
    // Only the split the context now shows can have a member replaced.
    if (active != args.split_id) return fail(fmt::format("canvasSplit {} is not active", args.split_id));
    if (!TRY(db_context_canvas_app_exists(tx, args.context_id, args.incoming_app_id)))
        return fail(fmt::format("canvasApp {} is missing or belongs to another context", args.incoming_app_id));
    // Keeps an app in at most one live split of its context. Splits marked deleted do not count,
    // and the split being changed is left out.
    if (TRY(db_query_flag(tx,
                          "SELECT EXISTS (SELECT 1 FROM canvas_split WHERE context_id = $1::uuid AND id <> $2::uuid "
                          "AND deleted = false AND (left_app_id = $3::uuid OR right_app_id = $3::uuid)) AS exists",
                          {args.context_id, args.split_id, args.incoming_app_id})))
        return fail(fmt::format("canvasApp {} already belongs to another split", args.incoming_app_id));
    // Only the incoming app is passed on; the outgoing app's group is not touched here. No split
    // takes its place, hence the empty last argument.
    TRY(canvas_group_plan_fallout(tx, {{CanvasGroupMemberKind::App, args.incoming_app_id}}, std::nullopt));
    TRY(db_update_entity_columns(tx, "canvas_split", set, args.split_id));
    return touch_canvas_app_last_activated(tx, args.incoming_app_id);
}

// Ends a split by closing one member and showing the other alone. Unlike a replacement, it does
// not require the split to be active.
Result<> splitscreen_close_member(DbSqlExecutor& tx, const types::args::SplitscreenCloseMemberArgs& args) {
    TRY(require_all_non_empty({{&args.context_id, "contextId"},
                               {&args.split_id, "splitId"},
                               {&args.closing_app_id, "closingAppId"},
                               {&args.remaining_app_id, "remainingAppId"}}));
    TRY(require_context(tx, args.context_id));
    const auto split = TRY(canvas_split_members(tx, args.split_id));
    if (!split) return fail(fmt::format("canvasSplit {} is missing", args.split_id));
    if (split->context_id != args.context_id)
        return fail(fmt::format("canvasSplit {} belongs to another context", args.split_id));
    const auto in_split = [&](const std::string& app) { return app == split->left_app_id || app == split->right_app_id; };
    // The two ids must differ and both be in the split, so together they are exactly its left and
    // right members.
    if (args.closing_app_id == args.remaining_app_id || !in_split(args.closing_app_id) ||
        !in_split(args.remaining_app_id))
        return fail(fmt::format("canvasSplit {} does not contain requested members", args.split_id));
    // Two separate facts come back: an empty value means the app was not found, and the value
    // inside tells whether it is attached. Test for presence first, then read the value with "*".
    const auto closing_attached = TRY(canvas_app_attachment(tx, args.context_id, args.closing_app_id));
    if (!closing_attached) return fail(fmt::format("canvasApp {} is missing or invalid", args.closing_app_id));
    // For the remaining app only its presence matters; whether it is attached changes nothing
    // here.
    if (!TRY(canvas_app_attachment(tx, args.context_id, args.remaining_app_id)))
        return fail(fmt::format("canvasApp {} is missing or invalid", args.remaining_app_id));

    // The remaining app is deliberately not listed, since everything listed is handed to the
    // removal cascade when the closing app is not attached.
    const std::vector<CanvasGroupMemberRef> closing = {{CanvasGroupMemberKind::Split, args.split_id},
                                                       {CanvasGroupMemberKind::App, args.closing_app_id}};
    if (*closing_attached) {
        // An attached app stays in the workspace, hidden from the canvas and out of any group.
        TRY(canvas_group_plan_fallout(tx, closing, std::nullopt));
        // This branch does not run the cascade, so the split's row has to be deleted here.
        TRY(db_execute_mutation_sql(tx, "DELETE FROM canvas_split WHERE id = $1::uuid", {args.split_id}));
        TRY(db_execute_mutation_sql(tx, "UPDATE canvas_app SET visible_on_canvas = false WHERE id = $1::uuid AND deleted = false",
                                    {args.closing_app_id}));
    } else {
        TRY(canvas_members_remove_cascade(tx, closing));
    }
    // Uses the members read before the split was removed. If A was left, B right and B closes, A
    // remains with side "left".
    const std::string side = args.remaining_app_id == split->left_app_id ? "left" : "right";
    TRY(context_runtime_set_active_view(tx, args.context_id, std::nullopt, args.remaining_app_id, side));
    return touch_canvas_app_last_activated(tx, args.remaining_app_id);
}

// Dissolves a split without naming any app for removal. A split that no longer exists is no error,
// so a repeated request succeeds, provided the context is still available.
Result<> splitscreen_destroy_relation(DbSqlExecutor& tx, const types::args::SplitscreenDestroyRelationArgs& args) {
    TRY(require_non_empty(args.context_id, "contextId"));
    TRY(require_non_empty(args.split_id, "splitId"));
    TRY(require_context(tx, args.context_id));
    const auto split = TRY(canvas_split_members(tx, args.split_id));
    if (split && split->context_id != args.context_id)
        return fail(fmt::format("canvasSplit {} belongs to another context", args.split_id));
    // Checked even when the split was not found, so an active view that still names it is cleared
    // as well.
    const auto active = TRY(db_query_string_value(tx, kActiveSplit, {args.context_id}));
    // The view is cleared only if it shows this split; dissolving one in the background leaves the
    // current view alone.
    if (active == args.split_id)
        TRY(context_runtime_set_active_view(tx, args.context_id, std::nullopt, std::nullopt, std::nullopt));
    // Runs only for a split found above, whose context has been checked by then.
    if (split) TRY(canvas_members_remove_cascade(tx, {{CanvasGroupMemberKind::Split, args.split_id}}));
    return {};
}

} // namespace merivane::db
