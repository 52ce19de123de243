#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/result.hpp"

namespace merivane::agent::tools {

// The private paths with the canonical form of each added where it differs, so that a path
// compared once its links are resolved meets a private folder reached through a link too.
std::vector<std::string> with_canonical_forms(std::vector<std::string> paths);

// "<path> is not available to the agent" when the canonical path lies in /proc, /sys, /dev or
// one of the private paths (component by component); none otherwise.
std::optional<std::string> refuse_private_path(const std::vector<std::string>& private_paths, const std::string& canonical);

// The private files as one walk of the private paths found them, without following links: the
// private paths that are files and the regular files beneath the private folders, by device and
// inode. A folder there of an account other than the program's and root's (the browser engine's
// profiles, the database server's data folder, when the program runs as root) is not walked: that
// account may fill it without bound, and what it writes is its own. Its account is kept instead:
// a file of two names that account owns is private wherever it is. A file the program keeps in
// such a folder is named as a private path of its own.
class PrivateFiles {
public:
    // Fails when the walked folders hold more entries, or deeper ones, than one walk looks at.
    static Result<PrivateFiles> find(const std::vector<std::string>& private_paths);
    // Whether `file` (as stat gives it) is one of them under another name: a regular file of more
    // than one name, found by the walk or owned by one of the accounts kept. A file of one name is
    // the file of the path it was reached by, which the name test judges.
    bool holds(const struct stat& file) const;

private:
    std::vector<std::pair<dev_t, ino_t>> files_; // sorted
    std::vector<uid_t> owners_;                  // sorted
};

// Whether `file` is a private file (PrivateFiles::holds), by a walk of its own: none for a file
// of one name. Fails as the walk does.
Result<bool> is_private_file(const std::vector<std::string>& private_paths, const struct stat& file);

// "<shown> is not available to the agent" when the open descriptor `fd` is a private file
// (is_private_file), also when that cannot be told or the descriptor cannot be inspected; none
// otherwise. For what was opened after the name test, so a hard link of a private file met
// anywhere is refused.
std::optional<std::string> refuse_private_file(const std::vector<std::string>& private_paths, int fd, const std::string& shown);

} // namespace merivane::agent::tools
