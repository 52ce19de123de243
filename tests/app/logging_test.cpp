/*
 * Covers logging from the choice of levels to the file on disk and the threads that write it.
 * Levels come from an argument or from environment variables; create_logger then turns a
 * LogPluginConfig into an spdlog logger with a file and a standard output sink, or the latter
 * alone when no folder can be used. Both sinks pass their lines to a writer, so that callers do
 * not wait for slow output, which the later tests show with an unread pipe and a sink that stalls.
 * Several tests change state of the whole process, such as XDG_DATA_HOME, the umask and the
 * default logger.
 */
#include "app/logging.hpp"

#include <cstdio>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

#include "app/directories.hpp"
#include "support/env.hpp"

namespace merivane::app {
namespace {

// The struct and its printer are declared ahead, so that PrintTo is already visible wherever gtest
// meets the complete type.
struct LevelCase;
void PrintTo(const LevelCase& c, std::ostream* os);
// One row: the arguments and the two variables go in, the two levels and the exact diagnostics
// text come out.
struct LevelCase {
    const char* name;
    std::vector<std::string> args;
    // An empty optional means that the variable is unset for the row, which is not the same as set
    // to an empty text.
    std::optional<std::string> app_env;
    std::optional<std::string> engine_env;
    LogLevel app;
    LogLevel engine;
    std::string diagnostics;
};

void PrintTo(const LevelCase& c, std::ostream* os) { *os << c.name; }

class LogLevelSources : public ::testing::TestWithParam<LevelCase> {
protected:
    // The tester's own values are kept, since each row overwrites or removes both variables.
    void SetUp() override {
        saved_app_ = env::get("MERIVANE_LOG_LEVEL");
        saved_engine_ = env::get("MERIVANE_CEF_LOG_LEVEL");
    }
    void TearDown() override {
        restore("MERIVANE_LOG_LEVEL", saved_app_);
        restore("MERIVANE_CEF_LOG_LEVEL", saved_engine_);
    }
    // Serves the rows as well as the clean-up: unsetting on an empty optional keeps a value from
    // the outer environment out of a row that names none.
    static void restore(const char* name, const std::optional<std::string>& value) {
        if (value)
            env::set(name, *value);
        else
            env::unset(name);
    }
    std::optional<std::string> saved_app_, saved_engine_;
};

TEST_P(LogLevelSources, PicksFirstValidSourceAndReportsInvalidOnes) {
    const auto& c = GetParam();
    restore("MERIVANE_LOG_LEVEL", c.app_env);
    restore("MERIVANE_CEF_LOG_LEVEL", c.engine_env);
    char* buf = nullptr;
    std::size_t size = 0;
    std::FILE* diag = open_memstream(&buf, &size);
    auto levels = log_levels_from_env(c.args, diag);
    // Closing makes the buffer and its length final; until then the text may still sit in the
    // stream.
    std::fclose(diag);
    std::string written(buf, size);
    std::free(buf);
    EXPECT_EQ(levels.app, c.app);
    EXPECT_EQ(levels.engine, c.engine);
    EXPECT_EQ(written, c.diagnostics);
}

// The argument beats both variables and sets both levels, while MERIVANE_LOG_LEVEL=trace alone
// leaves the engine at warn. An invalid value is reported and the next source is tried, down to
// the defaults info and warn. The form with a separate value is ignored without a message, and of
// two arguments the first counts.
INSTANTIATE_TEST_SUITE_P(
    Table, LogLevelSources,
    ::testing::Values(
        LevelCase{"defaults", {"prog"}, std::nullopt, std::nullopt, LogLevel::info, LogLevel::warn, ""},
        LevelCase{"flag_overrides_both_env", {"prog", "--app-log-level=DEBUG"}, "error", "trace", LogLevel::debug,
                  LogLevel::debug, ""},
        LevelCase{"two_argument_form_ignored", {"prog", "--app-log-level", "debug"}, std::nullopt, std::nullopt,
                  LogLevel::info, LogLevel::warn, ""},
        LevelCase{"invalid_flag_falls_to_env", {"prog", "--app-log-level=loud"}, "trace", std::nullopt,
                  LogLevel::trace, LogLevel::warn,
                  "[logging] invalid --app-log-level=loud; using the next log level source\n"},
        LevelCase{"invalid_env_uses_default", {"prog"}, "verbose", "Error", LogLevel::info, LogLevel::error,
                  "[logging] invalid MERIVANE_LOG_LEVEL=verbose; using the next log level source\n"},
        LevelCase{"invalid_engine_env", {"prog"}, "off", "x", LogLevel::off, LogLevel::warn,
                  "[logging] invalid MERIVANE_CEF_LOG_LEVEL=x; using the next log level source\n"},
        LevelCase{"first_flag_counts", {"prog", "--app-log-level=warn", "--app-log-level=trace"}, std::nullopt,
                  std::nullopt, LogLevel::warn, LogLevel::warn, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Nothing is trimmed and no other names are accepted, so "info " and warning are refused rather
// than guessed at.
TEST(LogLevelNames, ParseIsCaseInsensitiveAndStrict) {
    EXPECT_EQ(parse_log_level("TRACE"), LogLevel::trace);
    EXPECT_EQ(parse_log_level("Off"), LogLevel::off);
    EXPECT_EQ(parse_log_level("warning"), std::nullopt);
    EXPECT_EQ(parse_log_level(""), std::nullopt);
    EXPECT_EQ(parse_log_level("info "), std::nullopt);
}

TEST(SessionStamp, HasLocalDateTimeShapeAndIsStable) {
    const std::string& stamp = session_stamp();
    // The shape YYYY-MM-DD_HH-MM-SS has 19 characters, with the first hyphen at index 4, the
    // underscore at 10 and the first hyphen of the time at 13.
    ASSERT_EQ(stamp.size(), 19u);
    EXPECT_EQ(stamp[4], '-');
    EXPECT_EQ(stamp[10], '_');
    EXPECT_EQ(stamp[13], '-');
    // The address is compared, not just the text: the stamp is made once, so every name built from
    // it during a run agrees.
    EXPECT_EQ(&stamp, &session_stamp());
}

TEST(LogPlugin, UsesPrefixStampSizeLimitAndCapsSourcesAtGlobalLevel) {
    auto config = build_log_plugin(LogLevel::warn);
    EXPECT_EQ(config.plugin_name, "log");
    EXPECT_EQ(config.file_name, std::string(app_log_prefix) + session_stamp());
    // 10 * 1024 * 1024 bytes, which is 10 MiB.
    EXPECT_EQ(config.max_file_size, 10485760u);
    // The limit of a single source must not go past the global level. With the global level at
    // off, each source has to be off too.
    for (const auto& limit : config.source_limits) EXPECT_LE(limit.max, LogLevel::warn) << limit.source;
    auto off = build_log_plugin(LogLevel::off);
    for (const auto& limit : off.source_limits) EXPECT_EQ(limit.max, LogLevel::off) << limit.source;
}

// A folder that cannot be written (a read-only data folder) never stops the program: the logger
// falls back to the default log folder, then to standard output alone.
class LoggerFallback : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = env::get("XDG_DATA_HOME");
        // mkdtemp writes the real name over the X characters in this string, so pattern is the
        // folder's path afterwards.
        std::string pattern = (std::filesystem::temp_directory_path() / "merivane-log-fallback-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        // A path below a regular file cannot be created even by root, whom a read-only mode would
        // not stop.
        std::ofstream(dir_ / "file") << "a file where a folder is expected";
        config_.folder = dir_ / "file" / "logs"; // cannot be created, whoever runs the test
        config_.file_name = "session";
    }
    // The variable is put back or removed, because the tests point it into a folder that is
    // deleted here.
    void TearDown() override {
        if (saved_) env::set("XDG_DATA_HOME", *saved_);
        else env::unset("XDG_DATA_HOME");
        std::filesystem::remove_all(dir_);
    }
    std::optional<std::string> saved_;
    std::filesystem::path dir_;
    LogPluginConfig config_;
};

TEST_F(LoggerFallback, UnwritableFolderFallsBackToTheDefaultLogFolder) {
    // default_log_folder follows this variable, so the fallback file lands in the test's own
    // folder and not in the user's data.
    env::set("XDG_DATA_HOME", (dir_ / "data").string());
    ::testing::internal::CaptureStderr();
    auto logger = create_logger(config_);
    const std::string diagnostics = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(logger.has_value());
    // The file in the default folder and standard output.
    EXPECT_EQ((*logger)->sinks().size(), 2u);
    EXPECT_NE(diagnostics.find("cannot create log folder " + config_.folder.string()), std::string::npos) << diagnostics;
    (*logger)->info("after the fallback");
    (*logger)->flush();
    const auto fallback = default_log_folder() / "session.log";
    EXPECT_TRUE(fallback.string().starts_with((dir_ / "data").string())) << fallback;
    std::ifstream in(fallback);
    std::string contents((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(contents.find("after the fallback"), std::string::npos);
    // The reason was found before there was a log to write to, yet it has to reach both standard
    // error and the file.
    EXPECT_NE(contents.find("cannot create log folder"), std::string::npos) << "the fallback is in the log too";
}

TEST_F(LoggerFallback, NoWritableFolderLeavesStandardOutput) {
    // This also lies below the regular file, so the default folder fails like the configured one
    // and the file sink is left out.
    env::set("XDG_DATA_HOME", (dir_ / "file" / "data").string());
    ::testing::internal::CaptureStderr();
    auto logger = create_logger(config_);
    const std::string diagnostics = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(logger.has_value());
    EXPECT_EQ((*logger)->sinks().size(), 1u);
    EXPECT_NE(diagnostics.find("logging to standard output only"), std::string::npos) << diagnostics;
}

// Looks through /proc/self/fd, where every entry is named after a descriptor and links to what it
// has open. Without a match it records a test failure and returns false.
bool close_on_exec_descriptor_of(const std::filesystem::path& file) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        // An entry can vanish while the folder is being listed. The error form then returns an
        // empty path, which matches no file, instead of throwing.
        if (std::filesystem::read_symlink(entry.path(), ec) != file) continue;
        const int fd = std::stoi(entry.path().filename().string());
        // With this flag set the descriptor is closed on exec, so a program started later does not
        // inherit the log file.
        return (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0;
    }
    ADD_FAILURE() << "no descriptor open on " << file;
    return false;
}

TEST_F(LoggerFallback, LogFileIsCloseOnExecAlsoAfterRotation) {
    config_.folder = dir_ / "logs";
    // The line below has 57 characters, so twenty of them make at least 1140 bytes and exceed 256
    // several times over.
    config_.max_file_size = 256;
    auto logger = MUST(create_logger(config_));
    EXPECT_TRUE(close_on_exec_descriptor_of(config_.file_path()));
    for (int i = 0; i < 20; ++i) logger->info("a line long enough to rotate the file after a few of them");
    logger->flush();
    EXPECT_TRUE(std::filesystem::exists(dir_ / "logs" / "session.1.log")) << "rotated";
    // Rotation opens a new file under the old name. That is a new descriptor, and the flag has to
    // be set on it again.
    EXPECT_TRUE(close_on_exec_descriptor_of(config_.file_path()));
}

} // namespace
} // namespace merivane::app

namespace merivane::app {
namespace {

// An installed logger stays for the rest of the process, so no other test here installs one.
TEST(ProcessLogger, InstallsOnceAndWritesToTheSessionFile) {
    auto folder = std::filesystem::temp_directory_path() / ("merivane-log-" + std::to_string(::getpid()));
    LogPluginConfig config;
    config.folder = folder;
    config.level = LogLevel::info;
    config.file_name = std::string(app_log_prefix) + session_stamp();
    auto logger = create_logger(config);
    ASSERT_TRUE(logger.has_value()) << logger.error().render();
    ASSERT_TRUE(install_logger(*logger, config.level).has_value());
    EXPECT_TRUE(logger_installed());
    // Building a second logger for the same file is allowed; it is the installation that is
    // refused.
    auto second = create_logger(config);
    ASSERT_TRUE(second.has_value());
    // Asks for trace on purpose. The debug line logged below must still be missing, so a refused
    // call must not have changed the level.
    auto refused = install_logger(*second, LogLevel::trace);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().render(), "a process-wide logger is already installed");

    spdlog::info("[test] written line");
    spdlog::debug("[test] below the level");
    // The file is read next, so the lines have to be written out first.
    spdlog::default_logger()->flush();
    std::ifstream in(config.file_path());
    std::string contents((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(contents.find("[test] written line"), std::string::npos);
    EXPECT_EQ(contents.find("below the level"), std::string::npos);
    std::filesystem::remove_all(folder);
}

} // namespace
} // namespace merivane::app

#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <sstream>
#include <thread>

#include <spdlog/sinks/base_sink.h>

#include "testing/poll.hpp"
#include "testing/regex.hpp"

namespace merivane::app {
namespace {

using namespace std::chrono_literals;

// The mask removes the file type and keeps the permissions with the setuid, setgid and sticky
// bits. A failed stat gives 0, which equals none of the modes the tests expect. Links are
// followed.
unsigned file_mode(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

// A pipe whose read end is not read until the test says so; whatever is left is drained at the
// end, so that a writer blocked on it always ends.
class UnreadPipe {
public:
    // Just the read end is made non-blocking. The write end is left blocking, so a writer really
    // stalls once the pipe is full, while read_available comes back as soon as the pipe is empty.
    UnreadPipe() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        read_ = fds[0];
        write_ = fds[1];
        ::fcntl(write_, F_SETPIPE_SZ, 4096); // as small as the system allows
        ::fcntl(read_, F_SETFL, ::fcntl(read_, F_GETFL) | O_NONBLOCK);
    }
    ~UnreadPipe() {
        ::close(read_);
        ::close(write_);
    }
    int write_end() const { return write_; }
    // Appends what can be read now to `text`.
    void read_available() {
        char buf[65536];
        for (;;) {
            const ssize_t n = ::read(read_, buf, sizeof buf);
            // Covers an empty pipe, where read fails with EAGAIN, as well as the end of the data.
            if (n <= 0) return;
            text.append(buf, static_cast<std::size_t>(n));
        }
    }
    // Grows over the life of the pipe, so a search sees everything read so far and not just the
    // last piece.
    std::string text;

private:
    int read_ = -1;
    int write_ = -1;
};

// A full standard output that nobody reads: logging goes on at once, the lines that do not fit
// are dropped and counted, and once it is read again the count is written where they were.
TEST(StandardOutputLog, UnreadOutputDropsCountedLinesInsteadOfBlocking) {
    UnreadPipe pipe;
    // 3000 lines of more than 80 characters come to over 240000 bytes, far more than the 16 KiB
    // given here and a small pipe can hold, so lines must be dropped.
    auto sink = standard_output_sink(pipe.write_end(), 16 * 1024);
    spdlog::logger logger("test", sink);
    // Prints the message alone, with no time or level, so the patterns below can match whole
    // lines.
    logger.set_pattern("%v");
    constexpr int lines = 3000;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < lines; ++i) logger.info("line {} {}", i, std::string(80, 'x'));
        done = true;
    });
    const bool returned = testing::poll_until([&] { return done.load(); }, 10s);
    // Drain whatever a blocked writer waits on before judging, so that it always ends.
    while (!done) {
        pipe.read_available();
        std::this_thread::yield();
    }
    writer.join();
    ASSERT_TRUE(returned) << "logging waited for the unread output";
    // Read after the join, when no numbered line can be added any more, so the number is final and
    // the notices have to add up to it.
    const auto dropped = dropped_log_lines(*sink);
    ASSERT_TRUE(dropped.has_value());
    EXPECT_GT(*dropped, 0u);

    // Read again: the writer catches up and writes the count in place of the dropped lines, with
    // no later line needed to carry it.
    const testing::Regex notice(R"(\[logging\] (\d+) log lines dropped: standard output is not being read)");
    // The writer may catch up and fall behind more than once, and then there are several notices.
    // Their numbers are summed.
    auto noticed_in = [&](const std::string& text) {
        std::uint64_t sum = 0;
        for (const auto& m : testing::regex_search_all(text, notice))
            sum += std::stoull(m[1]);
        return sum;
    };
    const bool caught_up = testing::poll_until(
        [&] {
            pipe.read_available();
            return noticed_in(pipe.text) == *dropped;
        },
        10s);
    ASSERT_TRUE(caught_up) << "dropped " << *dropped << ", noticed " << noticed_in(pipe.text);
    // Logged after the notices have caught up, so it has to arrive behind every numbered line and
    // shows that the output works again.
    logger.info("after reading");
    ASSERT_TRUE(testing::poll_until(
        [&] {
            pipe.read_available();
            return pipe.text.find("after reading\n") != std::string::npos;
        },
        10s));
    // Every line is whole and in order, and the notices account for each line left out.
    std::istringstream in(pipe.text);
    std::string line;
    // Asking for all 80 characters means that a line cut short, or run together with another,
    // matches nothing and fails in the last branch.
    const testing::Regex numbered(R"(line (\d+) x{80})");
    int expected_next = 0;
    std::uint64_t noticed = 0;
    std::uint64_t received = 0;
    testing::RegexGroups m;
    while (std::getline(in, line)) {
        if (testing::regex_match(line, m, numbered)) {
            const int index = std::stoi(m[1]);
            EXPECT_GE(index, expected_next) << line;
            expected_next = index + 1;
            ++received;
        } else if (testing::regex_match(line, m, notice)) {
            noticed += std::stoull(m[1]);
        } else {
            EXPECT_EQ(line, "after reading");
        }
    }
    EXPECT_EQ(noticed, *dropped);
    // Each of the 3000 lines was either received or counted as dropped. A line lost in silence or
    // counted twice would break the sum.
    EXPECT_EQ(received + noticed, static_cast<std::uint64_t>(lines));
}

// An inner sink whose first write stalls until released: one thread's stalled log write.
class StallingSink : public spdlog::sinks::base_sink<std::mutex> {
public:
    // The flag is set under the lock, so a writer about to wait cannot miss it, and it stays set:
    // later writes pass straight through.
    void release() {
        {
            std::lock_guard lock(gate_);
            released_ = true;
        }
        cv_.notify_all();
    }
    std::vector<std::string> lines() {
        std::lock_guard lock(gate_);
        return lines_;
    }
    // Set before the wait, so a test can tell that the write has begun and is now held.
    std::atomic<bool> entered{false};

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override {
        entered = true;
        // base_sink already holds its own mutex during this call. The separate gate_ is given up
        // while waiting, which is what lets release() in.
        std::unique_lock lock(gate_);
        cv_.wait(lock, [&] { return released_; });
        // The message refers to text owned by the caller, so it is copied before the call returns.
        lines_.emplace_back(msg.payload.data(), msg.payload.size());
    }
    void flush_() override {}

private:
    std::mutex gate_;
    std::condition_variable cv_;
    bool released_ = false;
    std::vector<std::string> lines_;
};

TEST(DetachedLog, StalledOutputHoldsNoLoggingThread) {
    auto stalling = std::make_shared<StallingSink>();
    // The 1 MiB has ample room for the 101 short lines, so none may be dropped; the 100 ms are the
    // flush wait.
    auto sink = detached_sink(stalling, 1024 * 1024, "reason", 100ms);
    spdlog::logger logger("test", sink);
    std::atomic<bool> first_done{false};
    std::thread first([&] {
        logger.info("stalls");
        first_done = true;
    });
    // Goes on once the first write is held, so the second thread is certain to log during the
    // stall.
    ASSERT_TRUE(testing::poll_until([&] { return stalling->entered.load(); }, 10s));
    std::atomic<bool> others_done{false};
    std::thread other([&] {
        for (int i = 0; i < 100; ++i) logger.info("other {}", i);
        logger.flush(); // waits at most the flush wait
        others_done = true;
    });
    const bool returned = testing::poll_until([&] { return first_done && others_done; }, 10s);
    // Comes before the joins and before the verdict: if logging did wait for the write, the
    // threads could not end without it, and the test would hang instead of failing.
    stalling->release();
    first.join();
    other.join();
    EXPECT_TRUE(returned) << "a logging thread waited for the stalled write";
    // With the stall over, this gives the queued lines the time to reach the inner sink before
    // they are counted.
    logger.flush();
    auto written = stalling->lines();
    // The stalled line and the hundred that queued up behind it, in the order they were logged.
    ASSERT_EQ(written.size(), 101u);
    EXPECT_EQ(written.front(), "stalls");
    EXPECT_EQ(written.back(), "other 99");
    EXPECT_EQ(dropped_log_lines(*sink), 0u);
}

TEST_F(LoggerFallback, FileAndStandardOutputAreBothDetached) {
    config_.folder = dir_ / "logs";
    auto logger = MUST(create_logger(config_));
    ASSERT_EQ(logger->sinks().size(), 2u);
    // A count of dropped lines serves here as the sign that a sink has a writer of its own.
    for (const auto& sink : logger->sinks()) EXPECT_TRUE(dropped_log_lines(*sink).has_value());
}

// The log folder is the user's alone and so is every log file, also after rotation and also
// when an earlier run left them readable by others.
TEST_F(LoggerFallback, LogFolderAndFilesArePrivateToTheUser) {
    // This umask would leave new files at 0644 and new folders at 0755, so the private modes below
    // must come from the logger and not from the tester's settings.
    const mode_t saved_umask = ::umask(022);
    config_.folder = dir_ / "logs";
    std::filesystem::create_directories(config_.folder);
    std::filesystem::permissions(config_.folder, std::filesystem::perms(0755));
    std::ofstream(config_.file_path()) << "from an earlier run\n";
    std::filesystem::permissions(config_.file_path(), std::filesystem::perms(0644));
    config_.max_file_size = 256;
    auto logger = MUST(create_logger(config_));
    // Checked before the first line is logged: creating the logger is enough to tighten what was
    // already there.
    EXPECT_EQ(file_mode(config_.folder), 0700u);
    EXPECT_EQ(file_mode(config_.file_path()), 0600u);
    for (int i = 0; i < 20; ++i) logger->info("a line long enough to rotate the file after a few of them");
    logger->flush();
    ASSERT_TRUE(std::filesystem::exists(dir_ / "logs" / "session.1.log"));
    // Goes over the whole folder, so the files renamed by rotation are included.
    for (const auto& entry : std::filesystem::directory_iterator(config_.folder))
        EXPECT_EQ(file_mode(entry.path()), 0600u) << entry.path();
    ::umask(saved_umask);
}

// A link at the log's name is never written through: at the start the file is refused, visibly,
// and the default folder takes the log; at a rotation the link is moved aside with the file and a
// new file is made.
TEST_F(LoggerFallback, ALinkAtTheLogsNameIsNotFollowed) {
    const auto target = dir_ / "elsewhere.txt";
    std::ofstream(target) << "not a log\n";
    ::chmod(target.c_str(), 0644);
    // Checks the mode besides the text, since a chmod through the link would change the target
    // without writing to it.
    const auto unchanged = [&] {
        std::ifstream in(target);
        EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "not a log\n");
        EXPECT_EQ(file_mode(target), 0644u);
    };
    config_.folder = dir_ / "logs";
    std::filesystem::create_directories(config_.folder);
    std::filesystem::create_symlink(target, config_.file_path());
    env::set("XDG_DATA_HOME", (dir_ / "data").string());
    ::testing::internal::CaptureStderr();
    // Despite its name this is a working logger: the link is refused, and the log goes to the
    // default folder.
    auto refused = MUST(create_logger(config_));
    const std::string diagnostics = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(diagnostics.find("cannot open log file " + config_.file_path().string() + ": it is a symbolic link"),
              std::string::npos)
        << diagnostics;
    refused->info("to the default folder");
    refused->flush();
    unchanged();
    std::ifstream fallback(default_log_folder() / "session.log");
    EXPECT_NE(std::string((std::istreambuf_iterator<char>(fallback)), {}).find("to the default folder"), std::string::npos);

    // Removes the link itself and not its target, which leaves the name free for a real log file.
    std::filesystem::remove(config_.file_path());
    config_.max_file_size = 256;
    auto logger = MUST(create_logger(config_));
    logger->info("before the link");
    logger->flush();
    // The logger still has the old file open, so swapping the name for a link goes unnoticed until
    // the next rotation renames and reopens by name.
    std::filesystem::remove(config_.file_path());
    std::filesystem::create_symlink(target, config_.file_path());
    // Eight lines of 57 characters are at least 456 bytes, enough to pass 256 and rotate.
    for (int i = 0; i < 8; ++i) logger->info("a line long enough to rotate the file after a few of them");
    logger->flush();
    unchanged();
    bool moved_aside = false;
    // Further rotations push the link on to higher numbers, so the first five names are looked at.
    for (int i = 1; i <= 5; ++i) moved_aside |= std::filesystem::is_symlink(dir_ / "logs" / ("session." + std::to_string(i) + ".log"));
    EXPECT_TRUE(moved_aside) << "the link is renamed with the files";
    EXPECT_FALSE(std::filesystem::is_symlink(config_.file_path()));
    std::ifstream in(config_.file_path());
    EXPECT_NE(std::string((std::istreambuf_iterator<char>(in)), {}).find("rotate the file"), std::string::npos);
}

// A log folder that another user owns (say one planted in a shared temporary folder) is not used.
TEST_F(LoggerFallback, FolderOfAnotherUserIsNotUsed) {
    config_.folder = dir_ / "logs";
    std::filesystem::create_directories(config_.folder);
    // Open to everyone, so a write into the folder would succeed and the refusal has to come from
    // its owner.
    std::filesystem::permissions(config_.folder, std::filesystem::perms(0777));
    if (::chown(config_.folder.c_str(), 65534, static_cast<gid_t>(-1)) != 0)
        GTEST_SKIP() << "cannot give the folder to another user without root";
    env::set("XDG_DATA_HOME", (dir_ / "data").string());
    ::testing::internal::CaptureStderr();
    auto logger = MUST(create_logger(config_));
    const std::string diagnostics = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(diagnostics.find("cannot use log folder " + config_.folder.string()), std::string::npos) << diagnostics;
    // The check comes before the file is opened, so not even an empty log is left in the other
    // user's folder.
    EXPECT_FALSE(std::filesystem::exists(config_.file_path()));
    EXPECT_TRUE(std::filesystem::exists(default_log_folder() / "session.log"));
}

} // namespace
} // namespace merivane::app

namespace merivane::app {
namespace {

// Threads of this process named `name`.
int threads_named(std::string_view name) {
    int count = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream in(task.path() / "comm");
        std::string comm;
        std::getline(in, comm);
        // A thread that ends during the listing leaves comm unreadable; the name is then empty and
        // is not counted.
        if (comm == name) ++count;
    }
    return count;
}

// The writer belongs to its sink: dropping the sink over an output nobody reads gives the stalled
// write up after the flush wait and joins the writer, which leaves no thread behind.
TEST(DetachedLog, DroppingTheSinkJoinsItsWriterAlsoWhenTheOutputIsNotRead) {
    // Sinks from other tests may still have writers, so the test compares with this number and not
    // with zero.
    const int before = threads_named("log-writer");
    // Declared outside the block, so the read end stays open while the sink goes away and the
    // stalled write cannot end through a closed pipe.
    UnreadPipe pipe;
    {
        auto sink = detached_sink(descriptor_sink(pipe.write_end()), 1024 * 1024, "reason", 100ms);
        spdlog::logger logger("unread", sink);
        // Over 20000 bytes go to a pipe kept as small as possible, so the writer gets stuck with
        // lines still waiting.
        for (int i = 0; i < 200; ++i) logger.info("line {} {}", i, std::string(100, 'x'));
        // A new thread may take a moment to show up under its name, hence the polling.
        ASSERT_TRUE(testing::poll_until([&] { return threads_named("log-writer") == before + 1; }));
    }
    // The logger and the sink pointer both ended with the block, so the last owner is gone and its
    // writer with it.
    EXPECT_TRUE(testing::poll_until([&] { return threads_named("log-writer") == before; }))
        << threads_named("log-writer") << " log writers, " << before << " before";
    // What the writer wrote before giving up is in the pipe, the first line first.
    pipe.read_available();
    EXPECT_NE(pipe.text.find("line 0 "), std::string::npos);
}

} // namespace
} // namespace merivane::app
