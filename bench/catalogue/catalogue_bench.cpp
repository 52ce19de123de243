// Start-up costs, each in fresh processes as a user meets them:
//   the typed-bindings catalogue's first build (every command, event and named type), and what
//   start-up itself does for the bindings, each timed inside a fresh process of this program;
//   the whole program from fork to its first window line;
//   its idle memory once started, before the database opens: resident set (anonymous and
//   file-backed), shared libraries mapped, page faults, and the wake-ups of its threads a second
//   while it idles so; then the resident set once a page's read has opened the database, and the
//   wake-ups a second while it idles with that page connected (the page gets the input language
//   twice a second). With MERIVANE_BASELINE_BINARY set to another build of the program (one
//   from before a change), the same figures for it in the same run.
// Start-up only hands the event names to the event registry; the catalogue is built when it is
// printed (--print-type-catalogue), so the share of start-up it costs can be read off beside the
// first window line.

#include <benchmark/benchmark.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include "commands/bindings.hpp"
#include "commands/command_catalogue.hpp"
#include "integration/child_process.hpp"
#include "integration/window_line.hpp"
#include "bench/support/page_client.hpp"
#include "support/random.hpp"

namespace {

using namespace merivane;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kFirstBuildFlag = "--time-first-catalogue-build";
constexpr const char* kStartupBindingsFlag = "--time-startup-bindings";

double median_of(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// In a fresh process: one step timed, its microseconds printed.
int time_in_this_process(bool whole_catalogue) {
    const auto t0 = Clock::now();
    commands::TypedBindingsBuilder builder;
    if (whole_catalogue) {
        builder.attach_command_set(&commands::command_type_list);
        commands::register_events(builder);
    } else {
        commands::register_event_names(builder);
    }
    const auto t1 = Clock::now();
    benchmark::DoNotOptimize(builder);
    std::printf("%.1f %zu %zu\n", std::chrono::duration<double, std::micro>(t1 - t0).count(), builder.types().size(),
                builder.events().size());
    return 0;
}

std::string self_path() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

void time_fresh_processes(benchmark::State& state, const char* flag) {
    std::vector<double> micros;
    double types = 0, events = 0;
    for (auto _ : state) {
        merivane::testing::ChildProcess child(self_path(), {flag}, {});
        auto line = child.read_line(30s);
        child.wait(30s);
        if (!line) {
            state.SkipWithError("no timing from the child");
            break;
        }
        std::istringstream in(*line);
        double us = 0;
        in >> us >> types >> events;
        micros.push_back(us);
    }
    state.counters["median_us"] = median_of(micros);
    state.counters["types"] = types;
    state.counters["events"] = events;
}

void BM_CatalogueFirstBuildFreshProcess(benchmark::State& state) { time_fresh_processes(state, kFirstBuildFlag); }
BENCHMARK(BM_CatalogueFirstBuildFreshProcess)->Unit(benchmark::kMillisecond)->Iterations(15)->UseRealTime();

void BM_StartupBindingsFreshProcess(benchmark::State& state) { time_fresh_processes(state, kStartupBindingsFlag); }
BENCHMARK(BM_StartupBindingsFreshProcess)->Unit(benchmark::kMillisecond)->Iterations(15)->UseRealTime();

// The same build repeated in one process, for comparison with the first one.
void BM_CatalogueBuildWarm(benchmark::State& state) {
    for (auto _ : state) {
        commands::TypedBindingsBuilder builder;
        builder.attach_command_set(&commands::command_type_list);
        commands::register_events(builder);
        benchmark::DoNotOptimize(builder);
    }
}
BENCHMARK(BM_CatalogueBuildWarm)->Unit(benchmark::kMicrosecond);

struct ProcessFigures {
    double rss_kb = 0;
    double anon_kb = 0;
    double file_kb = 0;
    double libraries = 0;
    double faults = 0;
};

// The context switches of every thread of `pid` so far: each one a wake-up from a sleep or a
// preemption.
double thread_switches_of(pid_t pid) {
    double total = 0;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream status(task.path() / "status");
        for (std::string line; std::getline(status, line);)
            if (line.find("ctxt_switches:") != std::string::npos) total += std::atof(line.c_str() + line.find(':') + 1);
    }
    return total;
}

ProcessFigures figures_of(pid_t pid) {
    ProcessFigures out;
    const auto proc = "/proc/" + std::to_string(pid);
    std::ifstream status(proc + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmRSS:")) out.rss_kb = std::atof(line.c_str() + 6);
        else if (line.starts_with("RssAnon:")) out.anon_kb = std::atof(line.c_str() + 8);
        else if (line.starts_with("RssFile:")) out.file_kb = std::atof(line.c_str() + 8);
    std::ifstream maps(proc + "/maps");
    std::set<std::string> libs;
    for (std::string line; std::getline(maps, line);) {
        auto slash = line.find('/');
        if (slash == std::string::npos) continue;
        auto path = line.substr(slash);
        if (path.find(".so") != std::string::npos) libs.insert(path);
    }
    out.libraries = static_cast<double>(libs.size());
    std::ifstream stat(proc + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    auto close = text.rfind(')');
    if (close != std::string::npos) {
        std::istringstream fields(text.substr(close + 2));
        std::string field;
        // After the name: state(3) ... minflt is field 10, majflt field 12.
        for (int i = 3; i <= 12 && fields >> field; ++i)
            if (i == 10 || i == 12) out.faults += std::atof(field.c_str());
    }
    return out;
}

double load_average() {
    std::ifstream in("/proc/loadavg");
    double one = 0;
    in >> one;
    return one;
}

// From fork to the "window main ..." line of `binary`; then, untimed, the figures at that line and
// the resident set once the program has been idle for a second; then a terminate.
void program_start_to_first_window_line(benchmark::State& state, const std::string& binary) {
    auto root = std::filesystem::temp_directory_path() / ("mv-bench-" + random::hex_token(6));
    std::filesystem::create_directories(root / "data");
    std::filesystem::create_directories(root / "run");
    std::filesystem::permissions(root / "run", std::filesystem::perms::owner_all);
    std::map<std::string, std::string> env{{"APP_DATA_DIR", (root / "data").string()},
                                           {"XDG_RUNTIME_DIR", (root / "run").string()},
                                           {"MERIVANE_LOG_LEVEL", "warn"}};
    std::vector<double> start_ms, idle_rss, idle_anon, idle_file, libs, faults, db_rss, wakeups, page_wakeups;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        merivane::testing::ChildProcess child(binary, {}, env, root.string());
        std::optional<merivane::testing::WindowLine> window;
        while (auto line = child.read_line(30s))
            if (line->starts_with("window ")) {
                window = merivane::testing::parse_window_line(*line);
                break;
            }
        const bool seen = window.has_value();
        const auto t1 = Clock::now();
        state.PauseTiming();
        if (!seen) state.SkipWithError("no window line");
        start_ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        auto at_line = figures_of(child.pid());
        libs.push_back(at_line.libraries);
        faults.push_back(at_line.faults);
        std::this_thread::sleep_for(1s); // a measurement, not a wait for an event
        const auto idle = figures_of(child.pid());
        // Past start-up's own passes (the settling of the system's notification state) first.
        std::this_thread::sleep_for(2s); // a measurement, not a wait for an event
        const double idle_switches = thread_switches_of(child.pid());
        std::this_thread::sleep_for(2s); // a measurement, not a wait for an event
        wakeups.push_back((thread_switches_of(child.pid()) - idle_switches) / 2.0);
        idle_rss.push_back(idle.rss_kb / 1024.0);
        idle_anon.push_back(idle.anon_kb / 1024.0);
        idle_file.push_back(idle.file_kb / 1024.0);
        if (seen) {
            // A page's first read opens the database; then the program idles with it open.
            merivane::bench::PageClient page(window->port, "/ipc?token=" + window->token);
            page.call("db_query_file_browser_sort_preferences", "{}");
            std::this_thread::sleep_for(1s); // a measurement, not a wait for an event
            db_rss.push_back(figures_of(child.pid()).rss_kb / 1024.0);
            const double switches = thread_switches_of(child.pid());
            std::this_thread::sleep_for(2s); // a measurement, not a wait for an event
            page_wakeups.push_back((thread_switches_of(child.pid()) - switches) / 2.0);
        }
        child.signal(SIGTERM);
        child.wait(30s);
        state.ResumeTiming();
        if (!seen) break;
    }
    state.counters["start_ms"] = median_of(start_ms);
    state.counters["idle_rss_mb"] = median_of(idle_rss);
    state.counters["idle_anon_mb"] = median_of(idle_anon);
    state.counters["idle_file_mb"] = median_of(idle_file);
    state.counters["db_open_rss_mb"] = median_of(db_rss);
    state.counters["idle_wakeups_per_s"] = median_of(wakeups);
    state.counters["page_idle_wakeups_per_s"] = median_of(page_wakeups);
    state.counters["libraries"] = median_of(libs);
    state.counters["faults_at_line"] = median_of(faults);
    state.counters["load"] = load_average();
    std::filesystem::remove_all(root);
}

void BM_ProgramStartToFirstWindowLine(benchmark::State& state) {
    program_start_to_first_window_line(state, MERIVANE_BINARY);
}
BENCHMARK(BM_ProgramStartToFirstWindowLine)->Unit(benchmark::kMillisecond)->Iterations(9)->UseRealTime();

// The baseline build, when one is named; registered in main, beside the program's own figures.
void BM_BaselineStartToFirstWindowLine(benchmark::State& state, std::string binary) {
    program_start_to_first_window_line(state, binary);
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], kFirstBuildFlag) == 0) return time_in_this_process(true);
    if (argc == 2 && std::strcmp(argv[1], kStartupBindingsFlag) == 0) return time_in_this_process(false);
    if (const char* baseline = std::getenv("MERIVANE_BASELINE_BINARY"); baseline && *baseline)
        benchmark::RegisterBenchmark("BM_BaselineStartToFirstWindowLine", BM_BaselineStartToFirstWindowLine,
                                     std::string(baseline))
            ->Unit(benchmark::kMillisecond)
            ->Iterations(9)
            ->UseRealTime();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
