/*
 * Repeats the sync cycle with the remote behind a WebDAV server that a test can kill before or
 * during a transfer. The daemon and client come from SyncCycleFixture, while a second rclone
 * process serves the same remote folder on loopback. A second state over the same data folder
 * sends the cycle to that server, so the inherited path helpers still point at the right files on
 * disk. Ports and readiness are handled with plain sockets.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <future>

#include "plugins/rclone/process/rclone_process.hpp"
#include "support/base64.hpp"
#include "support/http/http.hpp"
#include "support/process.hpp"
#include "sync_cycle_fixture.hpp"
#include "testing/poll.hpp"

namespace merivane::rclone::sync::cycle_testing {
namespace {

// Binds with port 0, which lets the kernel pick a free one, and reads the choice back with
// getsockname. The socket is closed before the return so that the server can bind the port itself.
std::uint16_t webdav_free_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

// A completed connect is the only proof asked for: it means that something listens on the port,
// not that WebDAV requests succeed yet.
bool webdav_accepts(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

// Sets the daemon's own retries of a failed request through its remote control ("options/set"):
// rclone tries a refused connection ten times with a growing pause, about six seconds a request.
void set_daemon_low_level_retries(const RcloneProcess& process, int retries) {
    http::Request request;
    request.method = "POST";
    request.url = "http://" + process.rc_addr.text() + "/options/set";
    request.headers = {{"Content-Type", "application/json"},
                       {"Authorization", "Basic " + base64::encode("merivane:" + std::string(process.rc_password.view()))}};
    // Changes only the running daemon. SetUp starts a new one for each test, so the setting does
    // not reach other tests.
    request.body = wire::JsonValue{{"main", {{"LowLevelRetries", retries}}}}.dump();
    // The daemon listens on this machine, so the request must not take a detour through a
    // configured proxy.
    request.use_proxy = false;
    auto response = http::send(request);
    ASSERT_TRUE(response) << response.error().error.render();
    ASSERT_EQ(response->status, 200) << response->body;
}

// The remote library served over WebDAV by the build's rclone on 127.0.0.1; killed on demand. The
// "owncloud" vendor sets modification times, which bisync requires of both sides.
class WebdavRemoteTest : public SyncCycleFixture {
protected:
    void SetUp() override {
        SyncCycleFixture::SetUp();
        // A failed ASSERT in the base SetUp returns only from that function; without this check
        // the server would start on a half-built fixture.
        if (HasFatalFailure()) return;
        port_ = webdav_free_port();
        process::Launch launch;
        launch.program = MUST(rclone_executable_path());
        launch.args = {"serve", "webdav", remote_dir_.string(), "--addr", "127.0.0.1:" + std::to_string(port_), "--config="};
        // The kernel kills the server if the test process dies before TearDown can.
        launch.parent_death_signal = SIGKILL;
        auto pid = process::spawn(launch);
        ASSERT_TRUE(pid) << pid.error().render();
        // Stored before the wait below, so TearDown still kills the server when it does not come
        // up in time.
        server_pid_ = *pid;
        ASSERT_TRUE(testing::poll_until([&] { return webdav_accepts(port_); }, std::chrono::seconds(10)));
        RcloneEnvironment env = local_remote_environment(data_dir_, remote_dir_);
        // Only this callback differs from the local environment. The port is copied into it, and
        // the root is passed on relative to the folder that the server exposes.
        env.remote_config = [port = port_](const RcloneConnection&, std::string_view, std::string_view root) {
            return wire::JsonValue{{"type", "webdav"},
                                   {"url", "http://127.0.0.1:" + std::to_string(port) + "/"},
                                   {"vendor", "owncloud"},
                                   {"_root", std::string(root)}};
        };
        webdav_state_ = rclone_state_new(std::move(env));
    }
    void TearDown() override {
        // The server goes first, so it no longer serves the folder that the base class is about to
        // remove.
        kill_server();
        SyncCycleFixture::TearDown();
    }
    void kill_server() {
        // Makes a second call harmless, as after a test that killed the server itself. It also
        // matters for the signal: kill with -1 would reach every process this user may signal, and
        // 0 the whole process group.
        if (server_pid_ <= 0) return;
        ::kill(server_pid_, SIGKILL);
        // Reaps the child, so the server is really gone and its port closed on return. A wait
        // interrupted by a signal is repeated.
        while (::waitpid(server_pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
        server_pid_ = -1;
    }
    Result<> run_webdav_cycle() {
        auto [sender, slot] = cancel_channel();
        RootCycleInputs in{*webdav_state_, credentials_, user_, connection_, *wire::Uuid::parse(kContext), *client_, slot};
        return run_root_sync_cycle(in);
    }

    std::uint16_t port_ = 0;
    pid_t server_pid_ = -1;
    std::shared_ptr<RcloneState> webdav_state_;
};

TEST_F(WebdavRemoteTest, ServerKilledMidSyncLeavesACycleThatStillStopsOnCancelAndKeepsTheLocalFiles) {
    // Few large files: the copy takes a moment.
    constexpr int kFiles = 12;
    // Twelve files of 8 MiB each, 96 MiB in all, filled with the letters 'a' to 'l'.
    for (int i = 0; i < kFiles; ++i)
        cycle_write_file(local_root() / ("f" + std::to_string(i) + ".txt"), std::string(8 << 20, static_cast<char>('a' + i)));
    auto [sender, slot] = cancel_channel();
    // The slot moves into the task while the sender stays here, so this thread can cancel a cycle
    // that blocks the other one.
    auto cycle = std::async(std::launch::async, [&, slot = std::move(slot)]() mutable {
        RootCycleInputs in{*webdav_state_, credentials_, user_, connection_, *wire::Uuid::parse(kContext), *client_, slot};
        return run_root_sync_cycle(in);
    });
    ASSERT_TRUE(testing::poll_until(
        [&] {
            // The remote root may not exist yet. The error code turns that into "not yet" instead
            // of an exception, and the poll goes on.
            std::error_code ec;
            for (fs::directory_iterator it(remote_root(), ec), end; !ec && it != end; it.increment(ec))
                if (it->path().filename().string().starts_with("f")) return true;
            return false;
        },
        std::chrono::seconds(60)));
    kill_server();
    // rclone 1.60 waits on the dead server's transfers until its idle timeout (minutes); the
    // scheduler's cancellation still stops the job at once.
    sender.send();
    ASSERT_EQ(cycle.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the cycle ends on cancel";
    auto result = cycle.get();
    // Both endings are accepted: a cycle that returns success on cancel, or one that reports its
    // job as unclean. Another error fails the test.
    if (!result) {
        EXPECT_TRUE(is_unclean_job(result.error())) << result.error().render();
    }
    EXPECT_FALSE(fs::exists(state_dir() / "root.json")) << "the root is not recorded as bootstrapped";
    int kept = 0;
    for (int i = 0; i < kFiles; ++i) kept += fs::exists(local_root() / ("f" + std::to_string(i) + ".txt"));
    EXPECT_EQ(kept, kFiles) << "nothing local was lost";
}

TEST_F(WebdavRemoteTest, DeadServerBeforeTheCycleFailsItWithoutRecordingTheRoot) {
    kill_server();
    // One try: the cycle's failure, not rclone's retry pauses, is what is shown.
    set_daemon_low_level_retries(*process_, 1);
    cycle_write_file(local_root() / "a.txt", "a");
    auto cycle = run_webdav_cycle();
    ASSERT_FALSE(cycle);
    // Without the record, the next cycle still treats this root as new and bootstraps it.
    EXPECT_FALSE(fs::exists(state_dir() / "root.json"));
    EXPECT_EQ(cycle_read_file(local_root() / "a.txt"), "a");
}

TEST_F(WebdavRemoteTest, FirstCycleOverWebdavBootstraps) {
    cycle_write_file(local_root() / "a.txt", "a");
    auto cycle = run_webdav_cycle();
    ASSERT_TRUE(cycle) << cycle.error().render();
    // Read straight from the served folder on disk, so it proves that the upload arrived without
    // asking the server.
    EXPECT_EQ(cycle_read_file(remote_root() / "a.txt"), "a");
    EXPECT_EQ(cycle_read_file(remote_root() / ".merivane-sync/RCLONE_TEST"), "merivane-rclone-access-v1\n");
}

} // namespace
} // namespace merivane::rclone::sync::cycle_testing
