#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "support/files/path_utils.hpp"
#include "support/result.hpp"

// The names the program gives downloaded files. One function, `safe_download_name`, decides every
// name; a name chosen in a folder stays reserved by its owner until its download ends, and a
// finished file lands whole under its name or not at all, never replacing anything. Any thread.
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

    // A finished download to put in place: the staged file `from` of the open folder `from_dir`,
    // whose name its account (`owner`) may change meanwhile, landing in the open folder `to_dir`
    // (the folder `folder`) under `name`. `received` is what the engine reported written, `total`
    // what it announced (<= 0: unknown). `stop` is asked between chunks of the copy; true ends the
    // landing, nothing named (empty: never).
    struct Landing {
        int from_dir = -1;
        std::string from;
        unsigned owner = 0;
        std::int64_t received = 0;
        std::int64_t total = -1;
        int to_dir = -1;
        std::filesystem::path folder;
        std::string name;
        std::function<bool()> stop;
    };
    struct Placed {
        std::string name;
        FileDescriptor file; // the landed file, write-only
    };
    // Lands the download as one sequence: the staged file is opened, never through a link, and
    // taken only as a regular file of `owner`'s with one name and `received` bytes (`total` too
    // where known); its bytes fill a temporary of this process's own in `to_dir` (unnamed where the
    // file system allows, else a hidden `landing_temporary_name()`), mode 0600 while it fills,
    // and a source that changes size meanwhile is refused. Only once whole, of the program's own
    // mode (0666 less the umask, never a write bit for others), this process's account and on disk
    // is it named: `name`, or the next free "(n)" form when the name was taken meanwhile (on disk
    // or by another reservation), never replacing a file; the folder is then written out and
    // `from` removed when it still names the staged file (what was put there instead is left to
    // its account). A descriptor another process holds on the staged file reaches nothing of the
    // landed one. Any failure leaves no temporary and no name; the staged file stays.
    Result<Placed> land_download(const Landing& landing) const;

private:
    mutable std::mutex mutex_;
    std::set<std::string> taken_; // folder/name
};

// Removes the entries of the open folder `dir` (shown as `path`) that `remove` takes, by name and
// by what they are themselves (never through a link), each with an info line "[engine] <what> is
// removed: <path>"; a folder that cannot be listed is left with a debug line.
void remove_entries_where(int dir, const std::filesystem::path& path, std::string_view what,
                          const std::function<bool(std::string_view name, const struct stat&)>& remove);

// Removes from `folder` what landings cut short by an exit or a crash left there: each entry of the
// landing temporary form that is a regular file of this process's account with one link, one info
// line each. Never through a link, never a directory, another account's file, a file with a second
// name or any other name; a folder that is missing or cannot be opened is skipped (a debug line).
// Only where no landing of this process can be running into the folder.
void remove_landing_leftovers(const std::filesystem::path& folder);

} // namespace merivane::files
