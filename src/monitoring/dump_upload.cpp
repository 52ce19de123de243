/*
 * Sends crash dumps found in a folder and removes or sets aside each file according to the
 * outcome. upload_wer_dumps and upload_crashpad_reports resolve the folders and hand over to
 * upload_pending_dumps, which filters the entries, sorts them oldest first and sends a limited
 * number per pass. The result tells the caller how long to wait before another pass, or is empty
 * when none is asked for. The files themselves are the only state kept between passes.
 */
#include "monitoring/dump_upload.hpp"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

#include "support/json/utf8.hpp"
#include "support/log.hpp"
#include "support/ascii.hpp"

namespace merivane::monitoring {

namespace fs = std::filesystem;

namespace {

using SysTime = std::chrono::system_clock::time_point;

struct Entry {
    SysTime written;
    fs::path path;
};

bool by_age(const Entry& a, const Entry& b) {
    if (a.written != b.written) return a.written < b.written;
    // Equal times fall back to the path, so the order does not depend on how the directory lists
    // its entries.
    return a.path < b.path;
}

bool is_dump_name(const fs::path& path) {
    auto ext = path.extension().string();
    // The length includes the dot, so ".dmp" has 4 characters; the check also makes substr(1)
    // valid for an empty extension.
    if (ext.size() != 4 || ext[0] != '.') return false;
    return ascii::iequals(ext.substr(1), "dmp");
}

SysTime last_write(const fs::directory_entry& entry, std::error_code& ec) {
    auto t = entry.last_write_time(ec);
    if (ec) return {};
    // The file clock may have another epoch and resolution than the system clock, so the time is
    // converted and then cast before it can be compared with now.
    return std::chrono::time_point_cast<SysTime::duration>(std::chrono::file_clock::to_sys(t));
}

// Regular entries of a folder, symbolic links and directories left out.
std::optional<std::vector<Entry>> plain_files(const fs::path& folder, std::error_code& ec) {
    std::vector<Entry> out;
    fs::directory_iterator it(folder, ec);
    if (ec) return std::nullopt;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::error_code entry_ec;
        // symlink_status describes the link itself; status would follow it and the link test would
        // never match.
        auto status = it->symlink_status(entry_ec);
        if (entry_ec || fs::is_symlink(status) || fs::is_directory(status)) continue;
        auto written = last_write(*it, entry_ec);
        if (entry_ec) continue;
        out.push_back({written, it->path()});
    }
    // An error while advancing ends the loop, and the entries gathered so far are still returned.
    // Only a folder that cannot be opened gives an empty optional.
    ec.clear();
    return out;
}

// Loads the whole file into memory; upload_pending_dumps has left out files above kLargestDump
// before calling this.
Result<std::string> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail(std::error_code(errno, std::generic_category()).message());
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return fail("read error");
    return bytes;
}

void prune_rejected(const fs::path& rejected) {
    std::error_code ec;
    auto files = plain_files(rejected, ec);
    if (!files) {
        log::warn("[crash_dumps] failed to list {}: {}", rejected.string(), ec.message());
        return;
    }
    if (files->size() <= kRejectedKept) return;
    std::sort(files->begin(), files->end(), by_age);
    // The sum keeps the unsigned arithmetic from wrapping. If kRejectedKept were 5, a list of 7
    // would lose entries 0 and 1, the two oldest.
    for (std::size_t i = 0; i + kRejectedKept < files->size(); ++i) {
        std::error_code rm;
        fs::remove((*files)[i].path, rm);
        if (rm) log::warn("[crash_dumps] failed to remove {}: {}", (*files)[i].path.string(), rm.message());
    }
}

void set_aside(const fs::path& path, const std::string& name, const fs::path& rejected) {
    std::error_code ec;
    fs::create_directories(rejected, ec);
    // Moving the file out of the scanned folder keeps later passes from sending it again. If the
    // move fails, the file stays and is found again.
    if (!ec) fs::rename(path, rejected / name, ec);
    if (ec) {
        log::warn("[crash_dumps] failed to set {} aside: {}", name, ec.message());
        return;
    }
    prune_rejected(rejected);
}

} // namespace

std::optional<Delay> upload_pending_dumps(const std::shared_ptr<CrashReporter>& client, const fs::path& folder,
                                          const fs::path& rejected, DumpSource source, SysTime now) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) {
        // A missing folder just means there is nothing to upload, so it is not logged.
        if (ec != std::errc::no_such_file_or_directory)
            log::warn("[crash_dumps] failed to list {}: {}", folder.string(), ec.message());
        return std::nullopt;
    }

    std::optional<Delay> delay;
    std::vector<Entry> eligible;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        // Dumps found before the error are still handled below.
        if (ec) break;
        std::error_code entry_ec;
        if (!is_dump_name(it->path())) continue;
        auto status = it->symlink_status(entry_ec);
        if (entry_ec || fs::is_symlink(status) || fs::is_directory(status)) continue;
        auto size = it->file_size(entry_ec);
        auto written = last_write(*it, entry_ec);
        if (entry_ec) continue;
        if (size > kLargestDump) {
            log::warn("[crash_dumps] {} is {} bytes, too large to send", it->path().string(), size);
            continue;
        }
        // For a file dated after now the age would be negative and the wait longer than
        // kMinimumDumpAge, so such a file skips the age test and is eligible at once.
        if (written <= now) {
            auto age = now - written;
            if (age < kMinimumDumpAge) {
                // Keeps the shortest wait among the young dumps. If the minimum age were 60 s,
                // files aged 45 s and 20 s would need 15 s and 40 s, and delay would end as 15 s.
                Delay wait = std::chrono::duration_cast<Delay>(kMinimumDumpAge - age);
                if (!delay || wait < *delay) delay = wait;
                continue;
            }
        }
        eligible.push_back({written, it->path()});
    }
    std::sort(eligible.begin(), eligible.end(), by_age);
    // With nothing to send yet, the wait for the youngest files is still passed on, and no sender
    // is built.
    if (eligible.empty()) return delay;

    auto sender = build_report_sender(client);
    // Without a sender no further pass is asked for, even if a wait was found above.
    if (!sender) return std::nullopt;
    // Dumps beyond the limit need another pass; a wait already found for a young dump is kept as
    // it is.
    if (eligible.size() > kDumpsPerPass && !delay) delay = kRetryDelay;

    for (std::size_t i = 0; i < eligible.size() && i < kDumpsPerPass; ++i) {
        const auto& path = eligible[i].path;
        std::string name = path.filename().string();
        if (!wire::utf8::valid(name)) continue;
        auto bytes = read_file(path);
        if (!bytes) {
            log::warn("[crash_dumps] failed to read {}: {}", name, bytes.error());
            continue;
        }
        switch (send_minidump_report(*sender, name, *bytes, source)) {
        case SendOutcome::Sent: {
            log::info("[crash_dumps] {} sent", name);
            std::error_code rm;
            fs::remove(path, rm);
            // The dump has been sent but is still in the folder, so a later pass will find it
            // again.
            if (rm) log::warn("[crash_dumps] failed to remove {}: {}", name, rm.message());
            break;
        }
        case SendOutcome::RetryLater:
            // Ends the pass and leaves this dump and the rest in place. The shorter wait wins: a
            // young dump due in 15 s comes before a longer kRetryDelay.
            return delay ? std::min<Delay>(*delay, kRetryDelay) : Delay(kRetryDelay);
        // Also ends the pass with the files left in place, but asks for no further one.
        case SendOutcome::Dropped: return std::nullopt;
        case SendOutcome::Rejected: set_aside(path, name, rejected); break;
        }
    }
    return delay;
}

std::optional<Delay> upload_wer_dumps(const std::shared_ptr<CrashReporter>& client, const FolderResolver& local_data_folder) {
    // An empty std::function would throw when called, so it is turned into a failure and logged
    // like any other.
    Result<fs::path> local = local_data_folder ? local_data_folder() : Result<fs::path>(fail("no local data folder resolver"));
    if (!local) {
        log::warn("[crash_dumps] failed to resolve app_local_data_dir: {}", local.error());
        return std::nullopt;
    }
    auto folder = *local / "wer-dumps";
    // The rejected folder lies inside the scanned one. That works because directory_iterator does
    // not descend and directories are skipped.
    return upload_pending_dumps(client, folder, folder / "rejected", DumpSource::wer);
}

std::optional<Delay> upload_crashpad_reports(const std::shared_ptr<CrashReporter>& client,
                                             const FolderResolver& local_data_folder, bool upload_allowed) {
    // Tested before the folder is resolved, so without permission nothing is read, moved or
    // logged. upload_wer_dumps takes no such flag.
    if (!upload_allowed) return std::nullopt;
    Result<fs::path> local = local_data_folder ? local_data_folder() : Result<fs::path>(fail("no local data folder resolver"));
    if (!local) {
        log::warn("[crash_dumps] failed to resolve app_local_data_dir: {}", local.error());
        return std::nullopt;
    }
    return upload_pending_dumps(client, *local / "User Data" / "Crashpad" / "reports", *local / "crashpad-rejected",
                                DumpSource::crashpad);
}

} // namespace merivane::monitoring
