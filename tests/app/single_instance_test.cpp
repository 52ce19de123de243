#include "testing/poll.hpp"
#include "app/single_instance.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "app/relaunch.hpp"
#include "app/startup_log.hpp"
#include "support/env.hpp"
#include "support/random.hpp"

namespace merivane::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using ::merivane::testing::poll_until;

class SingleInstance : public ::testing::Test {
protected:
    void SetUp() override {
        reset_startup_log();
        folder_ = fs::temp_directory_path() / ("merivane-si-" + random::hex_token(6));
        fs::create_directories(folder_);
        fs::permissions(folder_, fs::perms::owner_all, fs::perm_options::replace);
        options_.folder = folder_;
        options_.find_pause = 5ms;
        saved_data_dir_ = env::get("APP_DATA_DIR");
        env::set("APP_DATA_DIR", (folder_ / "data").string());
    }
    void TearDown() override {
        if (folder_.empty()) return;
        if (saved_data_dir_)
            env::set("APP_DATA_DIR", *saved_data_dir_);
        else
            env::unset("APP_DATA_DIR");
        fs::remove_all(folder_);
    }

    // Runs claim_or_forward in a child process; its exit status is the outcome.
    int second_start(const std::vector<std::string>& args, SingleInstanceOptions options) {
        pid_t pid = fork();
        if (pid == 0) {
            auto result = claim_or_forward(id_, args, options);
            _exit(static_cast<int>(result.outcome));
        }
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string id_ = "com.merivane.test";
    fs::path folder_;
    SingleInstanceOptions options_;
    std::optional<std::string> saved_data_dir_;
};

TEST_F(SingleInstance, SecondStartForwardsItsArgumentsAndTheFirstQueuesThem) {
    auto first = claim_or_forward(id_, {"prog"}, options_);
    ASSERT_EQ(first.outcome, ClaimOutcome::Claimed);
    ASSERT_NE(first.receiver, nullptr);

    struct Case {
        std::vector<std::string> args;
    } cases[] = {{{"prog", "merivane://exit"}}, {{"prog", "https://example.org/a b", "Меривейн"}}, {{"prog"}}};
    for (const auto& c : cases) EXPECT_EQ(second_start(c.args, options_), static_cast<int>(ClaimOutcome::Forwarded));

    ASSERT_NE(first.relaunches, nullptr);
    auto& queue = *first.relaunches;
    ASSERT_TRUE(poll_until([&] { return queue.pending().size() == 3; }));
    auto pending = queue.pending();
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(pending[i], cases[i].args);

    // Attaching delivers the held lists in arrival order, later ones go through the post path.
    std::mutex m;
    std::vector<std::vector<std::string>> ran, posted;
    queue.attach({[&](std::vector<std::string> a) -> Result<> {
                                std::lock_guard l(m);
                                posted.push_back(std::move(a));
                                return {};
                            },
                            [&](std::vector<std::string> a) {
                                std::lock_guard l(m);
                                ran.push_back(std::move(a));
                            }});
    EXPECT_EQ(ran.size(), 3u);
    EXPECT_EQ(ran[0], cases[0].args);
    EXPECT_TRUE(queue.pending().empty());
    EXPECT_EQ(second_start({"prog", "merivane://open?url=https%3A%2F%2Fexample.org"}, options_),
              static_cast<int>(ClaimOutcome::Forwarded));
    ASSERT_TRUE(poll_until([&] {
        std::lock_guard l(m);
        return posted.size() == 1;
    }));
    EXPECT_EQ(posted[0][1], "merivane://open?url=https%3A%2F%2Fexample.org");
}

TEST_F(SingleInstance, FirstStartWithOnlyAnExitLinkHasNothingToDo) {
    auto result = claim_or_forward(id_, {"prog", "MERIVANE://Exit"}, options_);
    EXPECT_EQ(result.outcome, ClaimOutcome::NothingToExit);
    EXPECT_EQ(result.lock, nullptr);
    // The lock was released: the next start owns the application.
    EXPECT_EQ(claim_or_forward(id_, {"prog"}, options_).outcome, ClaimOutcome::Claimed);
}

TEST_F(SingleInstance, MissingReceiverFailsAfterThreeAttemptsAndWritesTheStartupLog) {
    auto lock = platform::relaunch::InstanceLock::try_create(instance_lock_path(folder_, id_));
    ASSERT_TRUE(lock.has_value() && *lock);
    options_.find_attempts = 2;
    pid_t pid = fork();
    if (pid == 0) {
        auto result = claim_or_forward(id_, {"prog"}, options_);
        _exit(static_cast<int>(result.outcome));
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), static_cast<int>(ClaimOutcome::Failed));
    fs::path log_file;
    for (const auto& entry : fs::directory_iterator(folder_ / "data" / "logs"))
        if (entry.path().filename().string().starts_with("relaunch_")) log_file = entry.path();
    ASSERT_FALSE(log_file.empty());
    std::ifstream in(log_file);
    std::string contents((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(contents, "[yield_to_running] receiver window is missing after 3 attempts; exiting\n");
}

TEST_F(SingleInstance, LockIsFreedWhenTheOwnerEnds) {
    {
        auto first = claim_or_forward(id_, {"prog"}, options_);
        ASSERT_EQ(first.outcome, ClaimOutcome::Claimed);
    }
    auto again = claim_or_forward(id_, {"prog"}, options_);
    EXPECT_EQ(again.outcome, ClaimOutcome::Claimed);
}

TEST_F(SingleInstance, ReceiverRefusesForeignTagsBadUtf8AndOversizedPayloads) {
    options_.receiver.max_payload = 64;
    auto first = claim_or_forward(id_, {"prog"}, options_);
    ASSERT_EQ(first.outcome, ClaimOutcome::Claimed);
    auto socket = receiver_socket_path(folder_, id_);
    struct stat st {};
    ASSERT_EQ(::stat(socket.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    struct Case {
        const char* name;
        platform::relaunch::CopyData data;
        std::intptr_t answer;
    } cases[] = {
        {"foreign tag", {0x12345678, "prog"}, 0},
        {"not utf-8", {forwarded_arguments_tag, std::string("prog\0\xff", 6)}, 0},
        {"accepted", {forwarded_arguments_tag, std::string("prog\0x", 6)}, 1},
        {"empty payload", {forwarded_arguments_tag, ""}, 1},
    };
    for (const auto& c : cases) {
        auto answer = platform::relaunch::send_copy_data(socket, c.data, 2s);
        ASSERT_TRUE(answer.has_value()) << c.name;
        EXPECT_EQ(*answer, c.answer) << c.name;
    }
    auto& queue = *first.relaunches;
    ASSERT_TRUE(poll_until([&] { return queue.pending().size() == 2; }));
    EXPECT_EQ(queue.pending()[0], (std::vector<std::string>{"prog", "x"}));
    EXPECT_TRUE(queue.pending()[1].empty());

    // Too large for the receiver: refused before reading, the sender fails.
    std::vector<std::string> big = {"prog", std::string(100, 'a')};
    EXPECT_EQ(second_start(big, options_), static_cast<int>(ClaimOutcome::Failed));
    EXPECT_TRUE(poll_until([] {
        for (const auto& line : startup_log_snapshot())
            if (line.find("payload is too large") != std::string::npos) return true;
        return false;
    }));
    EXPECT_EQ(queue.pending().size(), 2u);

    // No receiver at a path is its own kind of failure, not a refusal.
    auto missing = platform::relaunch::send_copy_data(folder_ / "nobody.sock", {forwarded_arguments_tag, "prog"}, 2s);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().has_mark(platform::relaunch::kReceiverNotFound)) << missing.error().render();
    EXPECT_FALSE(missing.error().has_mark(platform::relaunch::kReceiverRefused));
}

TEST_F(SingleInstance, ReceiverRefusesAnotherUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    auto first = claim_or_forward(id_, {"prog"}, options_);
    ASSERT_EQ(first.outcome, ClaimOutcome::Claimed);
    auto socket = receiver_socket_path(folder_, id_);
    // Open the way so that only the peer check stands between the other user and the receiver.
    fs::permissions(folder_, fs::perms::all, fs::perm_options::replace);
    fs::permissions(socket, fs::perms::all, fs::perm_options::replace);
    pid_t pid = fork();
    if (pid == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) _exit(90);
        // A raw client: the library's own sender would refuse a receiver of another user first.
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, socket.c_str());
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) _exit(91);
        const char message[] = "NVRM\0\0\0\0\4\0\0\0prog";
        // The receiver may refuse and close before the message is written: no SIGPIPE, and the
        // answer it wrote first is still there to read.
        (void)::send(fd, message, sizeof message - 1, MSG_NOSIGNAL);
        char answer = 7;
        if (::read(fd, &answer, 1) != 1) _exit(93);
        _exit(answer);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(poll_until([] {
        for (const auto& line : startup_log_snapshot())
            if (line.find("sender belongs to another user") != std::string::npos) return true;
        return false;
    }));
    EXPECT_TRUE(first.relaunches->pending().empty());
}

} // namespace
} // namespace merivane::app
