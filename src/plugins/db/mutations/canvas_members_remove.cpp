#include "plugins/db/mutations/canvas_members_remove.hpp"

#include <fmt/format.h>

#include "plugins/db/mutations/canvas_group_lookup.hpp"
#include "plugins/db/mutations/canvas_group_plan.hpp"
#include "plugins/db/mutations/path_row_checks.hpp"
#include "plugins/db/mutations/statements.hpp"
#include "plugins/db/mutations/text_rules.hpp"

namespace merivane::db {

Result<> canvas_members_remove(DbSqlExecutor& tx, const types::args::CanvasObjectRemoveArgs& args,
                               CanvasGroupMemberKind kind) {
    TRY(require_non_empty(args.id, "id"));
    return canvas_members_remove_cascade(tx, {{kind, args.id}});
}

Result<> canvas_members_remove_cascade(DbSqlExecutor& tx, const std::vector<CanvasGroupMemberRef>& members) {
    CanvasMemberSet seen;
    for (const auto& m : members)
        if (!seen.insert(canvas_member_key(m)).second) return fail("canvas members to delete must not contain duplicates");

    std::vector<CanvasGroupMemberRef> kept;
    std::vector<Json> app_ids;
    for (const auto& m : members) {
        if (!TRY(load_canvas_group_member(tx, m))) continue;
        kept.push_back(m);
        if (m.kind == CanvasGroupMemberKind::App) app_ids.emplace_back(m.id);
    }
    if (kept.empty()) return {};

    std::vector<CanvasGroupMemberRef> removal;
    CanvasMemberSet listed;
    for (const auto& m : kept)
        if (listed.insert(canvas_member_key(m)).second) removal.push_back(m);
    if (!app_ids.empty()) {
        // No owner condition: the splits of an app belong to the app's context.
        const std::string list = sql_uuid_placeholder_list(1, app_ids.size());
        auto rows = tx.db_query(fmt::format("SELECT id::text AS id FROM canvas_split WHERE deleted = false "
                                            "AND (left_app_id IN ({0}) OR right_app_id IN ({0}))",
                                            list),
                                app_ids);
        if (!rows) return fail(Error::wrap("failed to query cascaded canvas splits", std::move(rows).error()));
        for (auto& id : TRY(read_cascaded_split_ids(*rows))) {
            CanvasGroupMemberRef split{CanvasGroupMemberKind::Split, std::move(id)};
            if (listed.insert(canvas_member_key(split)).second) removal.push_back(std::move(split));
        }
    }

    TRY(canvas_group_plan_fallout(tx, removal, std::nullopt));

    for (auto kind : kCanvasMemberKinds) {
        std::vector<Json> ids;
        for (const auto& m : removal)
            if (m.kind == kind) ids.emplace_back(m.id);
        if (ids.empty()) continue;
        TRY(db_execute_mutation_sql(tx,
                                    fmt::format("DELETE FROM {} WHERE id IN ({})", canvas_member_table(kind).text(),
                                                sql_uuid_placeholder_list(1, ids.size())),
                                    ids));
    }
    return {};
}

} // namespace merivane::db
