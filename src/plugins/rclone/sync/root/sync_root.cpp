/*
 * Turns ids and a library name into a checked site, lays out the root's private state on disk and
 * derives the root's phase from the files found there. The phase itself is not stored: `root.json`
 * marks a finished bootstrap and `filters.pending.txt` a filter change under way. A change runs
 * through `begin_filter_transition`, a resync by the caller and `commit_filter_transition`, in
 * that order. If it stops in between, the next `open_sync_root` finds the pending file and reports
 * the transition as still open.
 */
#include "plugins/rclone/sync/root/sync_root.hpp"

#include <cerrno>
#include <cstring>
#include <system_error>
#include <unistd.h>

#include <unicode/uchar.h>

#include "plugins/rclone/sync/root/state_files.hpp"
#include "support/json/json_value.hpp"
#include "support/json/utf8.hpp"

namespace merivane::rclone::sync {

namespace {

constexpr std::string_view kRootKind = "context";
constexpr std::string_view kCompareMode = "size";
constexpr std::uint8_t kSchemaVersion = 1;

// The sync cycle compares the stored filters with this text byte for byte, so even a reordered
// line starts a filter transition in roots that are already bootstrapped. The `.merivane-tmp-`
// rule covers the names made with `kInTreeTempPrefix`; the two have to change together.
constexpr std::string_view kFilterRules = "- /Trash/**\n"
                                          "- *.crdownload\n"
                                          "- *.tmp\n"
                                          "- *.partial\n"
                                          "- .merivane-copy-**\n"
                                          "- .merivane-move-**\n"
                                          "- .merivane-tmp-**\n";

// The ranges are the C0 controls, DEL and the C1 controls.
bool is_disallowed_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// The name with leading and trailing Unicode white space removed; none when a character is
// refused or nothing is left.
std::optional<std::string> clean_library_name(std::string_view name) {
    // `first` and `end` are byte offsets around the part to keep. For two spaces, "My Lib" and one
    // space, `first` is 2 and `end` is 8, so six bytes remain and the inner space stays.
    std::size_t first = std::string_view::npos;
    std::size_t end = 0;
    std::size_t at = 0;
    while (at < name.size()) {
        char32_t c = 0;
        std::size_t len = wire::utf8::decode(name.substr(at), c);
        // A length of 0 would leave `at` standing still for ever, so undecodable bytes refuse the
        // whole name. Controls are tested before white space: a leading tab makes the name invalid
        // instead of being trimmed.
        if (len == 0 || is_disallowed_control(c)) return std::nullopt;
        if (!u_isUWhiteSpace(static_cast<UChar32>(c))) {
            if (first == std::string_view::npos) first = at;
            end = at + len;
        }
        at += len;
    }
    if (first == std::string_view::npos) return std::nullopt;
    return std::string(name.substr(first, end - first));
}

Error fs_error(const std::error_code& ec) { return Error(ec.message()); }

Result<> create_dirs(const std::filesystem::path& dir, std::string_view message) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec) return fail(Error::wrap(std::string(message), fs_error(ec)));
    return {};
}

// Builds the record that a stored `root.json` has to equal. `bootstrapped` is true from the start
// because the record is published only once bootstrap has been verified.
PersistedSyncRoot expected_record(const SyncRootSite& site) {
    return PersistedSyncRoot{
        .schema_version = kSchemaVersion,
        .kind = std::string(kRootKind),
        .owner_user_id = site.owner_user_id.to_string(),
        .library_id = site.library_id.to_string(),
        .library_name = site.library_name,
        .root_key = sync_root_key(site.context_id),
        .remote_root = site.remote_root,
        .compare = std::string(kCompareMode),
        .bootstrapped = true,
    };
}

std::string encode_record(const PersistedSyncRoot& record) { return persisted_sync_root_to_text(record); }

} // namespace

std::string sync_root_key(const wire::Uuid& context_id) { return "context:" + context_id.to_string(); }

std::string_view sync_filter_rules() { return kFilterRules; }

Result<std::string> sync_path_utf8(const std::filesystem::path& path) {
    const std::string& text = path.native();
    if (!wire::utf8::valid(text)) return fail("rclone sync path is not valid UTF-8");
    return text;
}

Result<SyncRootSite> resolve_sync_root_site(std::string_view user_id, const wire::Uuid& library_id,
                                            std::string_view library_name, std::string_view context_id) {
    // Later paths and the remote root use the text of the parsed id, not the caller's spelling of
    // it.
    auto context = wire::Uuid::parse(context_id);
    if (!context) return fail("rclone sync root UUID is invalid");
    auto user = wire::Uuid::parse(user_id);
    if (!user) return fail("rclone sync root UUID is invalid");
    auto name = clean_library_name(library_name);
    if (!name) return fail("rclone sync library name is invalid");
    return SyncRootSite{
        .library_name = std::move(*name),
        .remote_root = std::string(kRemoteContextsPrefix) + context->to_string(),
        .owner_user_id = *user,
        .library_id = library_id,
        .context_id = *context,
    };
}

Result<bool> check_persisted_sync_root(std::string_view bytes, const PersistedSyncRoot& expected) {
    auto value = wire::parse_value(bytes);
    if (!value) return fail(Error::wrap("rclone sync state is invalid", std::move(value).error()));
    bool had_filter_revision = false;
    if (value->is_object() && value->contains("filterRevision")) {
        // Dropped before decoding, so a record that differs from the expected one only by this key
        // still passes. The returned flag lets `open_sync_root` rewrite the file without it.
        value->erase("filterRevision");
        had_filter_revision = true;
    }
    auto stored = persisted_sync_root_from_json_value(*value);
    if (!stored) return fail(Error::wrap("rclone sync state is invalid", std::move(stored).error()));
    // Every field takes part, the library name included: a record written under another name for
    // the same library is refused.
    if (!(*stored == expected)) return fail("rclone sync state is incompatible");
    return had_filter_revision;
}

// Without `root.json` the phase stays NeedsBootstrap; with it the phase is Ready, or
// FilterTransitionPending when `filters.pending.txt` exists too. Opening also repairs the files,
// so it writes to disk and is more than a query.
Result<SyncRoot> open_sync_root(const std::filesystem::path& local_data_dir, const SyncRootSite& site) {
    SyncRoot root;
    root.state_dir = local_data_dir / "rclone" / "sync" / "v1" / site.owner_user_id.to_string() /
                     site.library_id.to_string() / ("context-" + site.context_id.to_string());
    root.filters_path = root.state_dir / "filters.txt";
    root.pending_filters_path = root.state_dir / "filters.pending.txt";
    root.root_record_path = root.state_dir / "root.json";
    root.bisync_work_path = root.state_dir / "bisync-work";
    root.remote_root = site.remote_root;

    TRY(create_dirs(root.state_dir, "failed to create rclone sync state directory"));
    root.expected = expected_record(site);

    auto stored = read_state_file(root.root_record_path);
    if (!stored) return fail(Error::wrap("failed to read rclone sync state", std::move(stored).error()));
    const bool bootstrapped = stored->has_value();
    if (bootstrapped) {
        bool had_filter_revision = TRY(check_persisted_sync_root(**stored, root.expected));
        if (had_filter_revision) TRY(replace_state_file(root.root_record_path, encode_record(root.expected)));
        root.phase = SyncRootPhase::Ready;
    }

    auto filters = read_state_file(root.filters_path);
    if (!filters) return fail(Error::wrap("failed to read rclone sync filters", std::move(filters).error()));
    if (!filters->has_value()) {
        // The existing baseline was made under rules that can no longer be read, so a bootstrapped
        // root is not quietly given the current ones.
        if (bootstrapped) return fail("failed to read rclone sync filters");
        // Reached only when the file is missing. Filters left by an unfinished bootstrap are kept
        // as they are; a later normal cycle compares them with the current rules.
        TRY(publish_file_once(root.filters_path, sync_filter_rules(), "rclone filters changed"));
    }

    auto pending = read_state_file(root.pending_filters_path);
    if (!pending) return fail(Error::wrap("failed to read pending rclone filters", std::move(pending).error()));
    if (pending->has_value()) {
        // A transition starts only from a bootstrapped root, so a pending file without `root.json`
        // is a state these functions do not produce together.
        if (!bootstrapped) return fail("rclone filter transition has no baseline");
        // Repeats the second step of `begin_filter_transition`, which may not have happened before
        // the stop. If it had, the same bytes are written again.
        TRY(replace_state_file(root.filters_path, **pending));
        root.phase = SyncRootPhase::FilterTransitionPending;
    }

    TRY(create_dirs(root.bisync_work_path, "failed to create rclone bisync work directory"));
    root.local_path = local_data_dir / site.context_id.to_string();
    return root;
}

Result<> publish_sync_root_state(const SyncRoot& root) {
    const std::string encoded = encode_record(root.expected);
    // The flag from the check is dropped here: an equal record that still carries `filterRevision`
    // is accepted and left for the next open to rewrite.
    return publish_file_once(root.root_record_path, encoded, kStateTempPrefix, [&](std::string_view existing) -> Result<> {
        TRY(check_persisted_sync_root(existing, root.expected));
        return {};
    });
}

Result<> begin_filter_transition(SyncRoot& root, std::string_view rules) {
    // The pending file goes first as a journal. In the other order, a stop between the two writes
    // would leave new filters with no sign that a resync is due. A pending file with the same
    // rules is accepted, one with different rules is an error.
    TRY(publish_file_once(root.pending_filters_path, rules, "rclone filter transition changed"));
    TRY(replace_state_file(root.filters_path, rules));
    root.phase = SyncRootPhase::FilterTransitionPending;
    return {};
}

Result<> commit_filter_transition(SyncRoot& root) {
    // A pending file that is already gone counts as committed, so the call can be repeated. The
    // phase in memory turns Ready only after this step has succeeded.
    if (::unlink(root.pending_filters_path.c_str()) != 0 && errno != ENOENT)
        return fail(Error::wrap("failed to commit rclone filters", Error(std::strerror(errno))));
    root.phase = SyncRootPhase::Ready;
    return {};
}

} // namespace merivane::rclone::sync
