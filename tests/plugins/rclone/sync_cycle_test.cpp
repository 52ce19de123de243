/*
 * Checks what a whole sync cycle leaves on disk when both sides are local folders. The tests
 * prepare files under local_root() and remote_root(), run one or two cycles, and compare both
 * trees and the record folder afterwards. A first successful cycle bootstraps the root, so tests
 * of later behaviour run one before they disturb anything. Refused cycles are told apart by their
 * exact message and by a file that must not have crossed.
 */
#include "sync_cycle_fixture.hpp"

namespace merivane::rclone::sync::cycle_testing {
namespace {

// Relative to a root, so the same path is joined to the local and the remote side.
constexpr std::string_view kMarker = ".merivane-sync/RCLONE_TEST";

TEST_F(SyncCycleFixture, FirstCycleLaysTheMarkerOnBothSidesAndWritesTheRecord) {
    auto first = run_cycle();
    ASSERT_TRUE(first) << first.error().render();
    EXPECT_EQ(cycle_read_file(local_root() / kMarker), "merivane-rclone-access-v1\n");
    EXPECT_EQ(cycle_read_file(remote_root() / kMarker), "merivane-rclone-access-v1\n");
    EXPECT_TRUE(fs::exists(state_dir() / "root.json"));
    EXPECT_TRUE(fs::exists(state_dir() / "filters.txt.md5"));
}

// The first cycle is the bootstrap and the second an ordinary sync, so new files are tried in both
// directions only after the root is recorded.
TEST_F(SyncCycleFixture, NextCycleSyncsANewFileEachWay) {
    cycle_write_file(remote_root() / "from-remote-before.txt", "r0");
    ASSERT_TRUE(run_cycle());
    EXPECT_EQ(cycle_read_file(local_root() / "from-remote-before.txt"), "r0") << "the bootstrap prefers the remote side";

    cycle_write_file(local_root() / "notes/from-local.txt", "local");
    cycle_write_file(remote_root() / "from-remote.txt", "remote");
    auto second = run_cycle();
    ASSERT_TRUE(second) << second.error().render();
    EXPECT_EQ(cycle_read_file(remote_root() / "notes/from-local.txt"), "local");
    EXPECT_EQ(cycle_read_file(local_root() / "from-remote.txt"), "remote");
    EXPECT_FALSE(fs::exists(state_dir() / "filters.pending.txt"));
}

TEST_F(SyncCycleFixture, DeletedRemoteMarkerEndsBeforeAnyBisync) {
    // The root must be recorded first: on a fresh root a missing marker is normal, and the cycle
    // would lay it instead of failing.
    ASSERT_TRUE(run_cycle());
    fs::remove(remote_root() / kMarker);
    cycle_write_file(local_root() / "unsynced.txt", "x");
    auto cycle = run_cycle();
    ASSERT_FALSE(cycle);
    EXPECT_EQ(cycle.error().message(), "rclone access marker is missing or is not a file");
    EXPECT_FALSE(fs::exists(remote_root() / "unsynced.txt")) << "no bisync ran";
}

TEST_F(SyncCycleFixture, RemoteRootThatIsAFileNeedsAttentionAndWritesNothing) {
    // Puts a plain file at the very path where the context's folder belongs; the helper creates
    // the parent folders.
    cycle_write_file(remote_root(), "not a folder");
    auto cycle = run_cycle();
    ASSERT_FALSE(cycle);
    EXPECT_EQ(cycle.error().message(), "rclone remote root is not a directory");
    EXPECT_FALSE(fs::exists(local_root() / kMarker));
    EXPECT_FALSE(fs::exists(state_dir() / "root.json"));
    // is_empty throws for a missing path, so this also requires that the local root folder exists
    // after the refused cycle.
    EXPECT_TRUE(fs::is_empty(local_root()));
}

TEST_F(SyncCycleFixture, CollidingTreesAreNotBootstrapped) {
    // The two names differ only in case, so they would be one file on a case-insensitive file
    // system. The missing marker shows that the bootstrap stopped before it wrote to the remote.
    cycle_write_file(local_root() / "a.txt", "l");
    cycle_write_file(remote_root() / "A.TXT", "r");
    auto cycle = run_cycle();
    ASSERT_FALSE(cycle);
    EXPECT_EQ(cycle.error().message(), "rclone bootstrap requires user attention due to path collision");
    EXPECT_FALSE(fs::exists(remote_root() / kMarker));
}

TEST_F(SyncCycleFixture, CancelledCycleDoesNothing) {
    auto [sender, slot] = cancel_channel();
    // The cancel is raised before the cycle starts. The cycle then counts as a success, not an
    // error, and does not even create its record folder.
    sender.send();
    RootCycleInputs in{*state_, credentials_, user_, connection_, *wire::Uuid::parse(kContext), *client_, slot};
    EXPECT_TRUE(run_root_sync_cycle(in));
    EXPECT_FALSE(fs::exists(state_dir()));
}

TEST_F(SyncCycleFixture, RemoteDeletionLeavesAFolderBehindALinkUntouched) {
    auto outside = base_ / "outside";
    cycle_write_file(outside / "keep.txt", "keep");
    // Same name as the file deleted remotely below: a deletion that went through the link by
    // mistake would show here.
    cycle_write_file(outside / "doc.txt", "outside doc");
    cycle_write_file(local_root() / "doc.txt", "doc");
    fs::create_directory_symlink(outside, local_root() / "shared");
    ASSERT_TRUE(run_cycle());
    EXPECT_FALSE(fs::exists(remote_root() / "shared")) << "links are not followed";
    fs::remove(remote_root() / "doc.txt");
    auto cycle = run_cycle();
    // rclone 1.60's remote-control bisync counts deletions against the changes of the run and
    // refuses this one ("too many deletes"); a daemon that applies it deletes only in the root.
    if (cycle) {
        EXPECT_FALSE(fs::exists(local_root() / "doc.txt")) << "the remote deletion reached the root";
    } else {
        EXPECT_EQ(cycle.error().message(), "rclone bisync requires user attention");
    }
    // Holds on both branches above: whether or not the daemon applies the deletion, the link
    // itself and the files behind it stay.
    EXPECT_TRUE(fs::is_symlink(local_root() / "shared"));
    EXPECT_EQ(cycle_read_file(outside / "keep.txt"), "keep");
    EXPECT_EQ(cycle_read_file(outside / "doc.txt"), "outside doc");
}

TEST_F(SyncCycleFixture, PendingFilterChangeNeedsAttentionBeforeItsResyncBelowBackupCapableRclone) {
    ASSERT_TRUE(run_cycle());
    // A change of the rules interrupted before its resync: the next cycle resumes with the resync,
    // which this daemon could not back up.
    cycle_write_file(state_dir() / "filters.pending.txt", "- *.tmp\n");
    // A witness: if any bisync ran despite the pending change, this file would turn up on the
    // remote side.
    cycle_write_file(local_root() / "unsynced.txt", "x");
    auto cycle = run_cycle();
    ASSERT_FALSE(cycle);
    EXPECT_EQ(cycle.error().message(), "rclone bisync requires user attention");
    EXPECT_FALSE(fs::exists(remote_root() / "unsynced.txt")) << "no bisync ran";
    EXPECT_TRUE(fs::exists(state_dir() / "filters.pending.txt")) << "the change resumes in a later cycle";
}

TEST(RcloneVersionTest, ComparesReleaseTriples) {
    EXPECT_FALSE(rclone_version_at_least("v1.60.1-DEV", 1, 66, 0));
    EXPECT_TRUE(rclone_version_at_least("v1.66.0", 1, 66, 0));
    EXPECT_TRUE(rclone_version_at_least("v1.75.0", 1, 66, 0));
    // The major number decides first, so 2.0.0 passes although its minor 0 is below 66.
    EXPECT_TRUE(rclone_version_at_least("v2.0.0", 1, 66, 0));
    // Text that is no version counts as too old, so an unreadable answer does not unlock newer
    // behaviour.
    EXPECT_FALSE(rclone_version_at_least("garbage", 1, 66, 0));
}

} // namespace
} // namespace merivane::rclone::sync::cycle_testing
