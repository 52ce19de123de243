/*
 * Runs copy and move jobs through a FileOps so that a destination gets its name only once its
 * content is complete. A copy is checked, built by a walk under a staging name beside the
 * destination, flushed, and then renamed into place; an old destination waits under a backup name
 * until that rename is done. A move makes the same exchange with renames alone. The copy steps
 * share a CopyJobControl, polled for cancellation during the walk and moved to Finalizing after
 * it, and a CopyProgressReporter that sends the updates. Job-owned paths that could not be removed
 * are handed back with the final result.
 */
#include "plugins/files/copy_job/worker.hpp"

#include <cerrno>
#include <limits>
#include <memory>

#include <fmt/format.h>

#include "support/files/path_components.hpp"

namespace merivane::files {
namespace {

using types::CopyJobStatus;

// "context path: system error"
std::string os_message(std::string_view context, const std::string& path, const Error& error) {
    return fmt::format("{} {}: {}", context, path, error);
}
std::string inner_message(std::string_view context, const std::string& path, std::string_view inner) {
    return fmt::format("{} {}: {}", context, path, inner);
}

// The search is linear and keeps the order of the list, which holds no more than a backup and a
// staging path here.
void append_unique(std::vector<std::string>& list, std::string text) {
    for (const auto& existing : list)
        if (existing == text) return;
    list.push_back(std::move(text));
}

// One canonical folder of the walk and the chain of folders above it.
struct VisitedDirectory {
    std::string canonical;
    // Null at the top of the walk. The nodes are const and shared, so all entries of a folder
    // point to one chain instead of each copying it.
    std::shared_ptr<const VisitedDirectory> parent;
};

// One entry still to be copied: where it is read, where under staging it is written, and the
// folders entered to reach it.
struct CopyWorkItem {
    std::string source;
    std::string target;
    std::shared_ptr<const VisitedDirectory> chain;
};

// Cancelled is a normal end and not an error, so the caller can report it apart from a failed
// walk.
enum class WalkEnd { Done, Cancelled };

bool cancel_requested(const CopyJobControl& control) { return control.phase() == CopyPhase::CancelRequested; }

// Builds the copy of one source under the staging path, with a stack of its own so that a deep
// tree does not use up the call stack. It removes nothing: after an error or a cancel the partial
// tree stays for the caller to delete. It keeps references, so the operations, the control and the
// reporter must outlive it.
class CopyWalk {
public:
    CopyWalk(FileOps& ops, CopyJobControl& control, CopyProgressReporter& reporter, std::string staging)
        : ops_(ops), control_(control), reporter_(reporter), staging_(std::move(staging)) {}

    Result<WalkEnd> run(const std::string& source) {
        std::vector<CopyWorkItem> stack;
        // The source itself maps to the staging path, so a file becomes a staging file and a
        // folder a staging folder.
        stack.push_back({source, staging_, nullptr});
        while (!stack.empty()) {
            // Polled before each entry and again after each file, but not during copy_file, so a
            // cancel waits for the file being copied.
            if (cancel_requested(control_)) return WalkEnd::Cancelled;
            auto item = std::move(stack.back());
            stack.pop_back();

            auto info = ops_.inspect(item.source);
            if (!info) return fail(os_message("failed to inspect source entry", item.source, info.error()));
            // A link is copied as what it leads to, so the copy holds no links. One whose target
            // cannot be inspected, such as a dangling link, fails the whole job.
            if (info->kind == EntryKind::Symlink) {
                info = ops_.inspect_target(item.source);
                if (!info)
                    return fail(os_message("failed to inspect source entry", item.source, info.error()));
            }

            if (info->kind == EntryKind::File) {
                auto copied = ops_.copy_file(item.source, item.target);
                if (!copied)
                    return fail(fmt::format("failed to copy file {} to {}: {}", item.source, item.target,
                                                       copied.error()));
                reporter_.add_copied(*copied);
                if (cancel_requested(control_)) return WalkEnd::Cancelled;
            } else if (info->kind == EntryKind::Directory) {
                auto end = TRY(enter_directory(item, stack));
                if (end == WalkEnd::Cancelled) return WalkEnd::Cancelled;
            } else {
                // FIFOs, sockets and devices are refused before they are opened: a FIFO would
                // block the job for ever and a device could fill the disk.
                return fail(inner_message("failed to inspect source entry", item.source,
                                                     fmt::format("unsupported source type: {}", item.source)));
            }
        }
        return WalkEnd::Done;
    }

private:
    // Makes the staging folder for one source folder and queues its entries. Both refusals come
    // before create_directory, so a refused folder is not created in staging.
    Result<WalkEnd> enter_directory(const CopyWorkItem& item, std::vector<CopyWorkItem>& stack) {
        auto canonical = ops_.canonicalize(item.source);
        if (!canonical) return fail(os_message("failed to resolve directory", item.source, canonical.error()));
        // A link in the source may lead to the folder that holds staging, and the walk would then
        // go on copying its own output. Staging resolves only once it exists, so the check is
        // passed over for the first folder, whose staging folder is not made yet.
        if (auto staging = ops_.canonicalize(staging_); staging && path_starts_with(*canonical, *staging))
            return fail(fmt::format("source resolves into copy staging at {}", item.source));
        // Only the folders above this one count. If /s/a/up links to /s, the chain at up holds
        // /s/a and /s, and the link is refused. Two sibling links to one folder elsewhere pass
        // this test and are both copied in full, since neither is above the other.
        for (auto* seen = item.chain.get(); seen; seen = seen->parent.get())
            if (same_path(seen->canonical, *canonical))
                return fail(fmt::format("symbolic link cycle detected at {}", item.source));
        auto visited = std::make_shared<const VisitedDirectory>(VisitedDirectory{*canonical, item.chain});

        // Made before any entry of the folder is taken from the stack, because those entries are
        // written into it.
        if (auto made = ops_.create_directory(item.target); !made)
            return fail(os_message("failed to create staging directory", item.target, made.error()));
        auto names = ops_.list_directory(item.source);
        if (!names) return fail(os_message("failed to read directory", item.source, names.error()));
        // The stack is popped from its end, so the name listed last is copied first, and a
        // subfolder is finished before the names listed ahead of it begin.
        for (const auto& name : *names) {
            if (cancel_requested(control_)) return WalkEnd::Cancelled;
            stack.push_back({join_path(item.source, name), join_path(item.target, name), visited});
        }
        return WalkEnd::Done;
    }

    FileOps& ops_;
    CopyJobControl& control_;
    CopyProgressReporter& reporter_;
    std::string staging_;
};

// Checks of step 6: a folder source must not contain the destination once links are resolved.
std::optional<std::string> check_resolved_paths(FileOps& ops, const std::string& source,
                                                const std::string& destination) {
    // A returned text is the reason for a refusal; nullopt lets the copy go on.
    auto canonical_source = ops.canonicalize(source);
    if (!canonical_source) return os_message("failed to resolve source", source, canonical_source.error());
    std::string parent;
    if (!parent_of(destination, parent) || parent.empty())
        return inner_message("failed to resolve destination", destination,
                             fmt::format("destination has no parent: {}", destination));
    auto name = file_name_of(destination);
    if (name.empty())
        return inner_message("failed to resolve destination", destination,
                             fmt::format("destination has no filename: {}", destination));
    // The destination may not exist yet, so its parent is resolved and the name added back. With
    // source /a/src and destination /link/new, where /link leads to /a/src, this gives /a/src/new,
    // which lies inside the source and is refused.
    auto canonical_parent = ops.canonicalize(parent);
    if (!canonical_parent) return os_message("failed to resolve destination", destination, canonical_parent.error());
    if (path_starts_with(join_path(*canonical_parent, name), *canonical_source))
        return fmt::format("destination {} resolves inside source {}", destination, source);
    return std::nullopt;
}

} // namespace

// Parent /data and job id 7 give /data/.merivane-copy-7.partial. Staging shares the destination's
// folder, so publishing is a rename within one folder.
std::string staging_path_for(const std::string& destination_parent, const std::string& job_id) {
    return join_path(destination_parent, fmt::format("{}{}.partial", kCopyPrefix, job_id));
}
std::string copy_backup_path_for(const std::string& destination_parent, const std::string& job_id) {
    return join_path(destination_parent, fmt::format("{}{}.backup", kCopyPrefix, job_id));
}
// The prefix differs from that of a copy backup, so a copy and a move with equal ids do not meet
// on one name.
std::string move_backup_path(const std::string& destination_parent, const std::string& move_id) {
    return join_path(destination_parent, fmt::format("{}{}.backup", kMovePrefix, move_id));
}

// Setting the last update one second back lets the first finished file send an update at once.
CopyProgressReporter::CopyProgressReporter(std::string job_id, CopyUpdateSender sender, Clock::time_point start)
    : job_id_(std::move(job_id)), sender_(std::move(sender)), last_update_(start - std::chrono::seconds(1)) {}

// Bytes arrive once per finished file, so a large file adds nothing to the progress while it is
// being copied. If the last update was at 0 s and files end at 0.4, 0.9 and 1.2 s, only the third
// sends, with the bytes of all three in the total.
void CopyProgressReporter::add_copied(std::uint64_t bytes, Clock::time_point now) {
    // Comparing with the room that is left avoids a wrap: at 10 below the maximum, 11 more bytes
    // give the maximum and not 0.
    copied_ = bytes > std::numeric_limits<std::uint64_t>::max() - copied_ ? std::numeric_limits<std::uint64_t>::max()
                                                                          : copied_ + bytes;
    if (now - last_update_ >= std::chrono::seconds(1)) {
        last_update_ = now;
        send(CopyJobStatus::Copying, std::nullopt, {});
    }
}

void CopyProgressReporter::report_finalizing() { report(CopyJobStatus::Finalizing, std::nullopt, {}); }

// Sends whatever the throttle says and restarts its second, so status changes are not held back.
void CopyProgressReporter::report(CopyJobStatus status, std::optional<std::string> error,
                                  std::vector<std::string> cleanup) {
    last_update_ = Clock::now();
    send(status, std::move(error), std::move(cleanup));
}

void CopyProgressReporter::send(CopyJobStatus status, std::optional<std::string> error,
                                std::vector<std::string> cleanup) {
    if (!sender_) return;
    sender_(types::CopyJobUpdate{job_id_, status, copied_, std::move(error), std::move(cleanup)});
}

std::optional<std::string> remove_job_owned_path(FileOps& ops, const std::string& path) {
    // The link itself is inspected, so a link to a folder goes to remove_entry and the folder it
    // leads to is left alone.
    auto info = ops.inspect(path);
    if (!info) {
        if (errno_of(info.error()) == ENOENT) return std::nullopt;
        return os_message("failed to inspect job-owned path", path, info.error());
    }
    if (info->kind == EntryKind::Directory) {
        if (auto removed = ops.remove_tree(path); !removed)
            return os_message("failed to remove job-owned directory", path, removed.error());
        return std::nullopt;
    }
    if (auto removed = ops.remove_entry(path); !removed)
        return os_message("failed to remove job-owned file", path, removed.error());
    return std::nullopt;
}

std::optional<std::string> cleanup_job_owned_path(FileOps& ops, const std::string& path) {
    // A value from remove_job_owned_path means failure. Its message is dropped here and only the
    // path is passed on, for a cleanup list.
    if (remove_job_owned_path(ops, path)) return path;
    return std::nullopt;
}

Result<> publish_staging(FileOps& ops, const std::string& job_id, const std::string& staging, const std::string& destination,
                         bool replace_existing, std::vector<std::string>& cleanup) {
    // Kept in a lambda so that its many error exits meet in one place below, where staging is
    // removed.
    auto attempt = [&]() -> Result<> {
        // The destination is looked at only now, so one that appeared during the walk is treated
        // like one that was there from the start.
        auto existing = ops.inspect(destination);
        if (!existing) {
            if (errno_of(existing.error()) != ENOENT)
                return fail(os_message("failed to inspect destination", destination, existing.error()));
            auto renamed = ops.rename_no_replace(staging, destination);
            if (renamed) return {};
            // Another process can take the name between the inspection and the rename. The rename
            // then refuses, and the message is the same as for a destination found by the
            // inspection.
            if (errno_of(renamed.error()) == EEXIST)
                return fail(fmt::format("copy destination already exists: {}", destination));
            return fail(fmt::format("failed to publish staging {} to destination {}: {}", staging, destination,
                                    renamed.error()));
        }
        if (!replace_existing)
            return fail(fmt::format("copy destination already exists: {}", destination));

        std::string parent;
        if (!parent_of(destination, parent) || parent.empty())
            return fail(fmt::format("destination has no parent: {}", destination));
        auto backup = copy_backup_path_for(parent, job_id);
        // This rename does not replace either, so a backup already present under this job id stops
        // the exchange while the destination is still in place.
        if (auto kept = ops.rename_no_replace(destination, backup); !kept)
            return fail(fmt::format("failed to preserve destination {} as backup {}: {}", destination, backup,
                                    kept.error()));
        auto placed = ops.rename_no_replace(staging, destination);
        if (placed) {
            // The new copy is in place by now, so a backup that cannot be removed is listed and
            // does not fail the job.
            if (auto left = cleanup_job_owned_path(ops, backup)) cleanup.push_back(*left);
            return {};
        }
        // Puts the old destination back. If that fails too, the old content stays under the backup
        // name and its path is listed.
        if (!ops.rename_no_replace(backup, destination)) cleanup.push_back(backup);
        return fail(fmt::format("failed to publish staging {} to destination {}: {}", staging, destination,
                                placed.error()));
    };
    auto published = attempt();
    if (!published) {
        // After a success staging has become the destination, so only a failure leaves something
        // to remove.
        if (auto left = cleanup_job_owned_path(ops, staging)) append_unique(cleanup, *left);
    }
    return published;
}

// Each way out sends one final update: Failed, Cancelled or Completed. Checks on the text of the
// paths come before those that touch the disk, and nothing is removed or written until they have
// passed.
void copy_job_run(FileOps& ops, const std::string& job_id, const types::args::CopyJobRequest& request,
                  CopyJobControl& control, const CopyUpdateSender& sender) {
    CopyProgressReporter reporter(job_id, sender);
    auto fail = [&](std::string message, std::vector<std::string> cleanup = {}) {
        reporter.report(CopyJobStatus::Failed, std::move(message), std::move(cleanup));
    };
    if (cancel_requested(control)) {
        reporter.report(CopyJobStatus::Cancelled, std::nullopt, {});
        return;
    }
    const std::string& source = request.source_path.native();
    const std::string& destination = request.destination_path.native();
    if (!is_absolute_path(source) || !is_absolute_path(destination)) return fail("copy paths must be absolute");
    if (has_nul_byte(source) || has_nul_byte(destination)) return fail("copy paths must not contain NUL bytes");
    if (same_path(source, destination)) return fail(fmt::format("source and destination paths are equal: {}", source));
    // Compares the text alone. A folder source that contains the destination only through links is
    // caught by check_resolved_paths further down.
    if (path_starts_with(destination, source))
        return fail(fmt::format("destination {} cannot be inside source {}", destination, source));

    auto info = ops.inspect(source);
    if (!info) return fail(os_message("failed to inspect source", source, info.error()));
    // For a link the kind of its target counts from here on, so a link to a folder also gets the
    // check on resolved paths.
    if (info->kind == EntryKind::Symlink) {
        info = ops.inspect_target(source);
        if (!info) return fail(os_message("failed to inspect symlink target", source, info.error()));
    }
    if (info->kind == EntryKind::Directory) {
        if (auto refused = check_resolved_paths(ops, source, destination)) return fail(std::move(*refused));
    }

    std::string parent;
    if (!parent_of(destination, parent) || parent.empty())
        return fail(fmt::format("destination has no parent: {}", destination));
    auto staging = staging_path_for(parent, job_id);
    // Staging must start out absent, because the walk creates it with operations that refuse an
    // existing target. A leftover that cannot be removed therefore ends the job.
    if (auto leftover = remove_job_owned_path(ops, staging)) return fail(std::move(*leftover));

    CopyWalk walk(ops, control, reporter, staging);
    auto walked = walk.run(source);
    if (!walked) {
        std::vector<std::string> cleanup;
        if (auto left = cleanup_job_owned_path(ops, staging)) cleanup.push_back(*left);
        return fail(walked.error().render(), std::move(cleanup));
    }
    // The change is asked for from Running only, so a cancel that arrives after the walk's last
    // poll still ends the job as Cancelled. Past this point cancellation is no longer looked at,
    // and the job ends as Completed or Failed.
    if (*walked == WalkEnd::Cancelled || !control.transition(CopyPhase::Running, CopyPhase::Finalizing)) {
        std::vector<std::string> cleanup;
        if (auto left = cleanup_job_owned_path(ops, staging)) cleanup.push_back(*left);
        reporter.report(CopyJobStatus::Cancelled, std::nullopt, std::move(cleanup));
        return;
    }

    reporter.report_finalizing();
    // The whole tree reaches the disk before it gets its final name, so that a crash after the
    // rename cannot leave a final name over half-written files.
    if (auto synced = ops.sync_tree(staging); !synced) {
        std::vector<std::string> cleanup;
        if (auto left = cleanup_job_owned_path(ops, staging)) cleanup.push_back(*left);
        return fail(os_message("failed to sync staging", staging, synced.error()), std::move(cleanup));
    }
    // On success this can name the backup; on failure it can name the backup, staging or both.
    std::vector<std::string> left;
    auto published = publish_staging(ops, job_id, staging, destination, request.replace_existing, left);
    if (!published) return fail(published.error().render(), std::move(left));
    reporter.report(CopyJobStatus::Completed, std::nullopt, std::move(left));
}

types::ReplaceMovePathResult move_job_run(FileOps& ops, const std::string& move_id, const std::string& source,
                                          const std::string& destination) {
    using types::ReplaceMovePathStatus;
    auto failed = [](std::string message) {
        return types::ReplaceMovePathResult{ReplaceMovePathStatus::Failed, std::move(message), {}, {}};
    };
    if (!is_absolute_path(source) || !is_absolute_path(destination)) return failed("move paths must be absolute");
    if (has_nul_byte(source) || has_nul_byte(destination)) return failed("move paths must not contain NUL bytes");
    if (same_path(source, destination)) return failed("source and destination paths are equal");
    if (auto s = ops.inspect(source); !s)
        return failed(fmt::format("move source is unavailable: {}", s.error()));
    // Both paths must exist before anything is renamed: this replaces a destination and does not
    // create one.
    if (auto d = ops.inspect(destination); !d)
        return failed(fmt::format("move destination is unavailable: {}", d.error()));
    std::string parent;
    if (!parent_of(destination, parent) || parent.empty())
        return failed(fmt::format("destination has no parent: {}", destination));
    auto backup = move_backup_path(parent, move_id);
    // A failure here needs no undoing, since neither path has changed its name yet.
    if (auto kept = ops.rename_no_replace(destination, backup); !kept)
        return failed(fmt::format("failed to preserve move destination: {}", kept.error()));
    auto moved = ops.rename_no_replace(source, destination);
    if (moved) {
        types::ReplaceMovePathResult result{ReplaceMovePathStatus::Completed, std::nullopt, {}, {}};
        if (auto left = cleanup_job_owned_path(ops, backup)) result.cleanup_required_paths.push_back(*left);
        return result;
    }
    // A source on another file system ends up here: its rename gives EXDEV, and the old
    // destination gets its name back.
    auto restored = ops.rename_no_replace(backup, destination);
    if (restored) return failed(fmt::format("failed to move source: {}", moved.error()));
    auto result = failed(fmt::format("failed to move source: {}; failed to restore destination: {}",
                                     moved.error(), restored.error()));
    // The old destination now exists only under the backup name, so the path is listed for
    // recovery and not for cleanup.
    result.recovery_required_paths.push_back(backup);
    return result;
}

} // namespace merivane::files
