#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "framework/test_support.hpp"
#include "integration/child_process.hpp"
#include "integration/program_root.hpp"
#include "integration/window_line.hpp"
#include "testing/poll.hpp"
#include "testing/regex.hpp"

namespace merivane::testing {
namespace {

using namespace std::chrono_literals;
using framework::testing::http_get;
using framework::testing::WsClient;
namespace fs = std::filesystem;

// A namespace of its own: running_program.hpp declares a RunningProgramTest of its own, which a
// unity batch neighbour brings in.
namespace safety {

class RunningProgramTest : public ProgramRootTest {
protected:
    RunningProgramTest() : ProgramRootTest("mv-safety-") {}

    std::unique_ptr<ChildProcess> launch(const std::map<std::string, std::string>& environment, const fs::path& cwd) {
        return std::make_unique<ChildProcess>(MERIVANE_BINARY, std::vector<std::string>{}, environment, cwd.string());
    }
    static std::optional<WindowLine> first_window(ChildProcess& child) { return first_window_line(child, 30s); }

    // Sends one command and waits for its reply (events skipped).
    static std::optional<Json> invoke(WsClient& ws, int id, const std::string& cmd, const Json& args,
                                      std::chrono::milliseconds timeout = 10s) {
        if (!ws.send(Json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump())) return std::nullopt;
        auto reply = ws.read_until([id](const Json& m) { return m.contains("id") && m["id"] == id; }, timeout);
        if (!reply) return std::nullopt;
        return *reply;
    }

    // The program's own log file under `data`, once there is one.
    static std::optional<fs::path> program_log(const fs::path& data) {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(data / "logs", ec))
            if (entry.path().filename().string().starts_with("merivane_logs_")) return entry.path();
        return std::nullopt;
    }
    static std::string read_file(const fs::path& path) {
        std::ifstream in(path);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }
    static std::size_t occurrences(const std::string& text, const std::string& what) {
        std::size_t count = 0;
        for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++count;
        return count;
    }
    static unsigned mode_of(const fs::path& path) {
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) return 0;
        return st.st_mode & 07777;
    }
};

// A termination signal sent as soon as the first window is served goes through the exit
// sequence: the program ends with 0 and its log holds the shutdown. Before the handler was
// installed ahead of the first window, the signal's default action ended it (143, log lost).
TEST_F(RunningProgramTest, TerminateRightAfterTheFirstWindowRunsTheExitSequence) {
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const auto data = root / ("data-" + std::to_string(round));
        auto environment = env();
        environment["APP_DATA_DIR"] = data.string();
        auto child = launch(environment, root);
        auto window = first_window(*child);
        ASSERT_TRUE(window.has_value()) << child->stderr_text();
        child->signal(SIGTERM);
        auto code = child->wait(30s);
        ASSERT_TRUE(code.has_value());
        EXPECT_EQ(*code, 0) << child->stderr_text();
        auto log = program_log(data);
        ASSERT_TRUE(log.has_value());
        EXPECT_NE(read_file(*log).find("[app_exit] shutdown started: console-close"), std::string::npos)
            << read_file(*log);
    }
}

// The data root the program makes and its logs folder are the user's alone (0700), and so is
// the log file (0600).
TEST_F(RunningProgramTest, DataRootLogsFolderAndLogFileArePrivate) {
    const auto data = root / "fresh" / "data";
    auto environment = env();
    environment["APP_DATA_DIR"] = data.string();
    auto child = launch(environment, root);
    auto window = first_window(*child);
    ASSERT_TRUE(window.has_value()) << child->stderr_text();
    EXPECT_EQ(mode_of(data), 0700u);
    EXPECT_EQ(mode_of(data / "logs"), 0700u);
    auto log = program_log(data);
    ASSERT_TRUE(log.has_value());
    EXPECT_EQ(mode_of(*log), 0600u);
    child->signal(SIGTERM);
    EXPECT_EQ(child->wait(30s), 0);
}

// With standard output left unread, the pages keep being answered: the lines that do not fit are
// dropped and counted on standard output, while the log file keeps every one of them.
TEST_F(RunningProgramTest, UnreadStandardOutputLeavesThePagesAnswered) {
    auto child = launch(env(), root);
    auto window = first_window(*child);
    ASSERT_TRUE(window.has_value()) << child->stderr_text();
    auto ws = WsClient::connect(window->port, "/ipc?token=" + window->token);
    ASSERT_TRUE(ws.has_value()) << ws.error().render();

    // Each round logs two lines on the transport thread; together far more than the pipe and the
    // program's queue for standard output hold.
    constexpr int rounds = 3000;
    int id = 0;
    for (int i = 0; i < rounds; ++i) {
        auto asked = invoke(**ws, ++id, "request_app_exit", Json{{"confirm", true}});
        ASSERT_TRUE(asked.has_value()) << "no answer in round " << i;
        ASSERT_EQ(*asked, (Json{{"id", id}, {"ok", nullptr}}));
        auto kept = invoke(**ws, ++id, "confirm_app_exit", Json{{"confirmed", false}});
        ASSERT_TRUE(kept.has_value()) << "no answer in round " << i;
    }

    const std::string cancelled = "[app_exit] exit cancelled by user";
    ASSERT_TRUE(poll_until(
        [&] {
            auto log = program_log(root / "data");
            return log && occurrences(read_file(*log), cancelled) == static_cast<std::size_t>(rounds);
        },
        30s))
        << "the log file has every line";

    // Read again, standard output says how many lines it left out.
    const Regex notice(R"(.*\[logging\] (\d+) log lines dropped: standard output is not being read$)");
    std::optional<std::uint64_t> dropped;
    while (!dropped) {
        auto line = child->read_line(20s);
        ASSERT_TRUE(line.has_value()) << "no notice of the dropped lines";
        RegexGroups m;
        if (regex_match(*line, m, notice)) dropped = std::stoull(m[1]);
    }
    EXPECT_GT(*dropped, 0u);

    child->signal(SIGTERM);
    EXPECT_EQ(child->wait(30s), 0);
}

struct DotenvCase {
    const char* name;
    unsigned mode;
    int owner; // -1: the test's own user
    bool used;
};

void PrintTo(const DotenvCase& c, std::ostream* os) { *os << c.name; }

class DotenvOfTheProgram : public RunningProgramTest, public ::testing::WithParamInterface<DotenvCase> {};

// A ".env" two folders above the working folder sets the log level the pages see, unless group or
// others may write it or another user owns it: then the program names it on standard error and
// goes on without it.
TEST_P(DotenvOfTheProgram, OnlyAFileOfTheUserThatOthersCannotWriteIsUsed) {
    const auto& c = GetParam();
    const auto work = root / "work" / "a" / "b";
    fs::create_directories(work);
    const auto file = root / "work" / ".env";
    std::ofstream(file) << "MERIVANE_LOG_LEVEL=debug\n";
    ::chmod(file.c_str(), c.mode);
    if (c.owner >= 0 && ::chown(file.c_str(), static_cast<uid_t>(c.owner), static_cast<gid_t>(-1)) != 0)
        GTEST_SKIP() << "cannot give the file to another user without root";
    // The levels then come from the file or the default alone.
    auto environment = env();
    environment["MERIVANE_LOG_LEVEL"] = "";
    auto child = launch(environment, work);
    auto window = first_window(*child);
    ASSERT_TRUE(window.has_value()) << child->stderr_text();
    auto page = http_get(window->port, "/" + window->page + "?token=" + window->token);
    ASSERT_TRUE(page.has_value()) << page.error().render();
    const std::string level = c.used ? "debug" : "info";
    EXPECT_NE(page->body.find("window.__MERIVANE_LOG_LEVEL__ = \"" + level + "\";"), std::string::npos);
    const bool named = child->stderr_text().find("[dotenv] ignoring " + file.string() + ": ") != std::string::npos;
    EXPECT_EQ(named, !c.used) << child->stderr_text();
    child->signal(SIGTERM);
    EXPECT_EQ(child->wait(30s), 0);
}

INSTANTIATE_TEST_SUITE_P(Table, DotenvOfTheProgram,
                         ::testing::Values(DotenvCase{"users_own", 0644, -1, true},
                                           DotenvCase{"group_writable", 0664, -1, false},
                                           DotenvCase{"others_writable", 0646, -1, false},
                                           DotenvCase{"another_users", 0644, 65534, false}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace safety
} // namespace
} // namespace merivane::testing
