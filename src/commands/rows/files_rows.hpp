#pragma once

// Typed rows of the commands of files, folders, copy and move jobs, file search, icons and disks.

#include "commands/rows/row_types.hpp"

namespace merivane::commands::rows {

// clang-format off
inline constexpr auto get_disks = sync_command("get_disks").returns<types::events::DiskList>("record DiskList", Failure::Error);
inline constexpr auto get_files_metadata = async_command("get_files_metadata", arg<std::string>("folderPath")).returns<types::FilesMetadata>("record FilesMetadata", Failure::Error);
inline constexpr auto get_folder_size = async_command("get_folder_size", arg<std::string>("absolutePath")).returns<std::uint64_t>("u64", Failure::Error);
inline constexpr auto list_tree_children = async_command("list_tree_children", arg<std::string>("folderPath"), optional_arg<std::uint64_t>("limit")).returns<std::vector<types::TreeFolderMetadata>>("list of TreeFolderMetadata", Failure::Error);
inline constexpr auto path_entry_exists = async_command("path_entry_exists", arg<std::string>("absolutePath")).returns<bool>("bool", Failure::Error);
inline constexpr auto start_copy_job = async_command("start_copy_job", arg<types::args::CopyJobRequest>("request"), arg<PageChannel>("onUpdate")).returns<std::string>("string", Failure::Text);
inline constexpr auto cancel_copy_job = async_command("cancel_copy_job", arg<std::string>("jobId")).returns<bool>("bool");
inline constexpr auto replace_move_path = async_command("replace_move_path", arg<types::args::ReplaceMovePathRequest>("request")).returns<types::ReplaceMovePathResult>("record ReplaceMovePathResult");
inline constexpr auto retire_context_file_sync = async_command("retire_context_file_sync", state("RcloneState", "state"), arg<std::string>("contextId")).returns<void>("null", Failure::Text);
inline constexpr auto get_link_target = sync_command("get_link_target", arg<std::string>("absolutePath")).returns<types::LinkTargetResult>("record LinkTargetResult", Failure::Error);
inline constexpr auto get_icon_for_file = sync_command("get_icon_for_file", app_handle("appHandle"), arg<std::string>("path")).returns<std::vector<types::Icon>>("list of Icon", Failure::Error);
inline constexpr auto get_icon_for_app = sync_command("get_icon_for_app", app_handle("appHandle"), arg<std::string>("path")).returns<std::vector<types::Icon>>("list of Icon", Failure::Error);
inline constexpr auto get_app_for_path = sync_command("get_app_for_path", arg<std::string>("path")).returns<std::string>("string", Failure::Error);
// clang-format on

} // namespace merivane::commands::rows
