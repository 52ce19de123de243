/*
 * Exercises the on-disk state of one sync root against real files in a temporary directory: its
 * filters, its `root.json` record, the access marker and the bisync listings. A root is first
 * resolved to a site, then opened; a fresh one needs a bootstrap and becomes ready only once its
 * record is published and it is opened again. The files carry all state between opens, so the
 * tests fake an interruption or a foreign record by writing a file and opening again. Refusals are
 * checked by exact message, and often by the file being left unchanged.
 */
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "plugins/rclone/sync/root/access_marker.hpp"
#include "plugins/rclone/sync/root/state_files.hpp"
#include "plugins/rclone/sync/root/sync_root.hpp"
#include "plugins/rclone/sync/root/work_dir.hpp"
#include "support/random.hpp"

namespace merivane::rclone::sync {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kRootTestUser = "0b7c9a52-2f31-4c1f-9d55-3f0f1c4c1a01";
constexpr std::string_view kRootTestLibrary = "5e1d2c3b-4a59-4687-9a8b-7c6d5e4f3a21";
// Kept in lower case on purpose: the site test passes the same id in upper case and expects this
// spelling back in the remote root.
constexpr std::string_view kRootTestContext = "9f8e7d6c-5b4a-4392-8180-7f6e5d4c3b2a";

// A file that cannot be opened yields an empty string, the same as an empty file, so the tests
// that care about absence ask `fs::exists` instead.
std::string slurp_root_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Replaces whatever the file held, since the stream truncates on opening. The stream is a
// temporary that closes at the end of the statement, so the content is on disk before the next
// call reads it.
void write_root_file(const fs::path& path, std::string_view content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// The record is compared byte for byte, so key order and the lack of spaces matter. `libraryName`
// is the trimmed form of the default name in `site()`. Other tests edit this text by searching for
// fragments of it, so a change here can leave them without a match.
std::string expected_root_json() {
    return "{\"schemaVersion\":1,\"kind\":\"context\",\"ownerUserId\":\"" + std::string(kRootTestUser) +
           "\",\"libraryId\":\"" + std::string(kRootTestLibrary) + "\",\"libraryName\":\"My Library\",\"rootKey\":\"context:" +
           std::string(kRootTestContext) + "\",\"remoteRoot\":\"merivane/v1/contexts/" + std::string(kRootTestContext) +
           "\",\"compare\":\"size\",\"bootstrapped\":true}";
}

class SyncRootTest : public ::testing::Test {
protected:
    // The random suffix gives each test its own tree, so leftovers or a parallel run cannot make a
    // fresh root look already opened.
    void SetUp() override {
        data_dir_ = fs::temp_directory_path() / ("merivane-sync-root-" + random::hex_token(6));
        fs::create_directories(data_dir_);
    }
    void TearDown() override { fs::remove_all(data_dir_); }

    // The default name has spaces around it, so every test that compares the record also checks
    // that the trimmed name is what gets stored.
    SyncRootSite site(std::string_view library_name = "  My Library ") {
        return resolve_sync_root_site(kRootTestUser, *wire::Uuid::parse(kRootTestLibrary), library_name, kRootTestContext)
            .value();
    }
    // Spells the layout out again instead of asking the opened root for it, so a moved directory
    // makes the tests fail. An existing user's state would no longer be found after such a move.
    fs::path state_dir() {
        return data_dir_ / "rclone" / "sync" / "v1" / std::string(kRootTestUser) / std::string(kRootTestLibrary) /
               ("context-" + std::string(kRootTestContext));
    }
    // Sorted because directory iteration has no defined order. The iterator throws if the
    // directory is missing, so call it only after an open.
    std::vector<std::string> state_dir_names() {
        std::vector<std::string> names;
        for (auto& e : fs::directory_iterator(state_dir())) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path data_dir_;
};

// The open prepares state only: it writes the filters and the work directory but no `root.json`,
// which is why the phase asks for a bootstrap. The directory listing at the end also proves that
// no record was written early.
TEST_F(SyncRootTest, FreshRootCreatesFiltersAndWorkDirAndNeedsBootstrap) {
    auto root = open_sync_root(data_dir_, site());
    ASSERT_TRUE(root) << root.error().render();
    EXPECT_EQ(root->phase, SyncRootPhase::NeedsBootstrap);
    EXPECT_EQ(slurp_root_file(state_dir() / "filters.txt"),
              "- /Trash/**\n- *.crdownload\n- *.tmp\n- *.partial\n- .merivane-copy-**\n- .merivane-move-**\n- .merivane-tmp-**\n");
    EXPECT_TRUE(fs::is_directory(state_dir() / "bisync-work"));
    // The synced folder lies directly under the data directory, named by the bare context id,
    // apart from the state tree with its `context-` prefix.
    EXPECT_EQ(root->local_path, data_dir_ / std::string(kRootTestContext));
    EXPECT_FALSE(fs::exists(root->local_path)) << "the cycle creates the local folder, not the open";
    EXPECT_EQ(state_dir_names(), (std::vector<std::string>{"bisync-work", "filters.txt"})) << "no temporary file left";
}

TEST_F(SyncRootTest, PublishedRecordIsTheCompactExpectedTextAndReopensReady) {
    // Publishing is what marks the bootstrap as done: the record is written with `bootstrapped`
    // true, and the next open reads the phase from it.
    auto root = open_sync_root(data_dir_, site()).value();
    ASSERT_TRUE(publish_sync_root_state(root));
    EXPECT_EQ(slurp_root_file(state_dir() / "root.json"), expected_root_json());
    ASSERT_TRUE(publish_sync_root_state(root)) << "an equal record is accepted without writing";
    auto again = open_sync_root(data_dir_, site());
    ASSERT_TRUE(again) << again.error().render();
    EXPECT_EQ(again->phase, SyncRootPhase::Ready);
}

// `filterRevision` is an extra key that is tolerated, unlike the `note` key in the refused records
// below. The open itself rewrites the file; the test never publishes.
TEST_F(SyncRootTest, RecordWithFilterRevisionOpensReadyAndIsRewrittenWithoutIt) {
    ASSERT_TRUE(open_sync_root(data_dir_, site()));
    std::string with_revision = expected_root_json();
    // `size() - 1` is the position of the closing brace, so the text ends in
    // `"bootstrapped":true,"filterRevision":3}` and stays valid JSON.
    with_revision.insert(with_revision.size() - 1, ",\"filterRevision\":3");
    write_root_file(state_dir() / "root.json", with_revision);
    auto root = open_sync_root(data_dir_, site());
    ASSERT_TRUE(root) << root.error().render();
    EXPECT_EQ(root->phase, SyncRootPhase::Ready);
    EXPECT_EQ(slurp_root_file(state_dir() / "root.json"), expected_root_json());
}

// One edit of the expected record: the first occurrence of `from` becomes `to`, and the open must
// then fail with `message`. An empty `to` deletes the fragment.
struct StoredRecordCase {
    std::string name;
    std::string from;
    std::string to;
    std::string message;
};
// Lets GoogleTest show the case name in its output instead of the raw bytes of the struct.
void PrintTo(const StoredRecordCase& c, std::ostream* os) { *os << c.name; }

// Adds only the parameter interface, because `SyncRootTest` already derives from
// `::testing::Test`; `TestWithParam` would bring in that base a second time.
class StoredRecordTest : public SyncRootTest, public ::testing::WithParamInterface<StoredRecordCase> {};

TEST_P(StoredRecordTest, RefusesARecordThatIsNotTheExpectedOne) {
    // This first open creates the directory and the filters, so the edited record is the only
    // thing that can make the second open fail.
    ASSERT_TRUE(open_sync_root(data_dir_, site()));
    std::string text = expected_root_json();
    auto at = text.find(GetParam().from);
    // Stops a case whose fragment no longer occurs in the expected text; without it, `replace`
    // would throw on `npos`.
    ASSERT_NE(at, std::string::npos);
    text.replace(at, GetParam().from.size(), GetParam().to);
    write_root_file(state_dir() / "root.json", text);
    auto root = open_sync_root(data_dir_, site());
    ASSERT_FALSE(root);
    EXPECT_EQ(root.error().message(), GetParam().message);
    EXPECT_EQ(slurp_root_file(state_dir() / "root.json"), text) << "a refused record is left as it was";
}

// Two messages are told apart. A record with the right keys and types but another value is
// incompatible; one with a missing or unknown key, a wrong type or broken JSON is invalid.
// `MissingKey` removes the trailing comma along with the pair, so the rest still parses and the
// missing key alone is at fault, while `NotJson` drops the opening brace.
std::vector<StoredRecordTest::ParamType> stored_record_test_records() {
    return {StoredRecordCase{"SchemaVersionTwo", "\"schemaVersion\":1", "\"schemaVersion\":2",
                             "rclone sync state is incompatible"},
            StoredRecordCase{"OtherLibraryName", "My Library", "Renamed", "rclone sync state is incompatible"},
            StoredRecordCase{"NotBootstrapped", "\"bootstrapped\":true", "\"bootstrapped\":false",
                             "rclone sync state is incompatible"},
            StoredRecordCase{"MissingKey", "\"compare\":\"size\",", "", "rclone sync state is invalid"},
            StoredRecordCase{"ExtraKey", "\"compare\"", "\"note\":1,\"compare\"", "rclone sync state is invalid"},
            StoredRecordCase{"BootstrappedString", "\"bootstrapped\":true", "\"bootstrapped\":\"true\"",
                             "rclone sync state is invalid"},
            StoredRecordCase{"NotJson", "{", "", "rclone sync state is invalid"}};
}
// The case name becomes part of the test name, so it has to be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Records, StoredRecordTest, ::testing::ValuesIn(stored_record_test_records()),
    [](const auto& info) { return info.param.name; });

// Without a published record there is no earlier filter set that the pending one could replace, so
// the open refuses instead of bootstrapping with it.
TEST_F(SyncRootTest, PendingFiltersWithoutRecordHaveNoBaseline) {
    ASSERT_TRUE(open_sync_root(data_dir_, site()));
    write_root_file(state_dir() / "filters.pending.txt", "- a\n");
    auto root = open_sync_root(data_dir_, site());
    ASSERT_FALSE(root);
    EXPECT_EQ(root.error().message(), "rclone filter transition has no baseline");
}

TEST_F(SyncRootTest, InterruptedTransitionIsFinishedOnOpen) {
    auto root = open_sync_root(data_dir_, site()).value();
    ASSERT_TRUE(publish_sync_root_state(root));
    // Recreates the state after a stop between the two writes of a transition: the pending file
    // has the new text while `filters.txt` still has the old one. The open carries the new text
    // over, but reports the transition as pending and not as ready.
    write_root_file(state_dir() / "filters.pending.txt", "- new\n");
    auto reopened = open_sync_root(data_dir_, site());
    ASSERT_TRUE(reopened) << reopened.error().render();
    EXPECT_EQ(reopened->phase, SyncRootPhase::FilterTransitionPending);
    EXPECT_EQ(slurp_root_file(state_dir() / "filters.txt"), "- new\n");
}

// `begin_filter_transition` leaves the new text in both files, and the pending file remains as the
// sign that the change is not yet committed. Both calls update the phase of the `root` passed in,
// so no reopen is needed.
TEST_F(SyncRootTest, FilterTransitionWritesPendingThenCommitRemovesIt) {
    auto root = open_sync_root(data_dir_, site()).value();
    ASSERT_TRUE(publish_sync_root_state(root));
    ASSERT_TRUE(begin_filter_transition(root, "- changed\n"));
    EXPECT_EQ(root.phase, SyncRootPhase::FilterTransitionPending);
    EXPECT_EQ(slurp_root_file(state_dir() / "filters.pending.txt"), "- changed\n");
    EXPECT_EQ(slurp_root_file(state_dir() / "filters.txt"), "- changed\n");
    // While one transition is pending, a different text is refused, so the filters cannot change
    // under a transition already begun.
    auto other = begin_filter_transition(root, "- another\n");
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error().message(), "rclone filter transition changed");
    ASSERT_TRUE(commit_filter_transition(root));
    EXPECT_EQ(root.phase, SyncRootPhase::Ready);
    EXPECT_FALSE(fs::exists(state_dir() / "filters.pending.txt"));
}

// A fresh root gets default filters, but once a record exists their absence is an error. Writing
// the defaults again would silently replace filters that may have been changed since.
TEST_F(SyncRootTest, MissingFiltersOfABootstrappedRootAreNotRecreated) {
    auto root = open_sync_root(data_dir_, site()).value();
    ASSERT_TRUE(publish_sync_root_state(root));
    fs::remove(state_dir() / "filters.txt");
    auto reopened = open_sync_root(data_dir_, site());
    ASSERT_FALSE(reopened);
    EXPECT_EQ(reopened.error().message(), "failed to read rclone sync filters");
    EXPECT_FALSE(fs::exists(state_dir() / "filters.txt"));
}

TEST_F(SyncRootTest, AccessMarkerIsPublishedOnceAndComparedAfterwards) {
    // This folder does not exist yet; the call has to create it together with the marker's
    // directory.
    auto local = data_dir_ / "local";
    auto [sender, receiver] = cancel_channel();
    auto laid = ensure_access_marker(local, receiver);
    ASSERT_TRUE(laid) << laid.error().render();
    EXPECT_EQ(*laid, MarkerOutcome::Completed);
    EXPECT_EQ(slurp_root_file(local / ".merivane-sync" / "RCLONE_TEST"), "merivane-rclone-access-v1\n");
    // The second call finds identical content and counts as completed; only different content is a
    // clash, and that is left in place.
    EXPECT_EQ(*ensure_access_marker(local, receiver), MarkerOutcome::Completed);
    write_root_file(local / ".merivane-sync" / "RCLONE_TEST", "other\n");
    auto clash = ensure_access_marker(local, receiver);
    ASSERT_FALSE(clash);
    EXPECT_EQ(clash.error().message(), "rclone access marker is incompatible");
    EXPECT_EQ(slurp_root_file(local / ".merivane-sync" / "RCLONE_TEST"), "other\n");
    EXPECT_EQ(access_marker_dir(), ".merivane-sync");
}

TEST_F(SyncRootTest, CancelledAccessMarkerTouchesNothing) {
    auto local = data_dir_ / "untouched";
    auto [sender, receiver] = cancel_channel();
    // Sent before the call, so the cancellation must be noticed ahead of the first directory being
    // created.
    sender.send();
    EXPECT_EQ(*ensure_access_marker(local, receiver), MarkerOutcome::Cancelled);
    EXPECT_FALSE(fs::exists(local));
    // A default-made slot, with no sender behind it, counts as cancelled and not as one that can
    // never be cancelled.
    CancelSlot empty;
    EXPECT_EQ(*ensure_access_marker(local, empty), MarkerOutcome::Cancelled);
}

// Walks one work directory through its states: a pair of listings alone is no baseline, a filter
// digest completes it, and a single error listing spoils it until it is cleared.
TEST_F(SyncRootTest, ErrorListingsCountAndAreClearedWithoutTouchingListings) {
    auto root = open_sync_root(data_dir_, site()).value();
    auto work = root.bisync_work_path;
    write_root_file(work / "a.path1.lst", "x");
    write_root_file(work / "a.path2.lst", "x");
    EXPECT_FALSE(has_resync_errors(work));
    EXPECT_FALSE(bisync_baseline_intact(work, root.filters_path)) << "no digest yet";
    // The suffix is appended to the whole name, giving `filters.txt.md5`. The content `d` is no
    // real digest, yet the listings are expected to count as complete, so here its presence is
    // enough.
    write_root_file(fs::path(root.filters_path.string() + ".md5"), "d");
    EXPECT_TRUE(bisync_listings_complete(work, root.filters_path));
    // The error suffix also has a dry-run form, which must count as well as the plain `-err` used
    // below.
    write_root_file(work / "a.path1.lst-dry-err", "x");
    EXPECT_TRUE(has_resync_errors(work));
    EXPECT_FALSE(bisync_baseline_intact(work, root.filters_path));
    // A link named like an error listing goes, its target stays.
    auto outside = data_dir_ / "outside.lst-err";
    write_root_file(outside, "keep");
    fs::create_symlink(outside, work / "b.path2.lst-err");
    ASSERT_TRUE(clear_resync_errors(root));
    EXPECT_FALSE(has_resync_errors(work));
    EXPECT_TRUE(fs::exists(work / "a.path1.lst"));
    EXPECT_TRUE(fs::exists(work / "a.path2.lst"));
    EXPECT_EQ(slurp_root_file(outside), "keep");
    // A directory that does not exist holds no errors; the check answers false instead of failing.
    EXPECT_FALSE(has_resync_errors(data_dir_ / "no-such-dir"));
}

struct LibraryNameCase {
    std::string name;
    std::string input;
    std::optional<std::string> cleaned; // none: refused
};
void PrintTo(const LibraryNameCase& c, std::ostream* os) { *os << c.name; }

class LibraryNameTest : public ::testing::TestWithParam<LibraryNameCase> {};

TEST_P(LibraryNameTest, ValidatesAndTrims) {
    auto site = resolve_sync_root_site(kRootTestUser, *wire::Uuid::parse(kRootTestLibrary), GetParam().input, kRootTestContext);
    // A refused name has no site to look at, so these cases end after the message check.
    if (!GetParam().cleaned) {
        ASSERT_FALSE(site);
        EXPECT_EQ(site.error().message(), "rclone sync library name is invalid");
        return;
    }
    ASSERT_TRUE(site) << site.error().render();
    EXPECT_EQ(site->library_name, *GetParam().cleaned);
    EXPECT_EQ(site->remote_root, "merivane/v1/contexts/" + std::string(kRootTestContext));
}

// Blank characters at the ends are trimmed and those inside are kept, but a control character is
// refused wherever it stands. A name with nothing left after trimming is treated like an empty
// one. In the escaped cases the hex escape ends only because `L` is not a hex digit; a name
// starting with a letter from A to F would be swallowed by it.
std::vector<LibraryNameTest::ParamType> library_name_test_names() {
    return {LibraryNameCase{"OnlySpaces", "   ", std::nullopt},
            LibraryNameCase{"Tab", "My\tLib", std::nullopt},
            LibraryNameCase{"C1Control", "My\xC2\x85Lib", std::nullopt},
            LibraryNameCase{"Empty", "", std::nullopt},
            LibraryNameCase{"Trimmed", "  Lib  ", "Lib"},
            LibraryNameCase{"UnicodeSpaceTrimmed", "\xE2\x80\x83Lib\xE3\x80\x80", "Lib"},
            LibraryNameCase{"InnerSpaceKept", "My Lib", "My Lib"}};
}
INSTANTIATE_TEST_SUITE_P(Names, LibraryNameTest, ::testing::ValuesIn(library_name_test_names()),
                         [](const auto& info) { return info.param.name; });

TEST(SyncRootSiteTest, InvalidIdsAreRefusedAndIdsAreWrittenLowerCase) {
    auto library = *wire::Uuid::parse(kRootTestLibrary);
    // A bad user id and a bad context id give the same message. Both end up as path components, so
    // `../x` would otherwise lead out of the state tree. The explicit `std::string_view` gives
    // both pairs the same type, which the braced list needs.
    for (auto [user, context] : {std::pair{std::string_view("abc"), kRootTestContext}, std::pair{kRootTestUser, std::string_view("../x")}}) {
        auto site = resolve_sync_root_site(user, library, "Lib", context);
        ASSERT_FALSE(site);
        EXPECT_EQ(site.error().message(), "rclone sync root UUID is invalid");
    }
    auto upper = resolve_sync_root_site(kRootTestUser, library, "Lib", "9F8E7D6C-5B4A-4392-8180-7F6E5D4C3B2A");
    ASSERT_TRUE(upper);
    EXPECT_EQ(upper->remote_root, "merivane/v1/contexts/" + std::string(kRootTestContext));
}

// Contrasts the two ways to write a state file: `publish_file_once` accepts an existing file only
// if its content is equal, while `replace_state_file` overwrites it. The third argument of the
// former is the message returned on a difference.
TEST(SyncStateFilesTest, PublishOnceNeverReplacesAndLeavesNoTemporary) {
    auto dir = fs::temp_directory_path() / ("merivane-state-files-" + random::hex_token(6));
    fs::create_directories(dir);
    auto target = dir / "f.txt";
    ASSERT_TRUE(publish_file_once(target, "one", "mismatch"));
    auto again = publish_file_once(target, "two", "mismatch");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message(), "mismatch");
    EXPECT_EQ(slurp_root_file(target), "one");
    ASSERT_TRUE(replace_state_file(target, "three"));
    EXPECT_EQ(slurp_root_file(target), "three");
    // The parent directory is not created on demand; its absence is reported as a failure.
    auto missing_dir = publish_file_once(dir / "absent" / "f.txt", "x", "mismatch");
    ASSERT_FALSE(missing_dir);
    EXPECT_EQ(missing_dir.error().message(), "failed to create rclone sync file");
    // Only `f.txt` may be left, so the refused publish and the replacement must both have removed
    // any temporary file they made.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
    fs::remove_all(dir);
}

} // namespace
} // namespace merivane::rclone::sync
