// The typed-bindings catalogue build (every command, event and named type, as start-up does it)
// beside one whole program start up to its first window line, in one run, so that the share of
// start-up that the catalogue costs can be read off.

#include <benchmark/benchmark.h>

#include <signal.h>

#include <filesystem>

#include "commands/bindings.hpp"
#include "commands/command_catalogue.hpp"
#include "integration/child_process.hpp"
#include "support/random.hpp"

namespace {

using namespace merivane;
using namespace std::chrono_literals;

void BM_CatalogueBuild(benchmark::State& state) {
    std::size_t types = 0;
    for (auto _ : state) {
        commands::TypedBindingsBuilder builder;
        builder.attach_command_set(&commands::command_type_list);
        commands::register_events(builder);
        types = builder.types().size();
        benchmark::DoNotOptimize(builder);
    }
    state.counters["types"] = static_cast<double>(types);
}
BENCHMARK(BM_CatalogueBuild)->Unit(benchmark::kMicrosecond);

// From fork to the "window main ..." line, then a terminate that is not timed.
void BM_ProgramStartToFirstWindowLine(benchmark::State& state) {
    auto root = std::filesystem::temp_directory_path() / ("mv-bench-" + random::hex_token(6));
    std::filesystem::create_directories(root / "data");
    std::filesystem::create_directories(root / "run");
    std::filesystem::permissions(root / "run", std::filesystem::perms::owner_all);
    std::map<std::string, std::string> env{{"APP_DATA_DIR", (root / "data").string()},
                                           {"XDG_RUNTIME_DIR", (root / "run").string()},
                                           {"MERIVANE_LOG_LEVEL", "warn"}};
    for (auto _ : state) {
        merivane::testing::ChildProcess child(MERIVANE_BINARY, {}, env, root.string());
        bool seen = false;
        while (auto line = child.read_line(30s))
            if (line->starts_with("window ")) {
                seen = true;
                break;
            }
        state.PauseTiming();
        if (!seen) state.SkipWithError("no window line");
        child.signal(SIGTERM);
        child.wait(30s);
        state.ResumeTiming();
        if (!seen) break;
    }
    std::filesystem::remove_all(root);
}
BENCHMARK(BM_ProgramStartToFirstWindowLine)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

} // namespace
