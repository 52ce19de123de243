/*
 * Checks how mounted disks are found, written out and announced when they change. A fixed mount
 * table goes through the parser, then through a probe whose label and block folders are a
 * temporary tree, so the expected list does not depend on the machine. The notifier tests feed
 * lists to an emitter and count what gets through. The watcher tests use real threads, and one
 * makes a real mount inside a forked child.
 */
#include "plugins/files/disk/disks.hpp"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "framework/test_support.hpp"
#include "plugins/files/disk/disk_events.hpp"
#include "plugins/files/disk/mount_watcher.hpp"
#include "plugins/files/disk/mountinfo.hpp"
#include "plugins/files/temp_tree.hpp"
#include "support/json/wire.hpp"
#include "testing/event_registry.hpp"
#include "testing/poll.hpp"
#include "testing/threads.hpp"
#include "types/json_result.hpp"

namespace merivane::files {
namespace {

using testing::TempTree;
using types::events::Disk;
using types::events::DiskList;

// Eight well-formed lines and one without the " - " separator. Between them they cover zero, one
// and two optional tags, an octal escape, a byte that is not UTF-8, sources that are no device
// path, and two mounts on the same point.
constexpr std::string_view kMountinfo =
    "22 1 254:0 / / rw,relatime shared:1 - ext4 /dev/vda rw\n"
    "23 22 0:5 / /proc rw,nosuid - proc proc rw\n"
    "24 22 0:21 / /dev/shm rw shared:2 - tmpfs tmpfs rw\n"
    "25 22 8:17 / /media/my\\040usb rw,nosuid shared:3 master:1 - vfat /dev/sdb1 rw\n"
    "26 22 254:1 / /boot/efi rw - vfat /dev/vda1 rw\n"
    "27 22 8:18 / /media/\\377bad rw - vfat /dev/sdb2 rw\n"
    "28 22 254:0 /home /srv/bind rw - ext4 /dev/vda rw\n"
    "29 22 254:0 / /srv/bind rw - ext4 /dev/vda rw\n"
    "garbage line without the separator\n";

TEST(MountinfoTest, ParsesFieldsAroundOptionalTagsAndUnescapes) {
    auto entries = parse_mountinfo(kMountinfo);
    // The ninth line has no separator and is dropped without failing the other eight.
    ASSERT_EQ(entries.size(), 8u);
    EXPECT_EQ(entries[3].mount_point, "/media/my usb");
    EXPECT_EQ(entries[3].fs_type, "vfat");
    EXPECT_EQ(entries[3].source, "/dev/sdb1");
    // The literal is split because b, a and d are hex digits too: written as one piece, the escape
    // would swallow them.
    EXPECT_EQ(entries[5].mount_point, "/media/\xff" "bad");
    // Hex escapes are decoded as well as the octal ones of the mount table; the label links below
    // use this form.
    EXPECT_EQ(unescape_mount_text("My\\x20Disk\\x2fA"), "My Disk/A");
}

class DisksTest : public ::testing::Test {
protected:
    TempTree tmp;
    DiskProbe probe;
    void SetUp() override {
        tmp.mkdir("by-label");
        // The double backslash puts a real backslash in the link's name, so the label is stored
        // escaped as MY\x20USB and has to come out as "MY USB".
        tmp.symlink("/dev/sdb1", "by-label/MY\\x20USB");
        tmp.symlink("/dev/vda1", "by-label/EFI");
        tmp.write("block/sdb/removable", "1\n");
        tmp.write("block/sdb/sdb1/partition", "1\n");
        // The partition has no removable file of its own. Its link leads to block/sdb/sdb1, and
        // the 1 that makes /dev/sdb1 removable stands one folder up, in block/sdb.
        tmp.symlink(tmp.path("block/sdb/sdb1"), "block/sdb1");
        tmp.write("block/vda/removable", "0\n");
        probe.mountinfo_text = std::string(kMountinfo);
        probe.by_label_dir = tmp.path("by-label");
        probe.sys_block_dir = tmp.path("block");
        // Reads one link and does not need the target to exist, so by-label/EFI gives /dev/vda1 on
        // a machine without that disk. A path that is no link comes back unchanged.
        probe.resolve_device = [](const std::string& p) {
            std::error_code ec;
            auto target = std::filesystem::read_symlink(p, ec);
            return ec ? p : target.string();
        };
    }
};

TEST_F(DisksTest, ListsBlockDeviceMountsWithLabelsAndRemovableSorted) {
    auto list = get_disks_internal(probe);
    std::vector<std::tuple<std::string, std::string, bool>> got;
    for (auto& d : list.disks) got.emplace_back(d.mount_path, d.name, d.is_removable);
    // Four of the eight parsed mounts remain, ordered by mount path. proc and tmpfs have no device
    // path as source, the path with the byte 0xff is left out, and /srv/bind appears once although
    // two lines mount it.
    EXPECT_EQ(got, (std::vector<std::tuple<std::string, std::string, bool>>{
                       {"/", "", false},
                       {"/boot/efi", "EFI", false},
                       {"/media/my usb", "MY USB", true},
                       {"/srv/bind", "", false},
                   }));
}

TEST_F(DisksTest, WritesSnakeCaseRecordsAndOkEvent) {
    DiskList list{{Disk{"/", "", false}}};
    EXPECT_EQ(wire::to_text(list), R"({"disks":[{"mount_path":"/","name":"","is_removable":false}]})");
    // A list without disks is written as an empty array, not as null.
    EXPECT_EQ(wire::to_text(types::JsonResult<DiskList>::ok(DiskList{})), R"({"status":"ok","data":{"disks":[]}})");
}

TEST(DiskChangeNotifierTest, EmitsOnlyWhenListDiffers) {
    DiskChangeNotifier notifier;
    std::vector<DiskList> sent;
    DiskChangeNotifier::Emitter emit = [&](const DiskList& l) -> Result<> {
        sent.push_back(l);
        return {};
    };
    DiskList a{{Disk{"/", "", false}}};
    // Same path and name as the first list; the flag alone must count as a difference.
    DiskList removable{{Disk{"/", "", true}}};
    EXPECT_TRUE(notifier.emit_if_needed(a, emit)); // the first always emits
    EXPECT_FALSE(notifier.emit_if_needed(a, emit));
    EXPECT_TRUE(notifier.emit_if_needed(removable, emit));
    EXPECT_EQ(sent.size(), 2u);

    // Without a handle the list is stored, so the same list later emits nothing.
    DiskChangeNotifier early;
    // The call returns true although there is no emitter to send anything: the result tells that
    // the list was new.
    EXPECT_TRUE(early.emit_if_needed(a, nullptr));
    EXPECT_FALSE(early.emit_if_needed(a, emit));
    EXPECT_EQ(sent.size(), 2u);
}

// Each application remembers the list it was last sent: one that was sent the list gets nothing
// again, another still gets its first.
TEST(DiskChangeNotifierTest, EachApplicationHasItsOwnLastList) {
    // The listener keeps a reference to this object, so it must stay in place while the
    // application runs; the atomic member already rules out copying and moving it.
    struct Listening {
        std::unique_ptr<framework::testing::RunningApp> running;
        std::atomic<int> events{0};
    };
    auto start = [](Listening& l) {
        framework::Builder builder;
        // Each application manages a notifier of its own, which is what keeps the two last lists
        // apart.
        builder.manage(std::make_shared<DiskChangeNotifier>());
        l.running = framework::testing::RunningApp::start(std::move(builder), framework::testing::make_context());
        ASSERT_TRUE(l.running);
        merivane::testing::mount_event_registry(l.running->handle());
        l.running->handle().listen("disk-change-event", [&l](const Json&) { ++l.events; });
    };
    Listening a, b;
    start(a);
    start(b);
    // Listeners run on the emitting thread: the counts are final when the call returns.
    emit_disk_if_needed_for(a.running->handle());
    EXPECT_EQ(a.events, 1);
    emit_disk_if_needed_for(a.running->handle());
    EXPECT_EQ(a.events, 1) << "the same list is not sent twice";
    emit_disk_if_needed_for(b.running->handle());
    EXPECT_EQ(b.events, 1) << "the other application was never sent it";
    EXPECT_EQ(a.events, 1);
}

// In a private mount namespace of a child process: a tmpfs mounted there reaches the queue as
// DBT_DEVNODES_CHANGED.
TEST(MountWatcherTest, MountChangePostsDeviceChange) {
    // Created before the fork, so both processes know the path. The child leaves through _exit,
    // which runs no destructors, so the folder is removed by the parent alone.
    TempTree tmp;
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Making every mount private keeps the child's tmpfs from spreading to the parent's
        // namespace. Exit code 77 means the system refuses this and becomes a skip below.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            ::_exit(77);
        platform::messages::QueueMessageSource queue;
        // Started after unshare, so that it watches the child's own mount table, and before the
        // mount, so that there is a change to see.
        auto watcher = MountWatcher::start(queue);
        if (!watcher) ::_exit(2);
        if (::mount("tmpfs", tmp.root().c_str(), "tmpfs", 0, "size=1m") != 0) ::_exit(77);
        // next() blocks; the watcher posts when it sees the change. A parent timeout ends a hang.
        auto message = queue.next();
        ::umount(tmp.root().c_str());
        bool ok = message && message->kind == platform::messages::WatcherMessageKind::DeviceChange &&
                  message->event == platform::messages::dbt_devnodes_changed;
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    // With WNOHANG, waitpid returns 0 while the child still runs and its pid once it has ended,
    // which also fills in status.
    bool ended = merivane::testing::poll_until([&] { return ::waitpid(child, &status, WNOHANG) == child; },
                                               std::chrono::seconds(10));
    if (!ended) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        FAIL() << "no device change within 10 s";
    }
    // A child killed by a signal has no exit code, so this comes before the code is read.
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "mount namespaces are not available here";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Stopping the watcher ends its thread, in every round; a stopped watcher posts nothing.
TEST(MountWatcherTest, StopJoinsTheWatcherThread) {
    platform::messages::QueueMessageSource queue;
    for (int round = 0; round < 3; ++round) {
        const auto before = merivane::testing::process_thread_count();
        auto watcher = MountWatcher::start(queue);
        ASSERT_TRUE(watcher) << watcher.error().render();
        // Waits until the named thread is visible. Otherwise the wait for zero after stop() could
        // succeed merely because the name had not appeared yet.
        ASSERT_TRUE(merivane::testing::poll_until([] { return merivane::testing::threads_named("disk-watcher") == 1; }))
            << "round " << round;
        (*watcher)->stop();
        // A joined thread leaves /proc/self/task on the kernel's time, not at the join.
        EXPECT_TRUE(merivane::testing::poll_until([] { return merivane::testing::threads_named("disk-watcher") == 0; }))
            << "round " << round;
        // Compares the total as well, which would reveal a leftover thread under another name.
        EXPECT_TRUE(merivane::testing::poll_until([&] { return merivane::testing::process_thread_count() == before; }))
            << "round " << round << ": " << merivane::testing::process_thread_count() << " threads, " << before
            << " before";
        (*watcher)->stop(); // a second stop is harmless
    }
}

} // namespace
} // namespace merivane::files
