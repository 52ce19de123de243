#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/files/path_components.hpp"
#include "support/result.hpp"

namespace merivane::files {

// What a copy or move needs to know of one entry.
enum class EntryKind { File, Directory, Symlink, Other };

struct EntryInfo {
    EntryKind kind = EntryKind::Other;
    std::uint64_t size = 0;
};

// The file operations of the copy and move engine: the one seam through which it touches the
// disk, so that tests can make the Nth call fail. Every call is blocking and thread-safe; a
// failure is the os_error of the call that failed (its errno the code).
class FileOps {
public:
    virtual ~FileOps() = default;

    // Attributes of the entry itself (a link is a link).
    virtual Result<EntryInfo> inspect(const std::string& path) = 0;
    // Attributes of what the path leads to (links followed).
    virtual Result<EntryInfo> inspect_target(const std::string& path) = 0;
    virtual Result<std::string> canonicalize(const std::string& path) = 0;
    // Creates one folder; an existing entry is an error.
    virtual Result<> create_directory(const std::string& path) = 0;
    // The names in a folder, in the order the file system lists them, without "." and "..".
    virtual Result<std::vector<std::string>> list_directory(const std::string& path) = 0;
    // Copies a regular file (links followed) to a new file `to`, which must not exist, with the
    // source's permission bits and modification time. Anything but a regular file is refused
    // before a byte is read (EINVAL), so a FIFO or a device never blocks or floods the copy.
    // Returns the bytes copied.
    virtual Result<std::uint64_t> copy_file(const std::string& from, const std::string& to) = 0;
    // Renames without ever replacing: an existing target gives EEXIST, another file system EXDEV.
    virtual Result<> rename_no_replace(const std::string& from, const std::string& to) = 0;
    // Removes a folder and everything below it, links not followed.
    virtual Result<> remove_tree(const std::string& path) = 0;
    // Removes one entry that is not a folder (a link is removed, not its target).
    virtual Result<> remove_entry(const std::string& path) = 0;
    // Flushes the file or folder at `path`, everything below it (links not followed) and the
    // folder that holds it to the disk.
    virtual Result<> sync_tree(const std::string& path) = 0;
};

// The real operations of this machine (statx, copy_file_range, renameat2, fsync).
std::unique_ptr<FileOps> make_system_file_ops();

} // namespace merivane::files
