/*
 * Runs one sync cycle for a root. It resolves the site, opens the state on disk and builds the
 * remote configurations, then either bootstraps the root or synchronises it, depending on the
 * phase. Helpers share a `CycleContext` and start rclone jobs through `run_bisync`, whose false
 * result means cancelled. Cancellation mostly ends a cycle quietly with success, so success does
 * not prove that anything was synchronised. Records on disk change only after the step they vouch
 * for, which lets a later cycle pick up where this one stopped.
 */
#include "plugins/rclone/sync/root_sync_cycle.hpp"

#include <charconv>
#include <system_error>

#include "plugins/rclone/sync/root/access_marker.hpp"
#include "plugins/rclone/sync/root/bootstrap_listing.hpp"
#include "plugins/rclone/sync/root/state_files.hpp"
#include "plugins/rclone/sync/root/work_dir.hpp"
#include "support/log.hpp"

namespace merivane::rclone::sync {

namespace {

constexpr std::string_view kBisyncAttention = "rclone bisync requires user attention";
constexpr std::string_view kMarkerMissing = "rclone access marker is missing or is not a file";
constexpr std::string_view kRemoteBackupRootPrefix = "merivane/v1/sync-backups/";

// Resyncs that keep backups need bisync's backup directories, which older daemons ignore: there
// a BackupResync would overwrite remote files without keeping them.
constexpr int kBackupDirsMajor = 1, kBackupDirsMinor = 66, kBackupDirsPatch = 0;

std::vector<ListingEntry> cycle_listing_entries(const ListOutput& output) {
    std::vector<ListingEntry> entries;
    entries.reserve(output.list.size());
    for (const auto& e : output.list) entries.push_back({e.path, e.is_dir});
    return entries;
}

// A directory under the marker's path does not count.
bool cycle_has_marker_file(const ListOutput& output) {
    for (const auto& e : output.list)
        if (!e.is_dir && e.path == kAccessMarkerPath) return true;
    return false;
}

// Holds the inputs by reference, so it must not outlive the call that received them.
// `backup_root_fs` stays empty for a root that needs bootstrap, because only the filter transition
// uses it.
struct CycleContext {
    const RootCycleInputs& in;
    SyncRoot root;
    std::string root_key;
    wire::JsonValue local_fs;
    wire::JsonValue remote_root_fs;
    wire::JsonValue library_root_fs;
    std::optional<wire::JsonValue> backup_root_fs;
};

bool cycle_session_current(const RootCycleInputs& in) { return session_is_current(in.state, in.credentials, in.user_id); }

BisyncRequest cycle_request(const CycleContext& c, BisyncMode mode) {
    return BisyncRequest{c.root.local_path, c.remote_root_fs, c.root.bisync_work_path, c.root.filters_path, std::move(mode)};
}

// Bootstrap of a root without "root.json". Quiet stops return success.
Result<> bootstrap_root(CycleContext& c) {
    const auto& client = c.in.client;
    auto& cancel = c.in.cancel;
    // Error listings here come from an earlier attempt that failed. Running another resync over
    // them could hide the problem, so the cycle stops before it lists or copies anything.
    if (has_resync_errors(c.root.bisync_work_path)) return fail("rclone bootstrap state requires user attention");

    auto local = TRY(rc_list_recursive(client, c.local_fs, c.root.filters_path.string(), true, cancel));
    if (!local) return {};
    ListOutput remote_listing;
    // Probed from the library root because the context's own folder may not exist yet. If nothing
    // is found, `remote_listing` stays empty and the remote side is classified as an empty tree.
    auto probe = TRY(rc_probe_path(client, c.library_root_fs, c.root.remote_root, cancel));
    if (std::holds_alternative<RcCancelled>(probe)) return {};
    if (const auto* entry = std::get_if<ListEntry>(&probe)) {
        if (!entry->is_dir) return fail("rclone remote root is not a directory");
        auto listed = TRY(rc_list_recursive(client, c.remote_root_fs, c.root.filters_path.string(), true, cancel));
        if (!listed) return {};
        remote_listing = std::move(*listed);
    }
    // Listing can take long, so cancellation and the session are checked again before the first
    // step that changes either tree.
    if (cancel.raised_now() || !cycle_session_current(c.in)) return {};

    auto local_entries = cycle_listing_entries(*local);
    auto remote_entries = cycle_listing_entries(remote_listing);
    auto classification = classify_bootstrap_listings(local_entries, remote_entries);
    if (!classification.ready()) return fail("rclone bootstrap requires user attention due to path collision");

    // The marker is made locally first, then its remote directory, then the remote copy. Both
    // sides need it: `verify_bootstrap` looks for it in each listing, and later cycles refuse to
    // run without it.
    if (TRY(ensure_access_marker(c.root.local_path, cancel)) == MarkerOutcome::Cancelled) return {};
    wire::JsonValue mkdir{{"fs", c.remote_root_fs}, {"remote", std::string(access_marker_dir())}, {"_async", true}};
    if (!TRY(run_rc_operation(client, RcEndpoint::OperationsMkdir, mkdir, cancel))) return {};
    auto source = sync_path_utf8(c.root.local_path);
    if (!source) return fail("rclone sync source path is not valid UTF-8");
    wire::JsonValue copy{{"srcFs", *source},
                         {"srcRemote", std::string(kAccessMarkerPath)},
                         {"dstFs", c.remote_root_fs},
                         {"dstRemote", std::string(kAccessMarkerPath)},
                         {"_async", true}};
    if (!TRY(run_rc_operation(client, RcEndpoint::OperationsCopyfile, copy, cancel))) return {};

    // rclone before 1.66 ignores "dryRun": the dry run is a real resync. The classification admits
    // only trees without a file on both sides, so it copies across and deletes nothing.
    if (!TRY(run_bisync(client, c.root, cycle_request(c, DryRunResync{classification.preference}), cancel))) return {};
    // Uses the same preference as the dry run, so both passes treat the two sides alike.
    if (!TRY(run_bisync(client, c.root, cycle_request(c, Resync{classification.preference}), cancel))) return {};
    TRY(verify_bootstrap(client, c.root, c.local_fs, c.remote_root_fs, cancel));
    // Written last, since this record is what marks the root as bootstrapped. After a stop at an
    // earlier step the next open still reports NeedsBootstrap and the whole sequence starts again.
    TRY(publish_sync_root_state(c.root));
    log::info("[rclone] root bootstrap completed: {}", c.root_key);
    return {};
}

// Entered either right after `begin_filter_transition` or in a later cycle that found the pending
// file. The new rules are already in the filters file in both cases.
Result<> apply_filter_transition(CycleContext& c) {
    auto& cancel = c.in.cancel;
    if (cancel.raised_now()) return {};
    log::info("[rclone] applying changed filters: {}", c.root.remote_root);
    // Tested before any job starts. The pending file stays in place, so the transition is tried
    // again in the next cycle. A version that cannot be parsed counts as too old.
    if (!rclone_version_at_least(c.in.state.environment().process.expected_version, kBackupDirsMajor, kBackupDirsMinor,
                                 kBackupDirsPatch))
        return fail(std::string(kBisyncAttention));
    if (!c.backup_root_fs) return fail("invalid rclone backup config");
    auto targets = TRY(bisync_backup_targets(c.root, *c.backup_root_fs));
    BackupResync mode{targets.backup_dir1, targets.backup_dir2};
    if (!TRY(run_bisync(c.in.client, c.root, cycle_request(c, std::move(mode)), cancel))) return {};
    // Has to come before verification, which fails while any error listing is present. The resync
    // that just completed has made the old ones obsolete.
    TRY(clear_resync_errors(c.root));
    TRY(verify_bootstrap(c.in.client, c.root, c.local_fs, c.remote_root_fs, cancel));
    // Removing the pending file ends the transition. After a stop before this line the next cycle
    // repeats the resync with backups.
    TRY(commit_filter_transition(c.root));
    log::info("[rclone] filter transition completed: {}", c.root.remote_root);
    return {};
}

Result<> synchronise_root(CycleContext& c) {
    const auto& client = c.in.client;
    auto& cancel = c.in.cancel;
    c.local_fs = TRY(sync_path_utf8(c.root.local_path));
    // Only a Ready root must have an intact baseline. During a transition the error listings may
    // stem from an interrupted resync, and the coming one replaces that state.
    if (c.root.phase == SyncRootPhase::Ready && !bisync_baseline_intact(c.root.bisync_work_path, c.root.filters_path))
        return fail("rclone sync state requires user attention");

    // Both markers are checked before bisync runs. If the local folder was deleted,
    // `run_root_sync_cycle` has just recreated it empty; the missing marker stops the cycle before
    // bisync could take the missing files for deletions.
    auto local_marker = TRY(rc_probe_path(client, c.local_fs, std::string(kAccessMarkerPath), cancel));
    if (std::holds_alternative<RcCancelled>(local_marker)) return {};
    const auto* local_entry = std::get_if<ListEntry>(&local_marker);
    if (!local_entry || local_entry->is_dir) return fail(std::string(kMarkerMissing));
    auto remote_marker =
        TRY(rc_probe_path(client, c.library_root_fs, c.root.remote_root + "/" + std::string(kAccessMarkerPath), cancel));
    if (std::holds_alternative<RcCancelled>(remote_marker)) return {};
    const auto* remote_entry = std::get_if<ListEntry>(&remote_marker);
    if (!remote_entry || remote_entry->is_dir) return fail(std::string(kMarkerMissing));

    if (c.root.phase == SyncRootPhase::Ready) {
        // The normal run still uses the stored filters. Only after it succeeds are they compared
        // with the current rules, so a filter change starts from two sides that were just
        // synchronised.
        if (!TRY(run_bisync(client, c.root, cycle_request(c, NormalBisync{}), cancel))) return {};
        auto filters = read_state_file(c.root.filters_path);
        if (!filters) return fail(std::move(filters).error());
        if (!*filters) return fail(Error(std::make_error_code(std::errc::no_such_file_or_directory).message()));
        if (**filters == sync_filter_rules()) {
            log::info("[rclone] root sync cycle completed: {}", c.root.remote_root);
            return {};
        }
        if (cancel.raised_now()) return {};
        // Sets the phase in `c.root` as well, which changes how `run_bisync` sorts failures in the
        // transition below.
        TRY(begin_filter_transition(c.root, sync_filter_rules()));
    }
    return apply_filter_transition(c);
}

} // namespace

// Parts compare as numbers, so "1.100.0" is newer than 1.66.0 and "1.9.5" is older. A leading "v"
// is skipped and text after the third number is ignored: "v1.66.0-beta" passes as 1.66.0. "1.66"
// has no third part and gives false.
bool rclone_version_at_least(std::string_view version, int major, int minor, int patch) {
    if (version.starts_with('v')) version.remove_prefix(1);
    int parts[3] = {0, 0, 0};
    for (int i = 0; i < 3; ++i) {
        auto [end, ec] = std::from_chars(version.data(), version.data() + version.size(), parts[i]);
        if (ec != std::errc()) return false;
        version.remove_prefix(static_cast<std::size_t>(end - version.data()));
        if (i < 2) {
            if (!version.starts_with('.')) return false;
            version.remove_prefix(1);
        }
    }
    // The first part that differs decides; a lower part matters only when those above it are
    // equal.
    if (parts[0] != major) return parts[0] > major;
    if (parts[1] != minor) return parts[1] > minor;
    return parts[2] >= patch;
}

// True means the job completed, false that it was cancelled before or during the run. Failures
// become either a retryable error or one that asks for the user's attention.
Result<bool> run_bisync(const RcClient& client, const SyncRoot& root, const BisyncRequest& request, CancelSlot& cancel) {
    auto params = TRY(bisync_params(request));
    auto job = TRY(rc_start_async_job(client, RcEndpoint::SyncBisync, params, cancel));
    if (!job) return false;
    auto outcome = wait_rc_job(client, *job, cancel);
    if (std::holds_alternative<job_outcome::Completed>(outcome)) return true;
    if (std::holds_alternative<job_outcome::Cancelled>(outcome)) return false;
    if (std::holds_alternative<job_outcome::Unclean>(outcome)) return fail(unclean_job_error());
    const auto kind = std::get<job_outcome::Failed>(outcome).kind;
    const bool pending = root.phase == SyncRootPhase::FilterTransitionPending;
    // Outside a transition, an error listing means the baseline is in doubt, so even a retryable
    // failure goes to the user. In a transition the resync is repeated anyway, so listings do not
    // count and an unexplained failure is retryable too.
    if (kind == RcFailureKind::Retryable && (pending || !has_resync_errors(root.bisync_work_path)))
        return fail(retryable_job_error());
    if (kind == RcFailureKind::Unexplained && pending) return fail(retryable_job_error());
    return fail(std::string(kBisyncAttention));
}

Result<> verify_bootstrap(const RcClient& client, const SyncRoot& root, const wire::JsonValue& local_fs,
                          const wire::JsonValue& remote_root_fs, CancelSlot& cancel) {
    auto local = TRY(rc_list_recursive(client, local_fs, root.filters_path.string(), false, cancel));
    // Cancellation is an error here, not a quiet stop: the result carries no value to tell the two
    // apart, and callers go on to publish or commit on success.
    if (!local) return fail("rclone bootstrap verification cancelled");
    auto remote = TRY(rc_list_recursive(client, remote_root_fs, root.filters_path.string(), false, cancel));
    if (!remote) return fail("rclone bootstrap verification cancelled");
    if (cycle_has_marker_file(*local) && cycle_has_marker_file(*remote) &&
        bisync_listings_complete(root.bisync_work_path, root.filters_path))
        return {};
    return fail("rclone bootstrap verification failed");
}

Result<> run_root_sync_cycle(const RootCycleInputs& in) {
    if (in.cancel.raised_now()) return {};
    // A cycle for a session that is no longer current ends quietly before it touches the disk.
    if (!cycle_session_current(in)) return {};
    auto site = TRY(resolve_sync_root_site(in.user_id, in.connection.library_id, in.connection.library_name,
                                           in.context_id.to_string()));
    const auto& data_dir_fn = in.state.environment().process.local_data_dir;
    if (!data_dir_fn) return fail("failed to resolve app local data directory for rclone sync");
    auto data_dir = data_dir_fn();
    if (!data_dir)
        return fail(Error::wrap("failed to resolve app local data directory for rclone sync", std::move(data_dir).error()));

    CycleContext c{in, TRY(open_sync_root(*data_dir, site)), sync_root_key(site.context_id), {}, {}, {}, {}};
    std::error_code ec;
    // Done after the state has been opened, so a root with incompatible state fails without its
    // local folder being created.
    std::filesystem::create_directories(c.root.local_path, ec);
    if (ec) return fail(Error::wrap("failed to create local sync directory", Error(ec.message())));
    c.local_fs = TRY(sync_path_utf8(c.root.local_path));

    const auto& remote_config = in.state.environment().remote_config;
    const auto token = in.credentials.access_token.view();
    c.remote_root_fs = remote_config(in.connection, token, c.root.remote_root);
    c.library_root_fs = remote_config(in.connection, token, "");
    if (c.root.phase != SyncRootPhase::NeedsBootstrap)
        c.backup_root_fs = remote_config(in.connection, token, std::string(kRemoteBackupRootPrefix) + site.context_id.to_string());

    // A finished bootstrap ends the cycle. The next one reads Ready from disk and runs the first
    // normal bisync.
    if (c.root.phase == SyncRootPhase::NeedsBootstrap) return bootstrap_root(c);
    return synchronise_root(c);
}

} // namespace merivane::rclone::sync
