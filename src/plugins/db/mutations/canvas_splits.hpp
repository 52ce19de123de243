#pragma once

#include <optional>
#include <string>

#include "plugins/db/worker/sql_executor.hpp"
#include "support/result.hpp"
#include "types/args/mutation_canvas.hpp"
#include "types/args/mutation_groups.hpp"

// Splits as stored canvas objects (two apps of one context side by side), and the reads that the
// split screen handlers share.
namespace merivane::db {

Result<> canvas_split_create(DbSqlExecutor& tx, const types::args::CanvasSplitCreateArgs& args, bool restore);
Result<> canvas_split_update_rect(DbSqlExecutor& tx, const types::args::RectUpdateArgs& args);

// The context must be the current owner's and both apps live apps of it:
// "context <id> is missing or unavailable", "canvasApp <id> is missing or belongs to another context".
Result<> check_split_apps(DbSqlExecutor& tx, const std::string& context_id, const std::string& left_app_id,
                          const std::string& right_app_id);

struct CanvasSplitMembers {
    std::string context_id;
    std::string left_app_id;
    std::string right_app_id;
};
// The live split's context and apps, without an owner condition (callers compare the context with
// one they checked); "failed to query split members" on a failed query.
Result<std::optional<CanvasSplitMembers>> canvas_split_members(DbSqlExecutor& tx, const std::string& split_id);

// The app's is_attached flag when it is a live app of the given owned context.
Result<std::optional<bool>> canvas_app_attachment(DbSqlExecutor& tx, const std::string& context_id,
                                                  const std::string& app_id);

} // namespace merivane::db
