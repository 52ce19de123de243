#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "plugins/files/blocking_spawner.hpp"
#include "plugins/files/file_metadata/file_path_error.hpp"
#include "plugins/files/file_metadata/type_name_cache.hpp"
#include "plugins/files/permit_queue.hpp"
#include "types/files/files_command_records.hpp"

namespace merivane::files {


// The entries of one folder: readdir plus one statx per entry, in listing order. Names that are
// not valid UTF-8 are skipped; an error while enumerating ends the list with what was read. Only
// a regular file is a file (a FIFO, socket or device is neither file nor folder). Blocking.
// A path holding a NUL byte fails as invalid input (here and in every path reader below): no
// system call sees it cut short. Files' shell type names come through `type_names`. A folder
// that cannot be opened fails with its kind's code (see to_error).
Result<std::vector<types::FileMetadata>> read_files_metadata(const std::string& folder, TypeNameCache& type_names);

// Whether the path names an entry; a dangling link exists. Blocking. A path holding a NUL byte
// fails 501 "Os Error".
Result<bool> path_entry_exists(const std::string& path);

// The child folders the folder tree shows: real folders whose names do not begin with ".",
// links and files left out, at most `limit` of them (0 gives none). Blocking.
Result<std::vector<types::TreeFolderMetadata>> read_tree_children(const std::string& folder, std::optional<std::uint64_t> limit);

template <class T>
using Reply = std::move_only_function<void(Result<T>)>;

// The asynchronous bodies: the work runs through `spawn`, the answer comes through `reply` on
// the thread that finishes it. Folder walks take one of four permits and limited tree listings
// one of five; a call without a free permit waits without holding a thread.
class FileMetadataCommands {
public:
    explicit FileMetadataCommands(BlockingSpawner spawn,
                                  std::shared_ptr<TypeNameCache> type_names = std::make_shared<TypeNameCache>())
        : spawn_(std::move(spawn)), type_names_(std::move(type_names)) {}

    void get_files_metadata(std::string folder_path, Reply<types::FilesMetadata> reply);
    void get_folder_size(std::string absolute_path, Reply<std::uint64_t> reply);
    void path_entry_exists(std::string absolute_path, Reply<bool> reply);
    void list_tree_children(std::string folder_path, std::optional<std::uint64_t> limit,
                            Reply<std::vector<types::TreeFolderMetadata>> reply);

    // Test-facing.
    std::size_t folder_size_waiting() const { return folder_size_permits_.waiting(); }

private:
    BlockingSpawner spawn_;
    std::shared_ptr<TypeNameCache> type_names_;
    PermitQueue folder_size_permits_{4};
    PermitQueue tree_permits_{5};
};

} // namespace merivane::files
