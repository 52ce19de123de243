/*
 * Checks which bytes a folder measurement counts, and when it fails instead of giving a number. A
 * table of small trees covers nesting, links and hard links inside the test process. Mounts, huge
 * files and locked folders need another mount namespace or another user, so those walks run in a
 * forked child that sends its outcome back through a pipe. Where the system does not allow such a
 * child, the test is skipped.
 */
#include "plugins/files/file_metadata/measure_folder_size.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <functional>

#include "plugins/files/temp_tree.hpp"
#include "support/files/path_components.hpp"

namespace merivane::files {
namespace {

using testing::TempTree;
using SizeResult = std::expected<std::uint64_t, int>;

// The size measured, or the errno of the failure.
SizeResult size_or_errno(const Result<std::uint64_t>& size) {
    if (size) return *size;
    return std::unexpected(errno_of(size.error()));
}

// One row of the table: build fills an empty tree, start is the path to measure relative to its
// root, and size is the expected total or errno.
struct WalkCase {
    const char* name;
    std::function<void(const TempTree&)> build;
    const char* start;
    SizeResult size;
};

// gtest finds this by argument lookup and prints the case's name in messages instead of the raw
// bytes of the struct.
void PrintTo(const WalkCase& c, std::ostream* os) { *os << c.name; }

class MeasureFolderSizeTest : public ::testing::TestWithParam<WalkCase> {
protected:
    TempTree tmp;
};

TEST_P(MeasureFolderSizeTest, CountsFilesBelowTheFolderOnly) {
    // The fixture is made anew for each row, so build starts from an empty tree.
    GetParam().build(tmp);
    EXPECT_EQ(size_or_errno(measure_folder_size(tmp.path(GetParam().start))), GetParam().size);
}

std::vector<MeasureFolderSizeTest::ParamType> measure_folder_size_test_walks() {
    return {WalkCase{"empty_folder", [](const TempTree& t) { t.mkdir("d"); }, "d", 0u},
            WalkCase{"plain_file_gives_its_size", [](const TempTree& t) { t.write("f", "1234567"); }, "f", 7u},
            WalkCase{"nested_files_add_up",
                     [](const TempTree& t) {
                         // 3 + 4 + 5 bytes on three levels give 12; the empty folder adds nothing,
                         // not even a size of its own.
                         t.write("d/a", "abc");
                         t.write("d/s/b", "abcd");
                         t.write("d/s/t/c", "abcde");
                         t.mkdir("d/empty");
                     },
                     "d", 12u},
            WalkCase{"link_loops_are_not_entered",
                     [](const TempTree& t) {
                         t.write("d/x", "xx");
                         t.mkdir("d/s");
                         // Relative targets start from the folder holding the link: up leads to d,
                         // and again leads to d/s itself. top reaches the root above the start.
                         // Only the 2 bytes of d/x may count.
                         t.symlink("..", "d/s/up");
                         t.symlink("self", "d/s/self");
                         t.symlink(t.root(), "d/s/top");
                         t.symlink("../s", "d/s/again");
                     },
                     "d", 2u},
            WalkCase{"links_leaving_the_folder_are_not_counted",
                     [](const TempTree& t) {
                         // Large enough to show at once if a link were followed: the expected
                         // total is the single byte of d/f.
                         t.write("outside/big", std::string(1000, 'b'));
                         t.write("d/f", "f");
                         t.symlink("../outside", "d/out");
                         t.symlink("../outside/big", "d/outfile");
                         t.symlink("missing", "d/dangling");
                     },
                     "d", 1u},
            WalkCase{"start_that_is_a_link_to_a_folder_gives_0",
                     [](const TempTree& t) {
                         t.write("d/f", "12345");
                         t.symlink(t.path("d"), "link");
                     },
                     "link", 0u},
            WalkCase{"start_that_is_a_link_to_a_file_gives_0",
                     [](const TempTree& t) {
                         t.write("f", "12345");
                         t.symlink("f", "link");
                     },
                     "link", 0u},
            // Directories are walked once each; files count per entry.
            WalkCase{"hard_links_count_per_entry",
                     [](const TempTree& t) {
                         // Both names share one file of 3 bytes, which is counted under each of
                         // them: 3 + 3 = 6.
                         t.write("d/a", "abc");
                         ASSERT_EQ(::link(t.path("d/a").c_str(), t.path("d/b").c_str()), 0);
                     },
                     "d", 6u},
            WalkCase{"missing_start_fails", [](const TempTree&) {}, "nope", std::unexpected(ENOENT)}};
}
// The case name becomes part of the test name, so it must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Walks, MeasureFolderSizeTest, ::testing::ValuesIn(measure_folder_size_test_walks()),
    [](const auto& info) { return std::string(info.param.name); });

// The answer of a walk run in a forked child, which may own a private mount namespace (so that
// mounts made for the test vanish with it) and may run as nobody.
struct ChildWalk {
    enum Status : int { Done, NoNamespace, PrepareFailed, NoPrivilegeDrop };
    // Starts as a failure, so a pipe, fork or read that goes wrong can never be taken for a
    // finished walk.
    int status = PrepareFailed;
    bool ok = false;
    int error = 0;
    std::uint64_t size = 0;
};

// Forks, prepares, measures and returns the child's outcome. prepare runs in the child after the
// namespace is split off and before the user changes, so it may still mount. The struct holds only
// plain values and both ends are the same program, so its bytes can go through the pipe as they
// are.
ChildWalk walk_in_child(const std::string& start, bool private_mounts, bool as_nobody,
                        const std::function<bool()>& prepare) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipe_fds[0]);
        ChildWalk out;
        // The steps form a chain in which the first failure sets the status and skips the walk.
        // The group is changed before the user, because after setuid the process no longer has the
        // right to change it.
        if (private_mounts && (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0))
            out.status = ChildWalk::NoNamespace;
        else if (!prepare())
            out.status = ChildWalk::PrepareFailed;
        else if (as_nobody && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            out.status = ChildWalk::NoPrivilegeDrop;
        else {
            auto size = measure_folder_size(start);
            out.status = ChildWalk::Done;
            out.ok = size.has_value();
            out.error = size.has_value() ? 0 : errno_of(size.error());
            out.size = size.value_or(0);
        }
        (void)!::write(pipe_fds[1], &out, sizeof out);
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    ChildWalk out;
    // The parent has closed its own write end, so a child that dies without answering gives end of
    // file here instead of a hang. Anything but a full struct is replaced by the default, which
    // reads as a failed preparation.
    if (pid < 0 || ::read(pipe_fds[0], &out, sizeof out) != static_cast<ssize_t>(sizeof out)) out = {};
    ::close(pipe_fds[0]);
    // Collects the child so that no zombie is left; its exit code is not needed, as the struct
    // tells everything.
    if (pid > 0) ::waitpid(pid, nullptr, 0);
    return out;
}

bool bind_mount(const std::string& from, const std::string& to) {
    // A bind mount takes its file system from the source folder, so no type is given.
    return ::mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr) == 0;
}

bool mount_tmpfs(const std::string& at) { return ::mount("tmpfs", at.c_str(), "tmpfs", 0, nullptr) == 0; }

// Reports failure by its result rather than by an assertion: it runs in the child, where a
// recorded test failure would be lost at _exit.
bool write_child_file(const std::string& path, std::string_view content) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    // close comes first in the condition, so the descriptor is closed even when the write fell
    // short.
    return ::close(fd) == 0 && ok;
}

// A sparse file of the largest size a file can have.
bool write_largest_file(const std::string& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = ::ftruncate(fd, LLONG_MAX) == 0;
    return ::close(fd) == 0 && ok;
}

TEST(MeasureFolderSizeMountTest, MountPointsBelowTheFolderAreSkipped) {
    TempTree tmp;
    // The folders used as mount points are made in the parent, on the real file system. The mounts
    // themselves exist only in the child, so the parent sees them empty.
    tmp.write("outside/big", std::string(1000, 'b'));
    tmp.write("d/f", "12345");
    tmp.mkdir("d/bound");
    tmp.mkdir("d/loop");
    tmp.mkdir("d/tmpfs");
    // A bind mount of another folder, a bind mount of the folder into itself (a loop no link
    // check sees) and another file system.
    auto prepare = [&] {
        // The order matters for the last two steps: written before the mount, g would land in the
        // folder underneath and be hidden by the tmpfs.
        return bind_mount(tmp.path("outside"), tmp.path("d/bound")) && bind_mount(tmp.path("d"), tmp.path("d/loop")) &&
               mount_tmpfs(tmp.path("d/tmpfs")) && write_child_file(tmp.path("d/tmpfs/g"), "123456789");
    };
    auto walk = walk_in_child(tmp.path("d"), true, false, prepare);
    if (walk.status == ChildWalk::NoNamespace) GTEST_SKIP() << "no private mount namespace here";
    ASSERT_EQ(walk.status, ChildWalk::Done);
    ASSERT_TRUE(walk.ok) << walk.error;
    // Just d/f. Left out are the 1000 bytes behind bound, the 9 in the tmpfs, and the 5 that loop
    // would show a second time.
    EXPECT_EQ(walk.size, 5u);

    // A mount point given as the start is walked.
    auto at_mount = walk_in_child(tmp.path("d/tmpfs"), true, false, [&] {
        // The first child's mounts vanished with it, so the tmpfs and its file are made again.
        return mount_tmpfs(tmp.path("d/tmpfs")) && write_child_file(tmp.path("d/tmpfs/g"), "123456789");
    });
    ASSERT_EQ(at_mount.status, ChildWalk::Done);
    ASSERT_TRUE(at_mount.ok) << at_mount.error;
    EXPECT_EQ(at_mount.size, 9u);
}

TEST(MeasureFolderSizeMountTest, TotalSaturatesInsteadOfWrapping) {
    TempTree tmp;
    tmp.mkdir("two");
    tmp.mkdir("three");
    // ext4 caps files at 16 TiB; tmpfs takes sparse files of the largest size.
    auto largest_files = [&](const std::string& folder, int count) {
        // Mounted inside the child's namespace, so the huge files vanish together with it.
        if (!mount_tmpfs(tmp.path(folder))) return false;
        for (int i = 0; i < count; ++i)
            if (!write_largest_file(tmp.path(folder + "/f" + std::to_string(i)))) return false;
        return true;
    };
    auto two = walk_in_child(tmp.path("two"), true, false, [&] { return largest_files("two", 2); });
    if (two.status == ChildWalk::NoNamespace) GTEST_SKIP() << "no private mount namespace here";
    ASSERT_EQ(two.status, ChildWalk::Done);
    // Twice 2^63 - 1 is 2^64 - 2, which still fits, so this total must be exact.
    EXPECT_EQ(two.size, 2 * static_cast<std::uint64_t>(LLONG_MAX));
    auto three = walk_in_child(tmp.path("three"), true, false, [&] { return largest_files("three", 3); });
    ASSERT_EQ(three.status, ChildWalk::Done);
    // A third file passes the 64-bit limit. Wrapping would give 2^63 - 3, a believable but wrong
    // size; the total stays at the maximum instead.
    EXPECT_EQ(three.size, std::numeric_limits<std::uint64_t>::max());
}

TEST(MeasureFolderSizeAccessTest, UnlistableSubfolderIsLeftOutAndUnlistableStartFails) {
    TempTree tmp;
    tmp.write("d/f", "12345");
    tmp.write("d/locked/g", std::string(100, 'g'));
    tmp.write("d/open/h", "hh");
    // Another user must be able to pass through the root of the tree to reach d.
    ASSERT_EQ(::chmod(tmp.root().c_str(), 0755), 0);
    // Locked only after g has been written into it. The mode is put back at the end, so that the
    // folder can be opened again when the tree is removed.
    ASSERT_EQ(::chmod(tmp.path("d/locked").c_str(), 0), 0);
    // Root reads every folder: the walk runs as nobody then.
    const bool as_nobody = ::geteuid() == 0;
    auto walk = walk_in_child(tmp.path("d"), false, as_nobody, [] { return true; });
    if (walk.status == ChildWalk::NoPrivilegeDrop) GTEST_SKIP() << "cannot run as nobody here";
    ASSERT_EQ(walk.status, ChildWalk::Done);
    ASSERT_TRUE(walk.ok) << walk.error;
    // 5 + 2 bytes. The 100 in the locked folder are missing from the total, yet the walk counts as
    // successful.
    EXPECT_EQ(walk.size, 7u);

    auto start = walk_in_child(tmp.path("d/locked"), false, as_nobody, [] { return true; });
    ASSERT_EQ(start.status, ChildWalk::Done);
    EXPECT_FALSE(start.ok);
    // The same folder that is passed over inside a walk is an error when it is the start, since
    // there is nothing else to measure.
    EXPECT_EQ(start.error, EACCES);
    ::chmod(tmp.path("d/locked").c_str(), 0755);
}

} // namespace
} // namespace merivane::files
