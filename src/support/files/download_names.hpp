#pragma once

#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "support/files/path_utils.hpp"
#include "support/result.hpp"

// The names the program gives downloaded files. One function, `safe_download_name`, decides every
// name; a name chosen in a folder stays reserved by its owner until its download ends, and a
// finished file is copied in without replacing anything. Any thread.
namespace merivane::files {

// A single file name from a suggestion: its last component after "/" and "\", control
// characters dropped, `<>:"|?*` as "_", no leading dots, no trailing dots or blanks, reserved
// device names (CON, PRN, AUX, NUL, COM1-9, LPT1-9, any case, any extension) prefixed "_", at most
// 255 bytes cut on a character boundary keeping the extension; "download" when nothing is left.
std::string safe_download_name(std::string_view suggested);

// The name a URL gives its download: the last path segment before any query or fragment,
// percent-decoded when that gives valid UTF-8, made safe.
std::string download_file_name(std::string_view url);

// The hidden name a landing fills in the target folder before its file is whole, where that folder's
// file system has no unnamed temporary: ".merivane-landing-" and 16 lowercase hex digits, fresh each
// call. A name of this form and no other is a landing's leftover.
std::string landing_temporary_name();
bool is_landing_temporary_name(std::string_view name);

// The names chosen in folders and reserved until their downloads end, of one owner (the browser's
// download registry, shared with its engine). Any thread.
class DownloadNames {
public:
    // The first of name, "stem (1).ext", "stem (2).ext", ... that neither exists in `folder` nor is
    // reserved there. The name only, not the joined path.
    std::string unique_download_name(const std::filesystem::path& folder, std::string_view name) const;

    // Like unique_download_name, and reserves the answer until release_download_name.
    std::string reserve_download_name(const std::filesystem::path& folder, std::string_view name);
    void release_download_name(const std::filesystem::path& folder, std::string_view name);

    // The finished file open as `file`, whose name `from` (one component) in the open folder
    // `from_dir` another account may change meanwhile, copied into a new file of this process's
    // own (O_EXCL, never through a link) in the open folder `to_dir` (the folder `folder`) under
    // `name`, or the next free "(n)" form when the name was taken meanwhile (on disk or by another
    // reservation), never replacing a file. The copy has `file`'s permission bits and is on disk
    // when this answers; `from` is then removed when it still names `file`, and what was put there
    // instead is left to its account. A descriptor another process holds on `file` reaches nothing
    // of the placed file. Answers the name used and the placed file's descriptor (write-only).
    struct Placed {
        std::string name;
        FileDescriptor file;
    };
    Result<Placed> move_open_download_into_place(int file, int from_dir, const std::string& from, int to_dir,
                                                 const std::filesystem::path& folder, std::string_view name) const;

private:
    mutable std::mutex mutex_;
    std::set<std::string> taken_; // folder/name
};

// Removes from `folder` what landings cut short by an exit or a crash left there: each entry of the
// landing temporary form that is a regular file of this process's account with one link, one info
// line each. Never through a link, never a directory, another account's file, a file with a second
// name or any other name; a folder that is missing or cannot be opened is skipped (a debug line).
// Only where no landing of this process can be running into the folder.
void remove_landing_leftovers(const std::filesystem::path& folder);

} // namespace merivane::files
