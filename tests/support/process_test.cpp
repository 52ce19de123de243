/*
 * Starts real child processes and checks what they inherit: descriptors, signal state, account and
 * output. Most tests launch a long sleep, look at it from outside through /proc, and leave killing
 * and reaping to a guard object. Others let a short command finish and check its result and log.
 * The handler test shares a global flag and pipe with the forked child, and the descriptor-closing
 * tests fork by themselves and report through the exit code.
 */
#include "support/process.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "testing/poll.hpp"

namespace merivane::process {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class TempFolder {
public:
    TempFolder() {
        std::string pattern = (fs::temp_directory_path() / "merivane-process-test-XXXXXX").string();
        // `mkdtemp` writes the final name over the X's in place, hence the mutable buffer. Failure
        // aborts because a fatal gtest assertion cannot be used in a constructor.
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        path_ = pattern;
    }
    ~TempFolder() {
        std::error_code ec;
        // The overload with an error code reports failure without throwing a filesystem error out
        // of the destructor.
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Thirty seconds leaves time to inspect the child, yet it ends by itself if nothing kills it.
Launch sleeper(std::optional<fs::path> output = std::nullopt) {
    return Launch{.program = "/usr/bin/sleep", .args = {"30"}, .env = {"PATH=/usr/bin"}, .run_as = {}, .output = output};
}

// A running child, killed and reaped at the end of the test.
struct Child {
    pid_t pid = -1;
    ~Child() {
        // The guard matters: `kill` with -1 would signal all processes the caller may signal. A
        // test that has already reaped its child sets `pid` back to -1.
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            wait_exit(pid, 5s);
        }
    }
};

std::set<int> open_descriptors(pid_t pid) {
    std::set<int> fds;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd"))
        fds.insert(std::stoi(entry.path().filename().string()));
    return fds;
}

// Blanks are trimmed at both ends only, so the tabs between the numbers of a field such as Uid
// remain. A field that is absent, or a status file that cannot be opened, gives an empty string.
std::string status_field(pid_t pid, const std::string& field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(field + ":")) {
            auto value = line.substr(field.size() + 1);
            value.erase(0, value.find_first_not_of(" \t"));
            value.erase(value.find_last_not_of(" \t") + 1);
            return value;
        }
    return {};
}

TEST(Spawn, ChildHoldsOnlyStandardDescriptorsWhateverTheProgramLeftInheritable) {
    TempFolder dir;
    // Opened without close-on-exec on purpose: the helper must not rely on the flag.
    const int file = ::open((dir.path() / "secret").c_str(), O_WRONLY | O_CREAT, 0600);
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(file, 0);
    ASSERT_GE(sock, 0);
    Child child{MUST(spawn(sleeper(dir.path() / "out.log")))};
    // Right after exec the dynamic loader briefly holds the libraries it maps; inherited
    // descriptors would stay for good.
    EXPECT_TRUE(testing::poll_until([&] { return open_descriptors(child.pid) == std::set<int>{0, 1, 2}; }))
        << open_descriptors(child.pid).size() << " descriptors";
    // Each entry under /proc fd is a link to what the descriptor has open, so its target shows
    // where the stream goes.
    const auto target = [&](int fd) { return fs::read_symlink("/proc/" + std::to_string(child.pid) + "/fd/" + std::to_string(fd)); };
    EXPECT_EQ(target(0), "/dev/null");
    EXPECT_EQ(target(1), dir.path() / "out.log");
    EXPECT_EQ(target(2), dir.path() / "out.log");
    ::close(file);
    ::close(sock);
}

TEST(Spawn, HandedOverDescriptorsLandAtThreeAndFourInOrderAndNothingElseLeaks) {
    int to_child[2], from_child[2];
    ASSERT_EQ(::pipe(to_child), 0);
    ASSERT_EQ(::pipe(from_child), 0);
    const int stray = ::open("/dev/null", O_RDONLY); // inheritable, and not handed over
    ASSERT_GE(stray, 0);
    auto launch = sleeper();
    // In the reverse order of their numbers: placing one must not overwrite the other.
    launch.extra_fds = {from_child[1], to_child[0]};
    Child child{MUST(spawn(launch))};
    EXPECT_TRUE(testing::poll_until([&] { return open_descriptors(child.pid) == std::set<int>{0, 1, 2, 3, 4}; }))
        << open_descriptors(child.pid).size() << " descriptors";
    const auto target = [](pid_t pid, int fd) {
        return fs::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd));
    };
    // For a pipe the link text names its inode, so equal text in both processes means the same
    // pipe. Both ends of one pipe share that text.
    EXPECT_EQ(target(child.pid, 3), target(::getpid(), from_child[1]));
    EXPECT_EQ(target(child.pid, 4), target(::getpid(), to_child[0]));
    // The caller keeps its own ends open.
    EXPECT_GE(::fcntl(from_child[1], F_GETFD), 0);
    EXPECT_GE(::fcntl(to_child[0], F_GETFD), 0);
    for (int fd : {to_child[0], to_child[1], from_child[0], from_child[1], stray}) ::close(fd);
}

TEST(Spawn, ChildStartsWithDefaultHandlersAndAnEmptySignalMask) {
    struct sigaction ignore {}, previous_int {};
    // Exec resets handled signals to their defaults, but ignored signals and the blocked mask
    // carry over. Without a reset in the child, SIGINT would stay ignored and SIGTERM blocked.
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGINT, &ignore, &previous_int);
    sigset_t block, previous_mask;
    sigemptyset(&block);
    sigaddset(&block, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &block, &previous_mask);
    Child child{MUST(spawn(sleeper()))};
    // The mask belongs to this thread and the disposition to the whole process, so both are put
    // back before the checks and later tests start from the old state.
    pthread_sigmask(SIG_SETMASK, &previous_mask, nullptr);
    ::sigaction(SIGINT, &previous_int, nullptr);
    // A hex mask with one bit per signal; all zeros means none is blocked.
    EXPECT_EQ(status_field(child.pid, "SigBlk"), "0000000000000000");
    EXPECT_EQ(status_field(child.pid, "SigIgn"), "0000000000000000");
    EXPECT_EQ(status_field(child.pid, "SigCgt"), "0000000000000000");
}

// A signal that reaches the child between fork and exec must not run the program's handler: in
// the program that handler writes into the shutdown pipe, so the child would shut the program down.
std::atomic<bool> g_raise_in_child{false};
// Global because a signal handler receives no context of its own.
int g_handler_pipe[2] = {-1, -1};

// The pipe is shared across the fork, so a byte written by the child can be read in the parent.
// `write` is among the calls allowed inside a handler.
void note_signal(int) {
    const char byte = 'x';
    ssize_t ignored = ::write(g_handler_pipe[1], &byte, 1);
    (void)ignored;
}

TEST(Spawn, SignalArrivingBeforeExecNeverRunsTheProgramsHandler) {
    ASSERT_EQ(::pipe2(g_handler_pipe, O_CLOEXEC | O_NONBLOCK), 0);
    // The third hook runs in the child as part of the fork, ahead of exec. Hooks cannot be taken
    // back, so the static registers it once, and the flag keeps it idle during other forks.
    // SIGWINCH is ignored by default, so raising it does not end a child whose handlers were
    // reset.
    static const int registered = pthread_atfork(nullptr, nullptr, [] {
        if (g_raise_in_child) ::raise(SIGWINCH);
    });
    ASSERT_EQ(registered, 0);
    struct sigaction handler {}, previous {};
    handler.sa_handler = note_signal;
    ::sigaction(SIGWINCH, &handler, &previous);
    g_raise_in_child = true;
    auto pid = spawn(sleeper());
    g_raise_in_child = false;
    ::sigaction(SIGWINCH, &previous, nullptr);
    ASSERT_TRUE(pid.has_value()) << pid.error().render();
    Child child{*pid};
    char byte = 0;
    // The write end is still open here, so an empty pipe gives -1 only because it is nonblocking;
    // otherwise the read would wait forever.
    EXPECT_EQ(::read(g_handler_pipe[0], &byte, 1), -1) << "the program's handler ran in the child";
    EXPECT_TRUE(alive(child.pid)) << "the child reached exec";
    ::close(g_handler_pipe[0]);
    ::close(g_handler_pipe[1]);
}

TEST(Spawn, ChildEndsWhenTheSpawningThreadEnds) {
    auto launch = sleeper();
    // Linux ties this signal to the thread that created the child, not to the whole process, so
    // ending the thread is enough to trigger it.
    launch.parent_death_signal = SIGKILL;
    Result<pid_t> pid = fail("not started");
    // The join comes before `pid` is read, so the result is complete and the spawning thread has
    // gone.
    std::thread([&] { pid = spawn(launch); }).join();
    ASSERT_TRUE(pid.has_value()) << pid.error().render();
    Child child{*pid};
    // The child's status has not been collected yet, so `alive` must give false for a child that
    // has ended but still waits to be reaped.
    EXPECT_TRUE(testing::poll_until([&] { return !alive(child.pid); }, 5s));
    auto status = wait_exit(child.pid, 5s);
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL) << describe_wait_status(*status);
    // The child is reaped and its number may be used again, so the guard must not signal it.
    child.pid = -1;
}

// The program is replaced only after the fork, yet the failure comes back from `spawn` itself as
// an error with its cause, and the caller gets no pid.
TEST(Spawn, ExecFailureIsReportedWithItsCause) {
    auto launch = sleeper();
    launch.program = "/nonexistent/program";
    auto pid = spawn(launch);
    ASSERT_FALSE(pid.has_value());
    EXPECT_EQ(pid.error().render(), "cannot start /nonexistent/program: exec failed: No such file or directory");
}

TEST(Spawn, ChildRunsAsTheRequestedAccount) {
    if (::geteuid() != 0) GTEST_SKIP() << "switching accounts needs root";
    struct passwd* pw = ::getpwnam("postgres");
    if (pw == nullptr) GTEST_SKIP() << "no unprivileged account to switch to";
    auto launch = sleeper();
    launch.run_as = RunAs{pw->pw_uid, pw->pw_gid};
    Child child{MUST(spawn(launch))};
    const std::string uid = std::to_string(pw->pw_uid);
    // The four numbers are the real, effective, saved and filesystem user ids; a switch that left
    // one behind would show here.
    EXPECT_EQ(status_field(child.pid, "Uid"), uid + "\t" + uid + "\t" + uid + "\t" + uid);
    // The target's own group must be the sole entry, so no supplementary group of root is kept.
    EXPECT_EQ(status_field(child.pid, "Groups"), std::to_string(pw->pw_gid));
}

// A caller's output descriptor takes standard output and error as it is: the child of another
// account writes through it and the file stays the caller's, as does its mode.
TEST(Run, OutputDescriptorTakesBothStreamsAndStaysTheCallers) {
    TempFolder dir;
    const auto log = dir.path() / "out.log";
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "earlier\n", 8), 8);
    Launch launch{.program = "/bin/sh", .args = {"-c", "echo out; echo err >&2"}, .env = {"PATH=/usr/bin:/bin"}};
    // Only root can switch accounts. Otherwise the child runs as the caller, and the test still
    // checks the streams, owner and mode.
    if (::geteuid() == 0)
        if (const passwd* pw = ::getpwnam("nobody")) launch.run_as = RunAs{pw->pw_uid, pw->pw_gid};
    launch.output_fd = fd;
    ASSERT_TRUE(run(launch, 10s).has_value());
    ::close(fd);
    std::ifstream in(log);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "earlier\nout\nerr\n");
    struct stat st {};
    ASSERT_EQ(::stat(log.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, ::geteuid());
    // The mask drops the file type bits, leaving the permissions to compare.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST(Run, ReportsTheExitStatusAndTheTailOfTheOutput) {
    TempFolder dir;
    // `LC_ALL=C` fixes the language of the message that ls prints, which the test compares word
    // for word.
    Launch launch{.program = "/usr/bin/ls", .args = {"/nonexistent-folder"}, .env = {"LC_ALL=C"}, .run_as = {},
                  .output = dir.path() / "out.log"};
    auto r = run(launch, 10s);
    ASSERT_FALSE(r.has_value());
    // The error joins the program's base name, its exit status and the last line of the output
    // file.
    EXPECT_EQ(r.error().render(),
              "ls failed (exit status 2): /usr/bin/ls: cannot access '/nonexistent-folder': No such file or directory");
    EXPECT_EQ(last_line(dir.path() / "out.log"),
              "/usr/bin/ls: cannot access '/nonexistent-folder': No such file or directory");
}

class CloseDescriptors : public ::testing::TestWithParam<detail::CloseMethod> {};

// More descriptors than one listing batch holds, with one to keep among them.
TEST_P(CloseDescriptors, ClosesEveryDescriptorAboveTheFirstButTheKeptOne) {
    // Closing all descriptors from 3 up would also take those of the test runner, so it happens in
    // a forked child. A failed assertion there would not reach the parent, so the result travels
    // as an exit code.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        std::vector<int> fds;
        for (int i = 0; i < 600; ++i) fds.push_back(::open("/dev/null", O_RDONLY));
        // The kept one sits amid the 600, so descriptors on both sides of it must be closed.
        const int keep = fds[300];
        detail::close_descriptors_from(3, keep, GetParam());
        int code = ::fcntl(keep, F_GETFD) == -1 ? 2 : 0;
        for (int fd : fds)
            if (fd != keep && ::fcntl(fd, F_GETFD) != -1) code = 1;
        // Checked last, so code 3 replaces an earlier 1 or 2; likewise 1 replaces 2.
        if (::fcntl(STDERR_FILENO, F_GETFD) == -1) code = 3;
        // `_exit` skips exit handlers and the flushing of buffers copied from the parent, which
        // could otherwise be printed twice.
        _exit(code);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: one left open, 2: the kept one closed, 3: stderr closed";
}

INSTANTIATE_TEST_SUITE_P(Methods, CloseDescriptors,
                         ::testing::Values(detail::CloseMethod::close_range, detail::CloseMethod::proc_listing),
                         [](const auto& info) {
                             return info.param == detail::CloseMethod::close_range ? "CloseRange" : "ProcListing";
                         });

} // namespace
} // namespace merivane::process
