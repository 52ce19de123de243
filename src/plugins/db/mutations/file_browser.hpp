#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "plugins/db/worker/sql_executor.hpp"
#include "support/result.hpp"
#include "types/args/mutation_context.hpp"
#include "types/args/mutation_files.hpp"

// The file browser's rows of a context: folder links, the navigation position, trash entries and
// sort preferences. Arguments are checked before the first statement; paths are kept portable
// (relative) or absolute as this platform writes them. Worker thread only, inside the caller's
// mutation transaction.
namespace merivane::db {

// A folder key names a device folder ("os:...") or a folder of a context ("context:<id>[/...]").
struct FolderKey {
    std::optional<std::string> context_id;  // none for a device folder
};
Result<FolderKey> parse_folder_key(std::string_view key);

// "<field> must be an absolute path" unless the text begins with "/" and holds no NUL.
Result<> check_absolute_device_path(std::string_view text, std::string_view field);

Result<> file_browser_navigation_upsert(DbSqlExecutor& tx, const types::args::FileBrowserNavigationUpsertArgs& args);
Result<> file_browser_navigation_reset(DbSqlExecutor& tx, const types::args::ContextIdMutationArgs& args);
Result<> file_browser_link_create(DbSqlExecutor& tx, const types::args::FileBrowserLinkCreateArgs& args);
Result<> file_browser_link_rename(DbSqlExecutor& tx, const types::args::FileBrowserRenameLinkArgs& args);
Result<> file_browser_link_update_target(DbSqlExecutor& tx, const types::args::FileBrowserUpdateLinkTargetArgs& args);
Result<> file_browser_link_remove(DbSqlExecutor& tx, const types::args::FileBrowserEntityMutationArgs& args);
Result<> file_browser_trash_begin_move(DbSqlExecutor& tx, const types::args::FileBrowserTrashBeginMoveArgs& args);
Result<> file_browser_trash_mark_trashed(DbSqlExecutor& tx, const types::args::FileBrowserEntityMutationArgs& args);
Result<> file_browser_trash_rename(DbSqlExecutor& tx, const types::args::FileBrowserTrashRenameArgs& args);
Result<> file_browser_trash_remove(DbSqlExecutor& tx, const types::args::FileBrowserTrashRemoveArgs& args);
Result<> file_browser_sort_preference_upsert(DbSqlExecutor& tx,
                                             const types::args::FileBrowserSortPreferenceUpsertArgs& args);
Result<> file_browser_sort_preference_remove(DbSqlExecutor& tx,
                                             const types::args::FileBrowserSortPreferenceRemoveArgs& args);

} // namespace merivane::db
