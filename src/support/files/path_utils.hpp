#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "support/result.hpp"

namespace merivane::files {

// The user's folders as the path resolver gives them; each may fail with a text.
struct UserFolders {
    std::function<Result<std::string>()> home;
    std::function<Result<std::string>()> documents;
    std::function<Result<std::string>()> downloads;
};

// HOME, and XDG_DOCUMENTS_DIR / XDG_DOWNLOAD_DIR or the home's Documents and Downloads.
UserFolders system_user_folders();

// Expands a leading "~" component ("~", "~/documents/...", "~\downloads\..." in any ASCII case,
// "~/<name>/..."); any other path is returned as it is. "/" and "\" both separate here.
Result<std::string> resolve_user_path(const UserFolders& folders, std::string_view typed);

// Resolves "." and ".." without the disk; fails "Path escapes its root: {path}" when ".." climbs
// above the start. "/" separators, no trailing one. Not a containment check: links are not
// followed (use contain_path for that).
Result<std::string> normalize_path_lexically(std::string_view path);

// realpath; fails "Failed to resolve filesystem path {path}: {error}".
Result<std::string> canonicalize_fs_path(std::string_view path);

// Replaces the destination's content through a ".merivane-tmp-XXXXXX" sibling that is written,
// flushed and renamed over it; a reader sees the old or the new content, never a part. No
// temporary file is left behind on failure. The new file keeps the permission bits (0777) of the
// regular file it replaces; in place of a link, or where there was nothing, it is created 0600.
Result<> write_temp_file(const std::string& destination, std::string_view bytes);

// Reads the next bytes into `buffer`: the count, 0 at the end, or -1 with errno set.
using ByteSource = std::function<long(char* buffer, std::size_t size)>;

// write_temp_file beneath the open folder `dir`: the temporary file is created there with
// O_EXCL | O_NOFOLLOW and renamed over `name` (one component) with renameat, the bytes streamed
// from `source` in pieces. `target` names the destination in the failure texts.
Result<> write_temp_file_at(int dir, const std::string& name, const std::string& target, const ByteSource& source);

// The media type by extension (ASCII case ignored); "text/plain" when unknown.
std::string_view mime_type_for_path(std::string_view path);

// The safe containment check: `path` (relative to `root`, or absolute) must lie inside `root`
// once every link is resolved. Root and path are canonicalised (for a path that does not exist
// yet: its deepest existing ancestor, plus the remaining components, which may not be ".."),
// then compared component by component. Fails "Path escapes its root: {path}". The answer is the
// canonical path.
Result<std::string> contain_path(const std::string& root, const std::string& path);

// Opens `relative` beneath the folder `root` with openat2(RESOLVE_BENEATH): the kernel refuses
// any resolution (a "..", an absolute path, a link) that would leave the folder, also one that
// appears between a check and the open; an absolute link is refused even when it points inside.
// Returns the descriptor (close-on-exec).
Result<int> open_beneath(const std::string& root, const std::string& relative, int flags, unsigned mode = 0600);

// The same beneath an open folder descriptor `dir`, which a caller keeps for a whole operation.
// Where openat2 is missing (ENOSYS) the components are walked one by one with O_NOFOLLOW and
// ".." is refused, which is stricter: no link is followed at all.
Result<int> open_beneath_at(int dir, const std::string& relative, int flags, unsigned mode = 0600);

// Opens the absolute path `path` with openat2(RESOLVE_NO_SYMLINKS): a link in any component,
// also one swapped in after a check, fails the open with "Path escapes its root: {path}". For a
// canonical path, which holds no link, approved outside the folders the program guards.
// Without openat2, the same walk with O_NOFOLLOW per component.
Result<int> open_without_links(const std::string& path, int flags);

// Marks each "Path escapes its root: ..." failure of this file, so a caller can tell a refused
// escape from another failure without reading its text.
extern const ErrorMark kPathEscapesRoot;
// Whether `error` or one of its causes is such a failure.
bool escapes_root(const Error& error);

// Creates every missing folder of `relative` beneath `dir`, each with mkdirat on its parent
// opened beneath `dir`, so a link met on the way (also one swapped in meanwhile) fails the call
// with "Path escapes its root: {relative}" and nothing is made outside.
Result<> make_folders_beneath(int dir, const std::string& relative);

// An owned descriptor; closes on destruction.
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor();
    int get() const { return fd_; }

private:
    int fd_ = -1;
};

// The folder `root` opened as a descriptor (O_DIRECTORY); fails as canonicalize_fs_path does.
Result<FileDescriptor> open_folder(const std::string& root);

// Entries of a folder another account may change, opened beneath the folder's descriptor and
// never through a link, so that what the caller then does (fchown, fchmod, write) reaches the
// entry itself. `name` is one component.
//
// The folder `name` of `dir`, opened O_DIRECTORY | O_NOFOLLOW; made with `mode` when missing;
// a link or any other entry that is no folder at the name is removed first. `made` tells
// whether this call made it.
Result<FileDescriptor> make_folder_at(int dir, const std::string& name, unsigned mode, bool* made = nullptr);
// The file `name` of `dir`, opened O_NOFOLLOW with `flags` (O_WRONLY, O_RDWR, O_APPEND ...; the
// access mode is required). `fresh`: what is at the name is removed and the file is made anew
// with O_EXCL; else it is made when missing. Only a regular file of the caller's account with
// one name is answered ("{name} is not a file of its own" otherwise, a link's failure marked as
// an escape); its mode is set to `mode` through the descriptor.
Result<FileDescriptor> open_own_file_at(int dir, const std::string& name, int flags, unsigned mode, bool fresh);

} // namespace merivane::files
