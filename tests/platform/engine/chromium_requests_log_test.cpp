// The requests log that the engine's recording openers append to, written by the test as the
// engine account would: a burst of lines costs the watcher time in proportion to its size, reaches
// the page in order in a few main-loop tasks, and leaves the loop free for other work meanwhile. A
// flood reaches a page at a pace, and a sparse or huge log is not read whole.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>

#include <fmt/format.h>

#include "chromium_tab_rig.hpp"
#include "testing/log_capture.hpp"

namespace merivane::platform::engine::chromium {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using merivane::testing::ChromiumTabRig;

// The CPU seconds of the process's threads named `name`, none when there is no such thread.
std::optional<double> thread_cpu_seconds(std::string_view name) {
    std::optional<double> total;
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        std::string comm;
        std::getline(std::ifstream(task.path() / "comm"), comm);
        if (comm != name) continue;
        std::string stat;
        std::getline(std::ifstream(task.path() / "stat"), stat);
        // After the name in parentheses: the state is field 3, utime and stime fields 14 and 15.
        std::istringstream fields(stat.substr(stat.rfind(')') + 2));
        std::string field;
        long ticks = 0;
        for (int i = 3; i <= 15 && fields >> field; ++i)
            if (i >= 14) ticks += std::stol(field);
        total = total.value_or(0) + static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
    }
    return total;
}

class ProbeTask final : public Task {
public:
    explicit ProbeTask(std::function<void()> run) : run_(std::move(run)) {}
    void execute() override { run_(); }

private:
    std::function<void()> run_;
};

struct Burst {
    double watcher_cpu = 0;     // seconds of the watcher's thread
    std::size_t tasks = 0;      // main-loop tasks run until the last line arrived
    std::size_t at_probe = 0;   // lines the page had when a task posted after the first one ran
    std::chrono::steady_clock::duration probe_wait{};
};

class ChromiumRequestsLog : public ::testing::Test {
protected:
    void SetUp() override {
        if (!ChromiumTabRig::available()) GTEST_SKIP() << "Chromium is not installed (scripts/setup)";
    }

    // The engine with the limits, and a tab open.
    void start(ExternalRequestLimits limits = {}) {
        rig = std::make_unique<ChromiumTabRig>(limits);
        ASSERT_GT(rig->open("a", "/plain", {0, 0, 400, 300}).load_ends, 0);
    }

    // Appends `lines` addresses in one write, an overlong line among them, and waits until the
    // page has heard every address; the lines it heard are compared with those written.
    Burst burst(std::size_t lines, const std::string& tag) {
        std::string text;
        std::vector<std::string> expected;
        for (std::size_t i = 0; i < lines; ++i) {
            if (i == lines / 2) text += "xdg-open mailto:" + std::string(100'000, 'a') + " tail@long.example\n";
            expected.push_back(fmt::format("mailto:{}-{}@x.example", tag, i));
            text += "xdg-email " + expected.back() + "\n";
        }
        rig->protocol_requests.clear();
        const auto cpu_before = thread_cpu_seconds("engine-requests");
        EXPECT_TRUE(cpu_before) << "no watcher thread";
        const std::size_t tasks_before = rig->tasks_run;

        append(text);

        Burst out;
        EXPECT_TRUE(rig->run_until([&] { return !rig->protocol_requests.empty(); }, 30s));
        // Work posted to the loop while the lines come in runs between two of their batches.
        bool probed = false;
        const auto posted = std::chrono::steady_clock::now();
        EXPECT_TRUE(rig->engine->post_task(new ProbeTask([&] {
            out.probe_wait = std::chrono::steady_clock::now() - posted;
            out.at_probe = rig->protocol_requests.size();
            probed = true;
        })));
        EXPECT_TRUE(rig->run_until([&] { return probed && rig->protocol_requests.size() >= expected.size(); }, 60s))
            << rig->protocol_requests.size() << " of " << expected.size();
        out.tasks = rig->tasks_run - tasks_before;
        out.watcher_cpu = thread_cpu_seconds("engine-requests").value_or(0) - cpu_before.value_or(0);
        EXPECT_TRUE(rig->protocol_requests == expected)
            << rig->protocol_requests.size() << " heard, first differing at "
            << std::distance(expected.begin(),
                             std::mismatch(expected.begin(), expected.end(), rig->protocol_requests.begin(),
                                           rig->protocol_requests.end())
                                 .first);
        return out;
    }

    fs::path log_path() const { return rig->folder() / "User Data" / "Engine Tools" / "external-requests.log"; }

    // Appends `text` to the requests log in one write.
    void append(const std::string& text) {
        const int fd = ::open(log_path().c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        EXPECT_GE(fd, 0) << log_path();
        EXPECT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        ::close(fd);
    }

    std::unique_ptr<ChromiumTabRig> rig;
};

TEST_F(ChromiumRequestsLog, ABurstOfLinesCostsInProportionAndArrivesWhole) {
    // The cost is the watcher's alone: no page's allowance and no bound on the run's reading.
    ASSERT_NO_FATAL_FAILURE(start(
        {.burst = std::numeric_limits<int>::max(), .log_bytes = std::numeric_limits<std::uint64_t>::max()}));
    const Burst single = burst(160'000, "one");
    const Burst twice = burst(320'000, "two");
    for (const auto& [lines, b] : {std::pair{160'000.0, single}, std::pair{320'000.0, twice}}) {
        // Lines are handed over a read at a time, never one task each.
        EXPECT_LT(static_cast<double>(b.tasks), lines / 100) << lines;
        EXPECT_LT(b.at_probe, static_cast<std::size_t>(lines / 4)) << lines;
        EXPECT_LT(b.probe_wait, 2s) << lines;
    }
    EXPECT_LT(single.watcher_cpu, 2.0);
    // Twice the lines cost about twice (a clock tick is 10 ms, hence the allowance).
    EXPECT_LT(twice.watcher_cpu, 3 * single.watcher_cpu + 0.1) << single.watcher_cpu << " then " << twice.watcher_cpu;
}

// What the engine account can make of the log costs little and reaches the page at a pace. A hole
// is not read and the lines after it are heard; far more addresses than a page asks for give the
// page the first few, in order, the rest counted in one line, and the page is heard again after a
// while; past what one run of the engine may bring, the rest is not read.
TEST_F(ChromiumRequestsLog, AHugeLogOrAFloodCostsLittleAndReachesThePageAtAPace) {
    ASSERT_NO_FATAL_FAILURE(start());
    merivane::testing::LogCapture log;
    const ExternalRequestLimits limits;
    const auto cpu_before = thread_cpu_seconds("engine-requests");
    ASSERT_TRUE(cpu_before) << "no watcher thread";
    {
        const int fd = ::open(log_path().c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0) << log_path();
        struct stat st {};
        ASSERT_EQ(::fstat(fd, &st), 0);
        EXPECT_EQ(::ftruncate(fd, st.st_size + (off_t{8} << 30)), 0);
        ::close(fd);
    }
    append("\nxdg-email mailto:after-hole@x.example\n");
    EXPECT_TRUE(rig->run_until([&] { return !rig->protocol_requests.empty(); }, 60s));
    append("xdg-email mailto:next@x.example\n");
    EXPECT_TRUE(rig->run_until([&] { return rig->protocol_requests.size() >= 2; }, 30s));
    EXPECT_EQ(rig->protocol_requests, (std::vector<std::string>{"mailto:after-hole@x.example", "mailto:next@x.example"}));
    // Reading the hole takes many seconds.
    EXPECT_LT(thread_cpu_seconds("engine-requests").value_or(0) - *cpu_before, 0.5);

    constexpr std::size_t kLines = 5000;
    std::string text;
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < kLines; ++i) {
        expected.push_back(fmt::format("mailto:flood-{}@x.example", i));
        text += "xdg-email " + expected.back() + "\n";
    }
    rig->protocol_requests.clear();
    const auto written = std::chrono::steady_clock::now();
    append(text);
    ASSERT_TRUE(rig->run_until(
        [&] {
            return log.contains(fmt::format("[engine] {} external addresses were recorded faster than a page may ask; dropped",
                                            kLines - rig->protocol_requests.size()));
        },
        30s))
        << rig->protocol_requests.size() << " heard";
    const auto elapsed = std::chrono::steady_clock::now() - written;
    EXPECT_FALSE(rig->protocol_requests.empty());
    EXPECT_LE(rig->protocol_requests.size(), static_cast<std::size_t>(limits.burst + 1 + elapsed / limits.interval))
        << std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() << " ms";
    EXPECT_TRUE(std::equal(rig->protocol_requests.begin(), rig->protocol_requests.end(), expected.begin()));
    // The report comes a while after the first drop: the page may ask again by then.
    rig->protocol_requests.clear();
    append("xdg-open mailto:later@x.example\n");
    EXPECT_TRUE(rig->run_until([&] { return !rig->protocol_requests.empty(); }, 30s));
    EXPECT_EQ(rig->protocol_requests, std::vector<std::string>{"mailto:later@x.example"});

    text.clear();
    for (std::size_t i = 0; text.size() <= limits.log_bytes; ++i) text += fmt::format("xdg-email mailto:many-{}@x.example\n", i);
    append(text);
    EXPECT_TRUE(rig->run_until(
        [&] {
            return log.contains(fmt::format("[engine] the external requests log brought {} bytes in this run; the rest is not read",
                                            limits.log_bytes));
        },
        30s));
}

} // namespace
} // namespace merivane::platform::engine::chromium
