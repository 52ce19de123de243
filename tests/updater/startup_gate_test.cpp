#include <gtest/gtest.h>

#include <fcntl.h>
#include <fstream>
#include <unistd.h>

#include "platform/updater/named_objects.hpp"
#include "platform/updater/processes.hpp"
#include "support/random.hpp"
#include "updater/startup_gate.hpp"

namespace merivane::updater {
namespace {

namespace pu = platform::updater;
using namespace std::chrono_literals;

TEST(StartupGate, SecondGateWaitsUntilTheFirstIsReleased) {
    std::string id = "com.merivane.test-" + random::hex_token(4);
    auto first = windows_startup_gate(id);
    ASSERT_TRUE(first.has_value()) << first.error().render();
    auto* held = std::get_if<std::unique_ptr<StartupMutex>>(&*first);
    ASSERT_TRUE(held && *held);

    auto blocked = windows_startup_gate(id, {5ms, 40ms});
    ASSERT_FALSE(blocked.has_value());
    EXPECT_EQ(blocked.error().render(), "another instance is still starting");

    (*held)->release();
    auto second = windows_startup_gate(id, {5ms, 40ms});
    EXPECT_TRUE(second.has_value());
}

TEST(StartupGate, AnUpdateInProgressSkipsTheLaunchAndLogsIt) {
    std::string id = "com.merivane.test-" + random::hex_token(4);
    auto folder = std::filesystem::temp_directory_path() / ("merivane-gate-" + random::hex_token(4));
    {
        auto marked = pu::mark_update_in_progress(id);
        ASSERT_TRUE(marked);
        auto gate = windows_startup_gate(id, {5ms, 40ms, folder});
        ASSERT_TRUE(gate);
        EXPECT_TRUE(std::holds_alternative<LaunchSkipped>(*gate));
    }
    std::ifstream log(folder / "logs" / "windows-updater.log");
    std::string line;
    std::getline(log, line);
    EXPECT_TRUE(line.starts_with("[startup] time=")) << line;
    EXPECT_TRUE(line.ends_with(": launch skipped: update in progress")) << line;
    // The event is gone with its last holder.
    auto gate = windows_startup_gate(id, {5ms, 40ms});
    ASSERT_TRUE(gate);
    EXPECT_TRUE(std::holds_alternative<std::unique_ptr<StartupMutex>>(*gate));
    std::filesystem::remove_all(folder);
}

// Puts `fd` in place of standard input for the scope.
class StdinSwap {
public:
    explicit StdinSwap(int fd) : saved_(::dup(0)) { ::dup2(fd, 0); }
    ~StdinSwap() {
        ::dup2(saved_, 0);
        ::close(saved_);
    }

private:
    int saved_;
};

TEST(ParentWait, OnlyTheExactSwitchAfterTheProgramNameAsksForTheWait) {
    EXPECT_TRUE(wait_for_parent_exit({"merivane", "--app-log-level=debug"}).has_value());
    EXPECT_TRUE(wait_for_parent_exit({"--updater-wait-for-parent"}).has_value());
    EXPECT_TRUE(wait_for_parent_exit({"merivane", "--Updater-Wait-For-Parent"}).has_value());
    {
        int null = ::open("/dev/null", O_RDONLY);
        StdinSwap swap(null);
        ::close(null);
        auto missing = wait_for_parent_exit({"merivane", "--updater-wait-for-parent"});
        ASSERT_FALSE(missing);
        EXPECT_EQ(missing.error().render(), "Missing recovery parent handle");
    }
    auto file = std::filesystem::temp_directory_path() / ("merivane-stdin-" + random::hex_token(4));
    std::ofstream(file) << "x";
    int fd = ::open(file.c_str(), O_RDONLY);
    StdinSwap swap(fd);
    ::close(fd);
    auto not_a_process = wait_for_parent_exit({"merivane", "--updater-wait-for-parent"});
    ASSERT_FALSE(not_a_process);
    EXPECT_EQ(not_a_process.error().render(), "the standard input is not a process handle");
    std::filesystem::remove(file);
}

TEST(ParentWait, WaitsForTheProcessHandedOverAsStandardInput) {
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    // A parent that lives until its input closes.
    auto parent = pu::spawn_process({"/bin/cat", {}, std::nullopt, pipe_fds[0], -1});
    ::close(pipe_fds[0]);
    ASSERT_TRUE(parent);
    auto handle = pu::open_process(parent->pid());
    ASSERT_TRUE(handle);
    {
        auto fd = handle->release_fd();
        StdinSwap swap(fd.get());
        auto timed_out = wait_for_parent_exit({"merivane", "--updater-wait-for-parent"}, 50ms);
        ASSERT_FALSE(timed_out);
        EXPECT_EQ(timed_out.error().render(), "Previous application did not exit");
    }
    auto again = pu::open_process(parent->pid());
    ASSERT_TRUE(again);
    auto fd = again->release_fd();
    StdinSwap swap(fd.get());
    ::close(pipe_fds[1]);
    EXPECT_TRUE(wait_for_parent_exit({"merivane", "--updater-wait-for-parent"}, 5000ms));
    (void)parent->exit_code();
}

} // namespace
} // namespace merivane::updater
