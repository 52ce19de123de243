// The requests log that the engine's recording openers append to, written by the test as the
// engine account would: a burst of lines costs the watcher time in proportion to its size, reaches
// the page in order in a few main-loop tasks, and leaves the loop free for other work meanwhile.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <sstream>

#include <fmt/format.h>

#include "chromium_tab_rig.hpp"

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
        rig = std::make_unique<ChromiumTabRig>();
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

        const auto log = rig->folder() / "User Data" / "Engine Tools" / "external-requests.log";
        const int fd = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        EXPECT_GE(fd, 0) << log;
        EXPECT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        ::close(fd);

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

    std::unique_ptr<ChromiumTabRig> rig;
};

TEST_F(ChromiumRequestsLog, ABurstOfLinesCostsInProportionAndArrivesWhole) {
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

} // namespace
} // namespace merivane::platform::engine::chromium
