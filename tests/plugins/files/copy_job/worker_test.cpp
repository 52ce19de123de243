/*
 * Tests the copy engine, the replacing move, the tree flush and the progress reporter directly,
 * without the job service. Copy tests call copy_job_run on the test's own thread, so its updates
 * are complete when run() returns. The engine builds a copy under a staging name beside the
 * destination, renames an old destination to a backup when replacing, then renames staging into
 * place. FailingOps breaks single steps of that sequence, and the tests check what remains of the
 * source, the old destination and the temporary entries, and which paths are reported for cleanup.
 */
#include "plugins/files/copy_job/worker.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <limits>
#include <mutex>

#include "plugins/files/copy_job/failing_ops.hpp"
#include "plugins/files/temp_tree.hpp"
#include "support/json/wire.hpp"
#include "testing/poll.hpp"

namespace merivane::files {
namespace {

using testing::count_prefixed;
using testing::exists_entry;
using testing::FailingOps;
using testing::snapshot;
using testing::TempTree;
using types::CopyJobStatus;

// Fixed, so that tests can work out the staging and backup paths of the job with staging_path_for
// and copy_backup_path_for.
constexpr const char* kJob = "1b4e28ba-2fa1-41d2-883f-0016d3cca427";

struct Recorder {
    std::mutex mutex;
    std::vector<types::CopyJobUpdate> updates;
    CopyUpdateSender sender() {
        return [this](const types::CopyJobUpdate& u) {
            std::lock_guard lock(mutex);
            updates.push_back(u);
        };
    }
    std::vector<CopyJobStatus> statuses() {
        std::lock_guard lock(mutex);
        std::vector<CopyJobStatus> out;
        for (auto& u : updates) out.push_back(u.status);
        return out;
    }
    // Needs at least one recorded update, since back() on an empty vector is undefined.
    types::CopyJobUpdate last() {
        std::lock_guard lock(mutex);
        return updates.back();
    }
};

class CopyEngineTest : public ::testing::Test {
protected:
    TempTree tmp;
    Recorder rec;
    FailingOps ops;
    CopyJobControl control;

    // The three files hold 5, 6 and 3000 bytes, which gives the total of 3011 that later tests
    // expect. The empty folder is there because a walk that only looked at files would lose it.
    void SetUp() override {
        tmp.write("src/a.txt", "alpha");
        tmp.write("src/sub/b.txt", "bravo!");
        tmp.write("src/sub/deeper/c.bin", std::string(3000, 'c'));
        tmp.mkdir("src/empty");
        tmp.mkdir("out");
        // Puts the control in the state of a job that has left the queue, as no service is there
        // to do it.
        control.transition(CopyPhase::Queued, CopyPhase::Running);
    }
    void run(const std::string& src, const std::string& dst, bool replace = false) {
        copy_job_run(ops, kJob, {src, dst, replace}, control, rec.sender());
    }
    // Staging and backup are made in the destination's parent, so looking in out is enough as long
    // as the destination lies directly in it.
    int leftovers() { return count_prefixed(tmp.path("out"), ".merivane-"); }
};

// The flush before publishing takes the job's own tree: a link in it is not followed and a FIFO
// in it is not opened (either could block or reach outside), a single file works as a tree, and
// a missing path is its errno.
TEST(SyncTree, FlushesOnlyTheTreeItself) {
    TempTree tmp;
    tmp.write("tree/a.txt", "alpha");
    tmp.write("tree/sub/deeper/c.bin", std::string(3000, 'c'));
    tmp.mkdir("tree/empty");
    ASSERT_EQ(::symlink("/dev/zero", tmp.path("tree/sub/to_device").c_str()), 0);
    ASSERT_EQ(::mkfifo(tmp.path("tree/sub/pipe").c_str(), 0600), 0);
    auto ops = make_system_file_ops();
    EXPECT_TRUE(ops->sync_tree(tmp.path("tree")));
    EXPECT_TRUE(ops->sync_tree(tmp.path("tree/a.txt")));
    auto missing = ops->sync_tree(tmp.path("gone"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(errno_of(missing.error()), ENOENT);
}

// Many files in several folders are flushed several at once, and a dangling link among them is
// left alone rather than failing the flush.
TEST(SyncTree, ManyFilesFlushTogetherAndLinksStayUnfollowed) {
    TempTree tmp;
    // i % 5 spreads the 40 files over d0 to d4, eight in each, with sizes from 100 to 139 bytes.
    for (int i = 0; i < 40; ++i) tmp.write("tree/d" + std::to_string(i % 5) + "/f" + std::to_string(i), std::string(100 + i, 'x'));
    auto ops = make_system_file_ops();
    EXPECT_TRUE(ops->sync_tree(tmp.path("tree")));
    // Added after a successful flush of the same tree, so a failure now can only come from the
    // link. Following it would give ENOENT, as its target does not exist.
    ASSERT_EQ(::symlink(tmp.path("tree/nowhere").c_str(), tmp.path("tree/d3/dangling").c_str()), 0);
    EXPECT_TRUE(ops->sync_tree(tmp.path("tree"))) << "a link is not followed";
}

TEST_F(CopyEngineTest, CopiesTreeIntoPlaceWithFinalizingThenCompleted) {
    run(tmp.path("src"), tmp.path("out/dst"));
    EXPECT_EQ(snapshot(tmp.path("out/dst")), snapshot(tmp.path("src")));
    // The first file always reports, and the other two fall within the same second and are
    // throttled, so Copying appears once. Queued is absent because the engine does not send it.
    EXPECT_EQ(rec.statuses(), (std::vector{CopyJobStatus::Copying, CopyJobStatus::Finalizing, CopyJobStatus::Completed}));
    auto last = rec.last();
    EXPECT_EQ(last.job_id, kJob);
    EXPECT_EQ(last.copied_bytes, 5u + 6u + 3000u);
    EXPECT_EQ(last.error, std::nullopt);
    EXPECT_TRUE(last.cleanup_required_paths.empty());
    EXPECT_EQ(leftovers(), 0);
}

TEST_F(CopyEngineTest, CopiesSingleFileAndKeepsPermissions) {
    ::chmod(tmp.path("src/a.txt").c_str(), 0640);
    run(tmp.path("src/a.txt"), tmp.path("out/a.txt"));
    EXPECT_EQ(testing::read_file(tmp.path("out/a.txt")), "alpha");
    struct stat st {};
    ASSERT_EQ(::stat(tmp.path("out/a.txt").c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also carries. 0640 differs from the 0644 a
    // new file gets under the common umask 022, so a match shows that the mode was copied.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(rec.last().status, CopyJobStatus::Completed);
}

TEST_F(CopyEngineTest, EmptyFolderGivesFinalizingAndCompletedWithZeroBytes) {
    run(tmp.path("src/empty"), tmp.path("out/empty"));
    // Copying is sent when a file has been copied, so a tree without files goes straight to
    // Finalizing.
    EXPECT_EQ(rec.statuses(), (std::vector{CopyJobStatus::Finalizing, CopyJobStatus::Completed}));
    EXPECT_EQ(rec.last().copied_bytes, 0u);
    EXPECT_TRUE(std::filesystem::is_directory(tmp.path("out/empty")));
}

TEST_F(CopyEngineTest, ExistingDestinationWithoutReplaceFailsAfterBuildAndIsUntouched) {
    tmp.write("out/dst/keep.txt", "old");
    run(tmp.path("src"), tmp.path("out/dst"));
    auto last = rec.last();
    EXPECT_EQ(last.status, CopyJobStatus::Failed);
    EXPECT_EQ(last.error, "copy destination already exists: " + tmp.path("out/dst"));
    EXPECT_EQ(last.copied_bytes, 3011u); // the whole copy was built first
    EXPECT_EQ(snapshot(tmp.path("out/dst")), (std::map<std::string, std::string>{{"keep.txt", "old"}}));
    EXPECT_EQ(leftovers(), 0);
}

TEST_F(CopyEngineTest, ReplaceExistingSwapsInCopyAndRemovesBackup) {
    tmp.write("out/dst/keep.txt", "old");
    run(tmp.path("src"), tmp.path("out/dst"), true);
    EXPECT_EQ(rec.last().status, CopyJobStatus::Completed);
    EXPECT_EQ(snapshot(tmp.path("out/dst")), snapshot(tmp.path("src")));
    // Covers both temporary names: staging became the destination, and the backup of the old one
    // was deleted after the swap.
    EXPECT_EQ(leftovers(), 0);
}

TEST_F(CopyEngineTest, FifoInSourceFailsBeforeItIsOpened) {
    ASSERT_EQ(::mkfifo(tmp.path("src/sub/pipe").c_str(), 0600), 0);
    run(tmp.path("src"), tmp.path("out/dst")); // would block for ever if the FIFO were opened
    auto fifo = tmp.path("src/sub/pipe");
    EXPECT_EQ(rec.last().status, CopyJobStatus::Failed);
    // The reason is wrapped in the message of the step that failed, and both parts name the path,
    // so it appears twice.
    EXPECT_EQ(rec.last().error, "failed to inspect source entry " + fifo + ": unsupported source type: " + fifo);
    EXPECT_FALSE(exists_entry(tmp.path("out/dst")));
    EXPECT_EQ(leftovers(), 0);
}

TEST_F(CopyEngineTest, DeviceSourceIsRefused) {
    // Reading this device never reaches an end, so the type has to be checked before any copying
    // starts.
    run("/dev/zero", tmp.path("out/zero"));
    EXPECT_EQ(rec.last().error, "failed to inspect source entry /dev/zero: unsupported source type: /dev/zero");
    EXPECT_FALSE(exists_entry(tmp.path("out/zero")));
}

TEST_F(CopyEngineTest, LinkBackToAncestorIsCycleAndLeavesNoStaging) {
    // The first argument is the link's target and the second its place in the tree. Following it
    // leads from src to sub to loop and back to src, without end.
    tmp.symlink(tmp.path("src"), "src/sub/loop");
    run(tmp.path("src"), tmp.path("out/dst"));
    EXPECT_EQ(rec.last().error, "symbolic link cycle detected at " + tmp.path("src/sub/loop"));
    EXPECT_FALSE(exists_entry(tmp.path("out/dst")));
    EXPECT_EQ(leftovers(), 0);
}

TEST_F(CopyEngineTest, LinkedFolderReachedTwiceIsCopiedTwice) {
    // The link points at a sibling, not at a folder that contains it. Cycle detection may
    // therefore compare only with the folders on the current path; refusing every folder seen
    // before would wrongly fail this copy.
    tmp.symlink(tmp.path("src/sub"), "src/again");
    run(tmp.path("src"), tmp.path("out/dst"));
    EXPECT_EQ(rec.last().status, CopyJobStatus::Completed);
    EXPECT_EQ(testing::read_file(tmp.path("out/dst/again/b.txt")), "bravo!");
    // Links are followed, so the copy holds a real folder with its own files.
    EXPECT_FALSE(std::filesystem::is_symlink(tmp.path("out/dst/again")));
}

struct RefusalCase {
    // Becomes part of the test's name, so it must be unique and use only letters, digits and
    // underscores.
    std::string name;
    std::string source;      // relative to the temp root unless absolute-looking text is needed
    std::string destination;
    std::string expected;    // with {root} for the temp root
};

// GoogleTest finds this overload through the argument's namespace and prints the case name;
// without it, failures would show the raw bytes of the struct.
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class CopyRefusalTest : public CopyEngineTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(CopyRefusalTest, RefusesBeforeCreatingAnything) {
    // Replaces each {root}, 6 characters long, and searches again from the start, so the root
    // itself must not contain that text. Working on std::string keeps any NUL bytes in the paths.
    auto fill = [&](std::string s) {
        for (auto at = s.find("{root}"); at != std::string::npos; at = s.find("{root}"))
            s.replace(at, 6, tmp.root());
        return s;
    };
    // Made before the snapshot so that it counts as part of the starting state. Only the
    // inside_through_link case goes through it.
    tmp.symlink(tmp.path("src/sub"), "out/into-sub");
    auto before = snapshot(tmp.root());
    run(fill(GetParam().source), fill(GetParam().destination));
    // A single Failed and no Copying or Finalizing shows that the refusal came before the walk.
    EXPECT_EQ(rec.statuses(), std::vector{CopyJobStatus::Failed});
    EXPECT_EQ(rec.last().error, fill(GetParam().expected));
    EXPECT_EQ(snapshot(tmp.root()), before);
}

// NUL bytes are appended as characters to a std::string, because a literal with one inside would
// be cut off there on conversion. The text after the NUL matters too: an engine that passed such a
// path to the system would act on the shorter path before it.
std::vector<CopyRefusalTest::ParamType> copy_refusal_test_table() {
    // Two cases depend on how paths are resolved. {root}//src/ is equal to the source only after
    // the doubled and trailing separators are removed. {root}/out/into-sub/x looks unrelated to
    // the source, but into-sub links to src/sub, so it really means src/sub/x.
    return {RefusalCase{"relative_source", "src", "{root}/out/x", "copy paths must be absolute"},
            RefusalCase{"relative_destination", "{root}/src", "out/x", "copy paths must be absolute"},
            // Up to the NUL byte the destination names the source itself.
            RefusalCase{"nul_in_destination", "{root}/src", std::string("{root}/src") + '\0' + "/x",
                        "copy paths must not contain NUL bytes"},
            RefusalCase{"nul_in_source", std::string("{root}/src") + '\0' + "/gone", "{root}/out/x",
                        "copy paths must not contain NUL bytes"},
            RefusalCase{"equal_with_trailing_separator", "{root}/src", "{root}//src/",
                        "source and destination paths are equal: {root}/src"},
            RefusalCase{"lexically_inside", "{root}/src", "{root}/src/sub/x",
                        "destination {root}/src/sub/x cannot be inside source {root}/src"},
            RefusalCase{"inside_through_link", "{root}/src", "{root}/out/into-sub/x",
                        "destination {root}/out/into-sub/x resolves inside source {root}/src"},
            RefusalCase{"missing_source", "{root}/nope", "{root}/out/x",
                        "failed to inspect source {root}/nope: No such file or directory"},
            RefusalCase{"missing_destination_parent", "{root}/src", "{root}/none/x",
                        "failed to resolve destination {root}/none/x: No such file or directory"}};
}
INSTANTIATE_TEST_SUITE_P(Table, CopyRefusalTest, ::testing::ValuesIn(copy_refusal_test_table()),
    [](const auto& info) { return info.param.name; });

TEST_F(CopyEngineTest, CaseDiffersMeansDifferentPaths) {
    // Needs a file system that tells case apart. An engine that ignored case would report equal
    // paths, while the expected error shows that it went on to find an existing destination.
    tmp.write("Src/a.txt", "x");
    run(tmp.path("src/a.txt"), tmp.path("Src/a.txt"));
    EXPECT_EQ(rec.last().error, "copy destination already exists: " + tmp.path("Src/a.txt"));
}

TEST_F(CopyEngineTest, CancelledBeforeStartSendsCancelledAndCreatesNothing) {
    // The phase is already Running, so the engine itself has to notice the request before it
    // creates staging.
    control.request_cancel();
    run(tmp.path("src"), tmp.path("out/dst"));
    EXPECT_EQ(rec.statuses(), std::vector{CopyJobStatus::Cancelled});
    EXPECT_EQ(rec.last().copied_bytes, 0u);
    EXPECT_EQ(leftovers(), 0);
}

TEST_F(CopyEngineTest, CancelDuringWalkRemovesStagingAndKeepsBytes) {
    ops.on_copy = [&](int call) {
        // The hook runs before the second copy, so at least the first file has been counted by
        // then. Which file that is depends on the listing order, hence the loose check on the byte
        // count below.
        if (call == 2) control.request_cancel();
    };
    run(tmp.path("src"), tmp.path("out/dst"));
    auto last = rec.last();
    EXPECT_EQ(last.status, CopyJobStatus::Cancelled);
    EXPECT_GT(last.copied_bytes, 0u);
    EXPECT_FALSE(exists_entry(tmp.path("out/dst")));
    EXPECT_EQ(leftovers(), 0);
}

TEST_F(CopyEngineTest, CancelAfterFinalizingIsRefused) {
    ops.on_copy = nullptr;
    run(tmp.path("src"), tmp.path("out/dst"));
    // The phase stays at Finalizing even after Completed has been sent, and that is what makes a
    // late cancel return false.
    EXPECT_EQ(control.phase(), CopyPhase::Finalizing);
    EXPECT_FALSE(control.request_cancel());
    EXPECT_EQ(rec.last().status, CopyJobStatus::Completed);
}

TEST_F(CopyEngineTest, NoSpaceAtThirdFileLeavesSourceIntactAndNoFinalName) {
    auto before = snapshot(tmp.path("src"));
    // Two files are already in staging when the third fails, so there is a partial copy to clean
    // up. The error is ENOSPC, the default of copy_error.
    ops.fail_copy_at = 3;
    run(tmp.path("src"), tmp.path("out/dst"));
    auto last = rec.last();
    EXPECT_EQ(last.status, CopyJobStatus::Failed);
    // Only the two ends of the message are checked, because the listing order decides which file
    // comes third.
    EXPECT_TRUE(last.error->starts_with("failed to copy file ")) << *last.error;
    EXPECT_TRUE(last.error->ends_with(": No space left on device")) << *last.error;
    EXPECT_TRUE(last.cleanup_required_paths.empty());
    EXPECT_EQ(snapshot(tmp.path("src")), before);
    EXPECT_FALSE(exists_entry(tmp.path("out/dst")));
    EXPECT_EQ(leftovers(), 0);
}

TEST_F(CopyEngineTest, UnremovableStagingIsListed) {
    // The first file has reached staging when the second fails, and the clean-up then fails as
    // well, so the path must be handed to the user instead.
    ops.fail_copy_at = 2;
    ops.fail_removals = true;
    run(tmp.path("src"), tmp.path("out/dst"));
    auto staging = staging_path_for(tmp.path("out"), kJob);
    EXPECT_EQ(rec.last().cleanup_required_paths, std::vector{staging});
    EXPECT_TRUE(exists_entry(staging));
    EXPECT_FALSE(exists_entry(tmp.path("out/dst")));
}

TEST_F(CopyEngineTest, FailedPublishRenamePutsOldDestinationBack) {
    tmp.write("out/dst/keep.txt", "old");
    // Exactly one call fails, so the third rename, from the backup to the old name, goes through
    // and restores the destination.
    ops.fail_rename_at = 2; // 1: destination to backup, 2: staging into place
    run(tmp.path("src"), tmp.path("out/dst"), true);
    auto last = rec.last();
    EXPECT_EQ(last.status, CopyJobStatus::Failed);
    EXPECT_EQ(last.error, "failed to publish staging " + staging_path_for(tmp.path("out"), kJob) +
                              " to destination " + tmp.path("out/dst") + ": Input/output error");
    EXPECT_TRUE(last.cleanup_required_paths.empty());
    EXPECT_EQ(snapshot(tmp.path("out/dst")), (std::map<std::string, std::string>{{"keep.txt", "old"}}));
    EXPECT_EQ(leftovers(), 0);
}

TEST_F(CopyEngineTest, FailedRestoreListsBackupHoldingOldDestination) {
    tmp.write("out/dst/keep.txt", "old");
    // Rename 1 moves the old destination to the backup, 2 fails to publish and 3 fails to restore.
    // The old content then exists only in the backup, which must be kept and reported, while
    // staging can still be removed.
    ops.fail_rename_from = 2;
    run(tmp.path("src"), tmp.path("out/dst"), true);
    auto backup = copy_backup_path_for(tmp.path("out"), kJob);
    EXPECT_EQ(rec.last().cleanup_required_paths, std::vector{backup});
    EXPECT_EQ(testing::read_file(backup + "/keep.txt"), "old");
    EXPECT_FALSE(exists_entry(staging_path_for(tmp.path("out"), kJob)));
}

TEST_F(CopyEngineTest, UnremovableBackupStillCompletesAndIsListed) {
    tmp.write("out/dst", "old file");
    ops.fail_removals = true; // the leftover check at the staging path finds nothing to remove
    run(tmp.path("src/a.txt"), tmp.path("out/dst"), true);
    auto backup = copy_backup_path_for(tmp.path("out"), kJob);
    // The new file is already in place when removing the backup fails, so the job counts as done
    // and only lists the path.
    EXPECT_EQ(rec.last().status, CopyJobStatus::Completed);
    EXPECT_EQ(rec.last().cleanup_required_paths, std::vector{backup});
    EXPECT_EQ(testing::read_file(tmp.path("out/dst")), "alpha");
}

TEST_F(CopyEngineTest, KilledMidCopyLeavesNoFinalName) {
    // Gives the walk far more than five files, so the child is sure to reach the call that holds
    // it.
    for (int i = 0; i < 20; ++i) tmp.write("src/many/f" + std::to_string(i), std::string(1000, 'x'));
    // A separate process is needed because SIGKILL allows no clean-up code to run, which a cancel
    // or an error would not show.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child uses its own operations and control, with the call count starting at zero.
        FailingOps held;
        held.on_copy = [](int call) {
            if (call == 5) ::pause(); // holds the job mid-walk until it is killed
        };
        CopyJobControl c;
        c.transition(CopyPhase::Queued, CopyPhase::Running);
        // Should the copy ever return, _exit ends the child without running destructors or exit
        // handlers, so it does not carry on with its copy of the fixture.
        copy_job_run(held, kJob, {tmp.path("src"), tmp.path("out/dst"), false}, c, nullptr);
        ::_exit(0);
    }
    auto staging = staging_path_for(tmp.path("out"), kJob);
    // The child's counters live in its own memory, so the parent watches the staging folder
    // instead. Call 5 is held after four files have been copied, which is enough to reach the
    // limit of four entries.
    bool mid = merivane::testing::poll_until([&] { return testing::snapshot(staging).size() >= 4; });
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Checked only after the child has been killed and reaped, so a failed wait does not leave a
    // paused process behind.
    ASSERT_TRUE(mid);
    // Confirms that the child died from the signal and had not already finished the copy.
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_FALSE(exists_entry(tmp.path("out/dst")));
}

TEST(CopyProgressReporterTest, ThrottlesToOncePerSecondAndSaturates) {
    Recorder rec;
    // Times are passed in as offsets from t0, so the one-second limit is tested without sleeping.
    auto t0 = std::chrono::steady_clock::now();
    CopyProgressReporter reporter("j", rec.sender(), t0);
    reporter.add_copied(10, t0);                                          // first file always reports
    reporter.add_copied(10, t0 + std::chrono::milliseconds(999));         // throttled
    // Exactly one second after the last report is late enough to send again. The total was 20, and
    // adding the maximum minus 5 would wrap round to 14, so the sum has to stop at the maximum.
    reporter.add_copied(std::numeric_limits<std::uint64_t>::max() - 5, t0 + std::chrono::seconds(1));
    EXPECT_EQ(rec.statuses(), (std::vector{CopyJobStatus::Copying, CopyJobStatus::Copying}));
    EXPECT_EQ(rec.updates[0].copied_bytes, 10u);
    EXPECT_EQ(reporter.copied_bytes(), std::numeric_limits<std::uint64_t>::max());
}

TEST(CopyJobUpdateWireTest, WritesEveryKeyInOrder) {
    types::CopyJobUpdate u{"id-1", CopyJobStatus::Queued, 0, std::nullopt, {}};
    // The text is compared as a whole, so key order matters, and an absent error or an empty list
    // must still be written out.
    EXPECT_EQ(wire::to_text(u),
              R"({"jobId":"id-1","status":"queued","copiedBytes":0,"error":null,"cleanupRequiredPaths":[]})");
}

// Source and destination lie directly in the temporary root, so the backup is looked for there as
// well.
class MoveReplacementTest : public ::testing::Test {
protected:
    TempTree tmp;
    FailingOps ops;
    void SetUp() override {
        tmp.write("new.txt", "new");
        tmp.write("old.txt", "old");
    }
};

TEST_F(MoveReplacementTest, ReplacesDestinationAndRemovesBackup) {
    // Takes two renames: the old file moves to the backup name, then the new file takes its place.
    // The backup is deleted last.
    auto r = move_job_run(ops, "m1", tmp.path("new.txt"), tmp.path("old.txt"));
    EXPECT_EQ(r.status, types::ReplaceMovePathStatus::Completed);
    EXPECT_EQ(testing::read_file(tmp.path("old.txt")), "new");
    EXPECT_FALSE(exists_entry(tmp.path("new.txt")));
    EXPECT_EQ(count_prefixed(tmp.root(), ".merivane-move-"), 0);
    EXPECT_EQ(wire::to_text(r),
              R"({"status":"completed","error":null,"cleanupRequiredPaths":[],"recoveryRequiredPaths":[]})");
}

TEST_F(MoveReplacementTest, RefusalsLeaveBothUntouched) {
    // The same job id serves all cases, which works because a refusal leaves no backup behind to
    // collide with. ./new.txt equals the source only once the path is normalised.
    struct Case {
        std::string source, destination, error;
    } cases[] = {
        {"new.txt", tmp.path("old.txt"), "move paths must be absolute"},
        {tmp.path("new.txt"), tmp.path("old.txt") + '\0' + "x", "move paths must not contain NUL bytes"},
        {tmp.path("new.txt"), tmp.path("./new.txt"), "source and destination paths are equal"},
        {tmp.path("gone"), tmp.path("old.txt"), "move source is unavailable: No such file or directory"},
        {tmp.path("new.txt"), tmp.path("absent"), "move destination is unavailable: No such file or directory"},
    };
    for (auto& c : cases) {
        auto r = move_job_run(ops, "m1", c.source, c.destination);
        EXPECT_EQ(r.status, types::ReplaceMovePathStatus::Failed) << c.error;
        EXPECT_EQ(r.error, c.error);
        EXPECT_EQ(testing::read_file(tmp.path("new.txt")), "new");
        EXPECT_EQ(testing::read_file(tmp.path("old.txt")), "old");
    }
}

TEST_F(MoveReplacementTest, AcrossFileSystemsFailsAndPutsDestinationBack) {
    // /dev/shm is normally a mount of its own, so a rename from there into the temporary root
    // fails with EXDEV. This needs the root to be on another file system.
    TempTree shm("/dev/shm");
    shm.write("from-shm.txt", "shm");
    auto r = move_job_run(ops, "m1", shm.path("from-shm.txt"), tmp.path("old.txt"));
    EXPECT_EQ(r.status, types::ReplaceMovePathStatus::Failed);
    EXPECT_EQ(r.error, "failed to move source: Invalid cross-device link");
    EXPECT_EQ(testing::read_file(shm.path("from-shm.txt")), "shm");
    // The old file had already been moved to the backup when the second rename failed, so finding
    // it here shows that it was moved back.
    EXPECT_EQ(testing::read_file(tmp.path("old.txt")), "old");
    EXPECT_EQ(count_prefixed(tmp.root(), ".merivane-move-"), 0);
}

TEST_F(MoveReplacementTest, FailedRestoreReportsBothErrorsAndBackup) {
    // Call 1 sets old.txt aside, call 2 fails to move new.txt and call 3 fails to bring old.txt
    // back, so both errors are joined into one message.
    ops.fail_rename_from = 2;
    auto r = move_job_run(ops, "m1", tmp.path("new.txt"), tmp.path("old.txt"));
    EXPECT_EQ(r.error, "failed to move source: Input/output error; failed to restore destination: Input/output error");
    auto backup = move_backup_path(tmp.root(), "m1");
    // The backup now holds the only copy of the old file, so it is reported as something to
    // recover.
    EXPECT_EQ(r.recovery_required_paths, std::vector{backup});
    EXPECT_EQ(testing::read_file(backup), "old");
    EXPECT_EQ(testing::read_file(tmp.path("new.txt")), "new");
}

} // namespace
} // namespace merivane::files
