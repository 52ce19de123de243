#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "framework/test_support.hpp"
#include "integration/child_process.hpp"
#include "integration/program_root.hpp"
#include "integration/window_line.hpp"

namespace merivane::testing {
namespace {

using namespace std::chrono_literals;
using framework::testing::http_get;
using framework::testing::RawConnection;
using framework::testing::WsClient;

std::string stalled_head(std::uint16_t port) {
    return "GET /index.html HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
}

// Reads the program's standard output on a thread of its own, as a terminal would, keeping the
// lines. The child is the reader's alone until it is destroyed.
class OutputReader {
public:
    explicit OutputReader(ChildProcess& child)
        : thread_([this, &child] {
              while (!stop_) {
                  if (auto line = child.read_line(50ms)) {
                      std::lock_guard lock(mutex_);
                      lines_.push_back(std::move(*line));
                  }
              }
          }) {}
    ~OutputReader() {
        stop_ = true;
        thread_.join();
    }

    std::vector<std::string> containing(std::string_view text) const {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        for (const auto& line : lines_)
            if (line.find(text) != std::string::npos) out.push_back(line);
        return out;
    }

private:
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    std::thread thread_;
};

// User and system time of every thread of the process.
double cpu_seconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string skipped;
    for (int i = 3; i < 14; ++i) fields >> skipped;
    unsigned long long user = 0, system = 0;
    fields >> user >> system;
    return static_cast<double>(user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

std::vector<int> descriptor_numbers(pid_t pid) {
    std::vector<int> numbers;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec))
        numbers.push_back(std::stoi(entry.path().filename().string()));
    return numbers;
}

// The number the process's next descriptor would get.
int lowest_free_descriptor(pid_t pid) {
    auto numbers = descriptor_numbers(pid);
    std::sort(numbers.begin(), numbers.end());
    int lowest = 0;
    for (int n : numbers) {
        if (n != lowest) break;
        ++lowest;
    }
    return lowest;
}

// Bytes in the program's log files.
std::uintmax_t log_bytes(const std::filesystem::path& logs) {
    std::uintmax_t total = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(logs, ec))
        if (entry.is_regular_file(ec)) total += entry.file_size(ec);
    return total;
}

// The soft descriptor limit raised to at least `count`, when the hard limit allows.
bool allow_descriptors(rlim_t count) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
    if (limit.rlim_cur >= count) return true;
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < count) return false;
    limit.rlim_cur = count;
    return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

// A call of an unknown command, which the program answers without touching anything else (events
// that reach the page meanwhile, such as the first window activity, are passed over).
bool answers(WsClient& page, int id) {
    if (!page.send(R"({"id":)" + std::to_string(id) + R"(,"cmd":"nosuch"})")) return false;
    auto reply = page.read_until([](const Json& m) { return !m.contains("event"); }, 10s);
    return reply && *reply == Json({{"id", id}, {"err", "Command nosuch not found"}});
}

class ConnectionFlood : public ProgramRootTest {
protected:
    ConnectionFlood() : ProgramRootTest("mv-flood-") {}

    std::filesystem::path logs() const { return root / "data" / "logs"; }

    void stop(ChildProcess& child) {
        child.signal(SIGTERM);
        EXPECT_EQ(child.wait(30s), 0);
    }
};

TEST_F(ConnectionFlood, StalledHeadsUnderATightDescriptorLimitLeaveThePagesWorking) {
    constexpr int flood = 1200;
    if (!allow_descriptors(flood + 512)) GTEST_SKIP() << "this test needs " << flood + 512 << " descriptors of its own";
    ChildProcess child("/usr/bin/prlimit", {"--nofile=1024", MERIVANE_BINARY}, env(), root.string());
    auto window = first_window_line(child, 30s);
    ASSERT_TRUE(window) << child.stderr_text();
    const pid_t pid = child.pid();
    const std::string token = "?token=" + window->token;
    std::optional<OutputReader> output(std::in_place, child);
    auto page = WsClient::connect(window->port, "/ipc" + token);
    ASSERT_TRUE(page) << page.error().render();
    ASSERT_TRUE(answers(**page, 1));
    const std::size_t descriptors_before = descriptor_numbers(pid).size();

    const auto started = std::chrono::steady_clock::now();
    const double cpu_before = cpu_seconds(pid);
    const auto log_before = log_bytes(logs());
    std::vector<RawConnection> stalled;
    stalled.reserve(flood);
    for (int i = 0; i < flood; ++i) {
        auto connection = RawConnection::open(window->port);
        ASSERT_TRUE(connection) << i << ": " << connection.error().render();
        ASSERT_TRUE(connection->send(stalled_head(window->port)));
        stalled.push_back(std::move(*connection));
    }
    // All of them open on this side: the open page answers and a new one gets in at once.
    ASSERT_TRUE(answers(**page, 2));
    auto newcomer = WsClient::connect(window->port, "/ipc" + token);
    ASSERT_TRUE(newcomer) << newcomer.error().render();
    EXPECT_TRUE(answers(**newcomer, 1));
    auto document = http_get(window->port, "/" + window->page + token);
    ASSERT_TRUE(document) << document.error().render();
    EXPECT_EQ(document->status, 200u);
    const std::size_t descriptors_during = descriptor_numbers(pid).size();
    const double flood_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const double flood_cpu = cpu_seconds(pid) - cpu_before;

    // Those the bound kept are closed at the head deadline (10 s), long before the idle time-out (60 s).
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    int closed = 0;
    for (auto& connection : stalled) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        closed += connection.closed_by_server(std::max(left, 0ms)) ? 1 : 0;
    }
    EXPECT_EQ(closed, flood);
    EXPECT_TRUE(answers(**page, 3)) << "the open page answers all along";
    const double held_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const double held_cpu = cpu_seconds(pid) - cpu_before;
    const auto log_growth = log_bytes(logs()) - log_before;
    std::printf("flood of %d stalled heads: %zu -> %zu descriptors; %.2f s CPU over the first %.2f s, %.2f s over "
                "%.2f s until all were closed; log grew by %ju bytes\n",
                flood, descriptors_before, descriptors_during, flood_cpu, flood_seconds, held_cpu, held_seconds,
                log_growth);
    // The slack is the program's own descriptors that come and go meanwhile (database connections,
    // timers, the pages' sockets), a few either way under load.
    EXPECT_LE(descriptors_during, descriptors_before + 128 + 16) << "at most 128 connections wait for a head";
    EXPECT_LT(held_cpu, 0.25 * held_seconds);
    EXPECT_LT(log_growth, 16u * 1024u);
    EXPECT_LE(output->containing("[ipc]").size(), 1u);

    // Closed on this side too: a new page loads and connects.
    stalled.clear();
    auto later = WsClient::connect(window->port, "/ipc" + token);
    ASSERT_TRUE(later) << later.error().render();
    EXPECT_TRUE(answers(**later, 1));
    document = http_get(window->port, "/" + window->page + token);
    ASSERT_TRUE(document) << document.error().render();
    EXPECT_EQ(document->status, 200u);
    output.reset();
    stop(child);
}

TEST_F(ConnectionFlood, AcceptingRestsWhileTheProgramHasNoDescriptorLeft) {
    ChildProcess child(MERIVANE_BINARY, {}, env(), root.string());
    auto window = first_window_line(child, 30s);
    ASSERT_TRUE(window) << child.stderr_text();
    const pid_t pid = child.pid();
    std::optional<OutputReader> output(std::in_place, child);
    auto page = WsClient::connect(window->port, "/ipc?token=" + window->token);
    ASSERT_TRUE(page) << page.error().render();
    ASSERT_TRUE(answers(**page, 1));
    // The start-up opens descriptors of its own (signal routing among them): let it end first.
    ASSERT_TRUE(poll_until([&] { return !output->containing("[setup] the window activity tracker").empty(); }, 30s));
    // So does the start-up's do-not-disturb change (the main window starts full screen), which loads
    // the settings library on the blocking pool: let it end, applied or refused.
    ASSERT_TRUE(poll_until([&] {
        return !output->containing("[on_display_changed] Fullscreen is handled").empty() ||
               !output->containing("[on_display_changed] failed to apply").empty();
    }, 30s));

    rlimit original{};
    ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, nullptr, &original), 0);
    const rlimit starved{static_cast<rlim_t>(lowest_free_descriptor(pid)), original.rlim_max};
    ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, &starved, nullptr), 0);
    const double cpu_before = cpu_seconds(pid);
    const auto log_before = log_bytes(logs());
    const auto started = std::chrono::steady_clock::now();
    std::vector<RawConnection> waiting;
    for (int i = 0; i < 8; ++i) {
        auto connection = RawConnection::open(window->port);
        ASSERT_TRUE(connection) << connection.error().render();
        ASSERT_TRUE(connection->send(stalled_head(window->port)));
        waiting.push_back(std::move(*connection));
    }
    EXPECT_TRUE(poll_until([&] { return !output->containing("[ipc] accepting connections failed").empty(); }, 10s));
    EXPECT_FALSE(waiting.back().closed_by_server(2s)) << "a connection not taken yet stays pending";
    ASSERT_TRUE(answers(**page, 2)) << "the open page answers while nothing can be accepted";
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const double cpu = cpu_seconds(pid) - cpu_before;
    const auto log_growth = log_bytes(logs()) - log_before;
    const auto lines = output->containing("[ipc]");
    std::printf("no descriptor left: %.2f s CPU over %.2f s; log grew by %ju bytes; %zu transport lines\n", cpu,
                seconds, log_growth, lines.size());
    ASSERT_EQ(lines.size(), 1u) << (lines.empty() ? std::string("none") : lines.front() + " ... " + lines.back());
    EXPECT_NE(lines[0].find("Too many open files"), std::string::npos) << lines[0];
    EXPECT_LT(cpu, 0.25 * seconds);
    EXPECT_LT(log_growth, 4u * 1024u);

    // Descriptors back: the waiting connections are taken and answered, and a new page connects.
    ASSERT_EQ(::prlimit(pid, RLIMIT_NOFILE, &original, nullptr), 0);
    for (auto& connection : waiting) {
        ASSERT_TRUE(connection.send("\r\n"));
        auto answer = connection.read_answer(10s);
        ASSERT_TRUE(answer) << answer.error().render();
        EXPECT_TRUE(answer->starts_with("HTTP/1.1 200 ")) << answer->substr(0, 40);
    }
    auto later = WsClient::connect(window->port, "/ipc?token=" + window->token);
    ASSERT_TRUE(later) << later.error().render();
    EXPECT_TRUE(answers(**later, 1));
    output.reset();
    stop(child);
}

TEST_F(ConnectionFlood, PagesAreGuardedAsSeenFromOutside) {
    ChildProcess child(MERIVANE_BINARY, {}, env(), root.string());
    auto window = first_window_line(child, 30s);
    ASSERT_TRUE(window) << child.stderr_text();
    std::optional<OutputReader> output(std::in_place, child);

    // The page's address holds its window's token: no page tells it on.
    auto document = http_get(window->port, "/" + window->page + "?token=" + window->token);
    ASSERT_TRUE(document) << document.error().render();
    EXPECT_EQ(document->status, 200u);
    EXPECT_EQ(document->headers["Referrer-Policy"], "no-referrer");

    // Two Origin headers: whichever comes first, the upgrade is refused.
    const std::string own = "http://127.0.0.1:" + std::to_string(window->port);
    for (const auto& [first, second] : {std::pair{own, std::string("http://evil.example")},
                                        std::pair{std::string("http://evil.example"), own}}) {
        auto connection = RawConnection::open(window->port);
        ASSERT_TRUE(connection) << connection.error().render();
        ASSERT_TRUE(connection->send("GET /ipc?token=" + window->token + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                                     std::to_string(window->port) +
                                     "\r\nConnection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
                                     "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nOrigin: " +
                                     first + "\r\nOrigin: " + second + "\r\n\r\n"));
        auto answer = connection->read_answer();
        ASSERT_TRUE(answer) << answer.error().render();
        EXPECT_TRUE(answer->starts_with("HTTP/1.1 403 ")) << first << ": " << answer->substr(0, 40);
    }

    // An escaped lone surrogate in the arguments: the refusal names the call.
    auto page = WsClient::connect(window->port, "/ipc?token=" + window->token, own);
    ASSERT_TRUE(page) << page.error().render();
    ASSERT_TRUE((*page)->send(R"({"id":5,"cmd":"nosuch","args":{"text":"\ud800"}})"));
    auto refused = (*page)->read_until([](const Json& m) { return !m.contains("event"); }, 10s);
    ASSERT_TRUE(refused) << refused.error().render();
    EXPECT_EQ((*refused)["id"], 5) << refused->dump();
    ASSERT_TRUE((*refused)["err"].is_string()) << refused->dump();
    EXPECT_TRUE((*refused)["err"].get<std::string>().starts_with("malformed IPC message: ")) << refused->dump();
    EXPECT_TRUE(answers(**page, 6));
    output.reset();
    stop(child);
}

} // namespace
} // namespace merivane::testing
