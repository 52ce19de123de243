/*
 * Declares the file commands as one macro list, where each ROW pairs an identifier with a typed
 * description of the command: its name, its arguments and what it returns. The list does nothing
 * by itself, because ROW is a parameter: whoever expands it decides what a row becomes. Rows
 * marked Thread::Pool are all sync_command rows; the two search commands are sync_command rows
 * without that mark. start_copy_job is the one row with Failure::Text, while cancel_copy_job and
 * replace_move_path name no failure kind.
 */
#pragma once

// Typed rows of the commands of files, folders, copy and move jobs, file search, icons and disks.

#include "commands/rows/row_types.hpp"

namespace merivane::commands::rows {

// clang-format off
#define MERIVANE_FILES_ROWS(ROW) \
    ROW(search_file_browser, sync_command("search_file_browser", window(), arg::of<std::string>("rootStr"), arg::of<std::string>("searchString").view(), optional_arg<std::uint64_t>("maxDepth").usize(), arg::of<std::vector<std::string>>("filter")).returns<types::SearchEventData>("record SearchEventData (the started event)", Failure::Error).at(54)) \
    ROW(stop_search_file_browser, sync_command("stop_search_file_browser", window(), optional_arg<std::string>("rootStr"), optional_arg<std::string>("searchString")).returns<types::SearchEventData>("record SearchEventData (the cancelled event)", Failure::Error).at(55)) \
    ROW(get_disks, sync_command("get_disks").returns<types::events::DiskList>("record DiskList", Failure::Error).at(125).on(Thread::Pool)) \
    ROW(get_files_metadata, async_command("get_files_metadata", arg::of<std::string>("folderPath").path()).returns<types::FilesMetadata>("record FilesMetadata", Failure::Error).at(127)) \
    ROW(get_folder_size, async_command("get_folder_size", arg::of<std::string>("absolutePath").path()).returns<std::uint64_t>("u64", Failure::Error).at(128)) \
    ROW(list_tree_children, async_command("list_tree_children", arg::of<std::string>("folderPath").path(), optional_arg<std::uint64_t>("limit").usize()).returns<std::vector<types::TreeFolderMetadata>>("list of TreeFolderMetadata", Failure::Error).at(129)) \
    ROW(path_entry_exists, async_command("path_entry_exists", arg::of<std::string>("absolutePath").path()).returns<bool>("bool", Failure::Error).at(130)) \
    ROW(start_copy_job, async_command("start_copy_job", arg::of<types::args::CopyJobRequest>("request"), arg::of<PageChannel>("onUpdate").sends<types::CopyJobUpdate>()).returns<std::string>("string", Failure::Text).at(131)) \
    ROW(cancel_copy_job, async_command("cancel_copy_job", arg::of<std::string>("jobId")).returns<bool>("bool").at(132)) \
    ROW(replace_move_path, async_command("replace_move_path", arg::of<types::args::ReplaceMovePathRequest>("request")).returns<types::ReplaceMovePathResult>("record ReplaceMovePathResult").at(133)) \
    ROW(get_link_target, sync_command("get_link_target", arg::of<std::string>("absolutePath")).returns<types::LinkTargetResult>("record LinkTargetResult", Failure::Error).at(50).on(Thread::Pool)) \
    ROW(get_icon_for_file, sync_command("get_icon_for_file", app_handle("appHandle"), arg::of<std::string>("path")).returns<std::vector<types::Icon>>("list of Icon", Failure::Error).at(51).on(Thread::Pool)) \
    ROW(get_icon_for_app, sync_command("get_icon_for_app", app_handle("appHandle"), arg::of<std::string>("path")).returns<std::vector<types::Icon>>("list of Icon", Failure::Error).at(52).on(Thread::Pool)) \
    ROW(get_app_for_path, sync_command("get_app_for_path", arg::of<std::string>("path")).returns<std::string>("string", Failure::Error).at(53).on(Thread::Pool))
// The list is passed by name, without parentheses, so it is not expanded at this point but inside
// MERIVANE_ROWS, which can supply its own ROW. A new command needs a new ROW line in the list,
// with a trailing backslash on every line but the last; a missing one would end the macro early.
MERIVANE_ROWS(files, MERIVANE_FILES_ROWS)
// clang-format on

} // namespace merivane::commands::rows
