// Ten static pages left idle (a window of 10 s, BENCH_IDLE_S, from 2 s after their loads): through the running program
// (create_browser_tab, until each end-load-event) beside Chromium alone, started with the
// program's command line without its extension, the same pages opened over a bare DevTools pipe
// (Page on each, for its load). Figures in ms of CPU a second over the window, from each thread's
// time on a CPU: the program's extension renderer (the renderer running a service worker), the
// program's Chromium tree, the program with it, and Chromium alone's tree; and the ratio of the
// program with its Chromium to Chromium alone; the wake-ups a second (context switches) of the
// extension renderer and of each Chromium tree. BENCH_LOG adds each process's share.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bench/browser/bench_program.hpp"
#include "bench/support/devtools_pipe.hpp"
#include "testing/http_server.hpp"

namespace idle_tabs_bench {

using namespace merivane;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;

constexpr int kTabs = 10;
// Past the loads' last work and the helper's start.
constexpr auto kSettle = 2s;

std::chrono::milliseconds window_length() {
    const char* set = std::getenv("BENCH_IDLE_S");
    return std::chrono::milliseconds(set ? static_cast<long>(std::atof(set) * 1000) : 10000);
}

// A live process: its parent, CPU seconds so far (of its live threads), and command line.
struct Proc {
    pid_t parent = 0;
    double cpu = 0;
    double wakeups = 0; // context switches of its live threads
    std::vector<std::string> args;
};

std::map<pid_t, Proc> idle_processes() {
    std::map<pid_t, Proc> out;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const auto name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        Proc p;
        std::ifstream status(entry.path() / "status");
        for (std::string line; std::getline(status, line);)
            if (line.starts_with("PPid:")) p.parent = std::atoi(line.c_str() + 5);
        if (!p.parent) continue; // gone, or not one of Chromium's
        // The time on a CPU of each of its threads, in nanoseconds: finer than the clock ticks of
        // its stat, which an idle process's few milliseconds a second would round away.
        std::error_code tasks_ec;
        for (const auto& task : std::filesystem::directory_iterator(entry.path() / "task", tasks_ec)) {
            std::ifstream schedstat(task.path() / "schedstat");
            double ns = 0;
            if (schedstat >> ns) p.cpu += ns / 1e9;
            std::ifstream task_status(task.path() / "status");
            for (std::string line; std::getline(task_status, line);)
                if (line.starts_with("voluntary_ctxt_switches:") || line.starts_with("nonvoluntary_ctxt_switches:"))
                    p.wakeups += std::atof(line.c_str() + line.find(':') + 1);
        }
        std::ifstream cmdline(entry.path() / "cmdline");
        for (std::string arg; std::getline(cmdline, arg, '\0');) p.args.push_back(arg);
        out[std::stoi(name)] = std::move(p);
    }
    return out;
}

// `root` and its descendants.
std::set<pid_t> idle_tree(const std::map<pid_t, Proc>& all, pid_t root) {
    std::set<pid_t> tree{root};
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& [pid, p] : all)
            if (!tree.contains(pid) && tree.contains(p.parent)) grew = tree.insert(pid).second || grew;
    }
    return tree;
}

// Chromium's child processes rewrite their command line as one text: an argument is looked for
// within each, as a word.
bool idle_has_arg(const Proc& p, std::string_view arg) {
    for (const auto& a : p.args) {
        for (auto at = a.find(arg); at != std::string::npos; at = a.find(arg, at + 1)) {
            const auto end = at + arg.size();
            if ((at == 0 || a[at - 1] == ' ') && (end == a.size() || a[end] == ' ' || a[end] == '=')) return true;
        }
    }
    return false;
}

// The Chromium browser process whose --user-data-dir is `profile`, or whose parent is `parent`.
pid_t idle_browser(const std::map<pid_t, Proc>& all, pid_t parent, const std::string& profile) {
    for (const auto& [pid, p] : all) {
        if (!idle_has_arg(p, "--remote-debugging-pipe") || idle_has_arg(p, "--type")) continue;
        if (parent ? p.parent == parent : std::ranges::find(p.args, "--user-data-dir=" + profile) != p.args.end()) return pid;
    }
    return 0;
}

// What the processes of `pids` used from `before` to `after` of one measure (one that ended
// meanwhile is left out, one that started is counted whole).
double idle_used(const std::map<pid_t, Proc>& before, const std::map<pid_t, Proc>& after, const std::set<pid_t>& pids,
                 double Proc::*measure) {
    double total = 0;
    for (auto pid : pids) {
        auto now = after.find(pid);
        if (now == after.end()) continue;
        auto then = before.find(pid);
        total += now->second.*measure - (then == before.end() ? 0 : then->second.*measure);
    }
    return total;
}

// A renderer running a service worker: with these static pages, the helper extension's.
bool idle_runs_service_worker(pid_t pid) {
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (name.starts_with("ServiceWorker")) return true;
    }
    return false;
}

struct Window {
    double extension_ms_s = -1, chromium_ms_s = -1, whole_ms_s = -1;
    double extension_wakeups_s = -1, chromium_wakeups_s = -1;
};

// The CPU of the tree of `browser` (and of `program`, when given) over the window.
Window idle_window(pid_t browser, pid_t program) {
    const auto before = idle_processes();
    const auto start = Clock::now();
    std::this_thread::sleep_for(window_length());
    const auto after = idle_processes();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const auto tree = idle_tree(after, browser);
    std::set<pid_t> extension;
    for (auto pid : tree)
        if (idle_has_arg(after.at(pid), "--type=renderer") && idle_runs_service_worker(pid))
            extension.insert(pid);
    const auto rate = [&](const std::set<pid_t>& pids) { return idle_used(before, after, pids, &Proc::cpu) * 1000 / seconds; };
    const auto wakeups = [&](const std::set<pid_t>& pids) { return idle_used(before, after, pids, &Proc::wakeups) / seconds; };
    if (std::getenv("BENCH_LOG")) // each process's share, to see where the rest goes
        for (auto pid : tree) {
            const auto& args = after.at(pid).args;
            fprintf(stderr, "%d %.2f ms/s%s %s\n", pid, rate({pid}), extension.contains(pid) ? " (extension)" : "",
                    args.empty() ? "" : args[0].substr(0, 100).c_str());
        }
    Window w;
    if (!extension.empty()) {
        w.extension_ms_s = rate(extension);
        w.extension_wakeups_s = wakeups(extension);
    }
    w.chromium_wakeups_s = wakeups(tree);
    w.chromium_ms_s = rate(tree);
    auto whole = tree;
    if (program) whole.insert(program);
    w.whole_ms_s = rate(whole);
    return w;
}

std::unique_ptr<testing::HttpServer> idle_pages() {
    return testing::HttpServer::plain(
        [](const testing::HttpServer::Received& r) {
            testing::HttpServer::Reply reply;
            reply.headers = {{"Content-Type", "text/html"}};
            reply.body = "<!doctype html><title>idle</title><p>A static page, " + r.target + ".</p>";
            return reply;
        },
        testing::HttpServer::Serving::thread_per_connection);
}

// The program's ten tabs, each until its load's end.
bool idle_program_tabs(bench::BenchProgram& program, const testing::HttpServer& pages) {
    std::set<std::string> loaded;
    for (int i = 0; i < kTabs; ++i) {
        const auto id = "idle-" + std::to_string(i);
        if (!program.send("create_browser_tab", {{"id", id},
                                                 {"url", pages.base_url() + "/" + id},
                                                 {"profileId", "default"},
                                                 {"rect", {{"x", 0}, {"y", 0}, {"width", 800}, {"height", 600}}},
                                                 {"scrollPos", {{"x", 0}, {"y", 0}}}}))
            return false;
    }
    return program.ws
        ->read_until(
            [&](const Json& m) {
                if (m.value("event", "") == "end-load-event" && m.contains("payload"))
                    loaded.insert(m["payload"].value("data", Json::object()).value("id", ""));
                return loaded.size() >= kTabs;
            },
            120s)
        .has_value();
}

// Chromium alone with the same pages: the window's figures, read while its pipe is open.
std::optional<Window> idle_bare(const std::filesystem::path& dir, std::vector<std::string> args,
                                const testing::HttpServer& pages) {
    std::erase_if(args, [](const std::string& a) {
        return a.starts_with("--load-extension=") || a == "--enable-unsafe-extension-debugging";
    });
    bench::DevToolsPipe pipe({.args = std::move(args), .profile = dir / "profile", .home = dir, .log = dir / "bare.log",
                              .folders = {dir}});
    std::set<std::string> loaded;
    const auto on_message = [&](const Json& m) {
        if (m.value("method", "") == "Page.loadEventFired") loaded.insert(m.value("sessionId", ""));
    };
    for (int i = 0; i < kTabs; ++i) {
        const auto target = pipe.call("Target.createTarget", {{"url", "about:blank"}}, "", on_message).value("targetId", "");
        const auto session =
            pipe.call("Target.attachToTarget", {{"targetId", target}, {"flatten", true}}, "", on_message).value("sessionId", "");
        pipe.call("Page.enable", Json::object(), session, on_message);
        pipe.send("Page.navigate", {{"url", pages.base_url() + "/idle-" + std::to_string(i)}}, session);
    }
    const auto deadline = Clock::now() + 60s;
    while (loaded.size() < kTabs && Clock::now() < deadline)
        if (auto m = pipe.read_message(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now())))
            on_message(*m);
    if (loaded.size() < kTabs) return std::nullopt;
    std::this_thread::sleep_for(kSettle); // as the program's side
    const auto browser = idle_browser(idle_processes(), 0, (dir / "profile").string());
    if (!browser) return std::nullopt;
    return idle_window(browser, 0);
}

void BM_IdleTabsBesideChromiumAlone(benchmark::State& state) {
    if (::access("/usr/lib/chromium/chromium", X_OK) != 0) return state.SkipWithError("Chromium is not installed");
    auto pages = idle_pages();
    bench::BenchProgram program;
    if (!program.start("idle-bench")) return state.SkipWithError("the program did not start");
    for (auto _ : state) {
        if (!idle_program_tabs(program, *pages)) return state.SkipWithError("the program's pages did not load");
        const auto command_line = bench::chromium_command_line(program.child->pid());
        const auto browser = idle_browser(idle_processes(), program.child->pid(), "");
        if (command_line.empty() || !browser) return state.SkipWithError("the program's Chromium was not found");
        std::this_thread::sleep_for(kSettle);
        const auto ours = idle_window(browser, program.child->pid());
        const auto bare = idle_bare(program.root / "bare", command_line, *pages);
        if (!bare) return state.SkipWithError("Chromium alone's pages did not load");
        state.counters["extension_renderer_ms_s"] = ours.extension_ms_s;
        state.counters["program_chromium_ms_s"] = ours.chromium_ms_s;
        state.counters["program_whole_ms_s"] = ours.whole_ms_s;
        state.counters["chromium_alone_ms_s"] = bare->chromium_ms_s;
        state.counters["extension_renderer_wakeups_s"] = ours.extension_wakeups_s;
        state.counters["program_chromium_wakeups_s"] = ours.chromium_wakeups_s;
        state.counters["chromium_alone_wakeups_s"] = bare->chromium_wakeups_s;
        state.counters["ratio"] = bare->chromium_ms_s > 0 ? ours.whole_ms_s / bare->chromium_ms_s : 0;
        state.SetIterationTime(std::chrono::duration<double>(window_length()).count());
    }
}
BENCHMARK(BM_IdleTabsBesideChromiumAlone)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace idle_tabs_bench
