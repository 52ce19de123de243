// Tab creation until the tab is in memory: through the tab store and the Chromium engine (build
// task, request context, a page target created over the DevTools pipe and held by auto-attach, the
// browser report, "tab-in-memory"), beside a bare DevTools client on its own pipe doing the
// engine's part alone against a Chromium started the same way: Target.createTarget until both its
// answer and the auto-attached session arrived (the point where the engine reports the browser).
// Both then let the page run, outside the timing. Which goes first alternates, so load and the
// previous page's teardown hit both alike.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>

#include <nlohmann/json.hpp>

#include "platform/engine/chromium/chromium_engine.hpp"
#include "plugins/browser/tab_service.hpp"
#include "support/process.hpp"
#include "support/random.hpp"

namespace {

using namespace merivane;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// The benchmark thread plays the main loop: it sleeps until a task is posted, as the program's does.
struct MainLoop {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::move_only_function<void()>> tasks;
    bool post(std::move_only_function<void()> task) {
        {
            std::lock_guard lock(mutex);
            tasks.push_back(std::move(task));
        }
        wake.notify_one();
        return true;
    }
    void run_one_or_yield() {
        std::move_only_function<void()> task;
        {
            std::unique_lock lock(mutex);
            wake.wait_for(lock, std::chrono::milliseconds(50), [&] { return !tasks.empty(); });
            if (tasks.empty()) return;
            task = std::move(tasks.front());
            tasks.pop_front();
        }
        task();
    }
};

class CountingEvents final : public browser::TabEvents {
public:
    std::size_t in_memory = 0;
    bool app_ready() const override { return true; }
    void tab_in_memory(const std::string&) override { ++in_memory; }
    void suspend_tab(const std::string&) override {}
    void close_tab(const std::string&) override {}
    void nav_state(const types::events::EventNavStateData&) override {}
    Result<> context_tabs_closed(const types::events::EventContextCefTabsClosedData&) override { return {}; }
};

// A bare DevTools client on a Chromium of its own, blocking on its pipe.
class BareDevTools {
public:
    explicit BareDevTools(const fs::path& dir) {
        int to_child[2], from_child[2];
        if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) std::abort();
        process::Launch launch{.program = "/usr/lib/chromium/chromium",
                               .args = {"--headless", "--remote-debugging-pipe", "--no-first-run",
                                        "--no-default-browser-check", "--user-data-dir=" + (dir / "bare").string()},
                               .env = {"HOME=" + (dir / "bare").string(), "PATH=/nonexistent"},
                               .extra_fds = {to_child[0], from_child[1]},
                               .parent_death_signal = SIGKILL};
        fs::create_directories(dir / "bare");
        if (::geteuid() == 0) {
            launch.run_as = engine_account();
            if (::chown((dir / "bare").c_str(), *launch.run_as.uid, *launch.run_as.gid) != 0) std::abort();
        }
        pid_ = MUST(process::spawn(launch));
        ::close(to_child[0]);
        ::close(from_child[1]);
        write_ = to_child[1];
        read_ = from_child[0];
        call("Browser.getVersion", nlohmann::json::object(), "");
        call("Target.setAutoAttach", {{"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true}}, "");
    }
    // A new page target and its auto-attached session.
    std::pair<std::string, std::string> create_target() {
        const auto target = call("Target.createTarget", {{"url", "about:blank"}}, "")["targetId"].get<std::string>();
        for (;;) {
            if (auto it = sessions_.find(target); it != sessions_.end()) {
                auto session = it->second;
                sessions_.erase(it);
                return {target, session};
            }
            note_event(read_message());
        }
    }
    ~BareDevTools() {
        ::close(write_);
        if (!process::wait_exit(pid_, std::chrono::seconds(3))) ::kill(pid_, SIGKILL);
        process::wait_exit(pid_, std::chrono::seconds(3));
        ::close(read_);
    }
    nlohmann::json call(const std::string& method, nlohmann::json params, const std::string& session) {
        const auto id = ++next_;
        nlohmann::json m = {{"id", id}, {"method", method}, {"params", std::move(params)}};
        if (!session.empty()) m["sessionId"] = session;
        auto text = m.dump();
        text.push_back('\0');
        if (::write(write_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) std::abort();
        for (;;) {
            auto reply = read_message();
            if (reply.contains("id") && reply["id"] == id) return reply.value("result", nlohmann::json::object());
            note_event(reply);
        }
    }
    nlohmann::json read_message() {
        auto end = buffer_.find('\0');
        while (end == std::string::npos) {
            char chunk[65536];
            const auto n = ::read(read_, chunk, sizeof chunk);
            if (n <= 0) std::abort();
            buffer_.append(chunk, static_cast<std::size_t>(n));
            end = buffer_.find('\0');
        }
        auto message = nlohmann::json::parse(buffer_.substr(0, end));
        buffer_.erase(0, end + 1);
        return message;
    }
    void note_event(const nlohmann::json& m) {
        if (m.value("method", "") == "Target.attachedToTarget" && m["params"].value("waitingForDebugger", false))
            sessions_[m["params"]["targetInfo"].value("targetId", "")] = m["params"].value("sessionId", "");
    }
    static process::RunAs engine_account() {
        const auto* pw = ::getpwnam("merivane-engine");
        if (!pw) std::abort();
        return {.uid = pw->pw_uid, .gid = pw->pw_gid};
    }

private:
    pid_t pid_ = -1;
    int write_ = -1, read_ = -1;
    std::int64_t next_ = 0;
    std::string buffer_;
    std::map<std::string, std::string> sessions_;
};

void BM_CreateTabUntilInMemory(benchmark::State& bench) {
    const fs::path dir = fs::temp_directory_path() / ("mv-tab-bench-" + random::hex_token(6));
    fs::create_directories(dir);
    MainLoop loop;
    const auto main_thread = std::this_thread::get_id();
    platform::engine::chromium::ChromiumOptions options{
        .settings = {.root_cache_path = (dir / "User Data").string()},
        .post_main = [&loop](std::move_only_function<void()> task) { return loop.post(std::move(task)); },
        .on_main = [main_thread] { return std::this_thread::get_id() == main_thread; },
    };
    auto engine = MUST(platform::engine::chromium::ChromiumEngine::create(std::move(options)));
    auto events = std::make_shared<CountingEvents>();
    browser::BrowserEnvironment env;
    env.user_data_path = [root = dir / "User Data"]() -> Result<fs::path> { return root; };
    auto service = std::make_shared<browser::TabService>(
        *engine, std::move(env), events, [&loop](browser::UiTask task) { loop.post(std::move(task)); }, 0);
    if (::geteuid() == 0) fs::permissions(dir, fs::perms::owner_all | fs::perms::others_exec);
    BareDevTools bare(dir);

    // The profile's Chromium starts with the first tab: outside the timing.
    service->create_tab({.id = "warm-up", .url = "about:blank", .profile_id = "bench", .width = 800, .height = 600});
    while (events->in_memory == 0) loop.run_one_or_yield();
    service->close_tab("warm-up");
    while (service->contains_tab("warm-up")) loop.run_one_or_yield();
    events->in_memory = 0;
    const auto warm = bare.create_target();
    bare.call("Runtime.runIfWaitingForDebugger", nlohmann::json::object(), warm.second);
    bare.call("Target.closeTarget", {{"targetId", warm.first}}, "");

    double program_us = 0, bare_us = 0;
    std::size_t n = 0;
    for (auto _ : bench) {
        const std::string id = "bench-" + std::to_string(n);
        // Which goes first alternates: each Chromium still ends the page closed just before.
        const auto run_program = [&] {
            const auto t0 = Clock::now();
            service->create_tab({.id = id, .url = "about:blank", .profile_id = "bench", .width = 800, .height = 600});
            while (events->in_memory <= n) loop.run_one_or_yield();
            return Clock::now() - t0;
        };
        std::pair<std::string, std::string> bare_page;
        const auto run_bare = [&] {
            const auto t0 = Clock::now();
            bare_page = bare.create_target();
            return Clock::now() - t0;
        };
        Clock::duration program_time{}, bare_time{};
        if (n % 2 == 0) {
            program_time = run_program();
            bare_time = run_bare();
        } else {
            bare_time = run_bare();
            program_time = run_program();
        }
        bench.PauseTiming();
        bare.call("Page.enable", nlohmann::json::object(), bare_page.second);
        bare.call("Runtime.runIfWaitingForDebugger", nlohmann::json::object(), bare_page.second);
        service->close_tab(id);
        while (service->contains_tab(id)) loop.run_one_or_yield();
        bare.call("Target.closeTarget", {{"targetId", bare_page.first}}, "");
        bench.ResumeTiming();
        program_us += std::chrono::duration<double, std::micro>(program_time).count();
        bare_us += std::chrono::duration<double, std::micro>(bare_time).count();
        ++n;
    }
    bench.counters["programUs"] = program_us / static_cast<double>(n);
    bench.counters["bareUs"] = bare_us / static_cast<double>(n);
    bench.counters["ratio"] = program_us / bare_us;
    service.reset();
    engine->shut_down();
    std::error_code ec;
    fs::remove_all(dir, ec);
}
BENCHMARK(BM_CreateTabUntilInMemory)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

} // namespace
