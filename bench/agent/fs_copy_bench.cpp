// fs_copy_file of a 1 GiB file into a context folder (resolution, descriptor-relative temporary
// file streamed in 256 KiB pieces, fsync, rename) beside `cp` of the same file followed by
// `sync -f` on the copy, in turn in each iteration. "ratio" is the tool's time over the bare
// copy's; "peak_growth_mib" is how far the process's peak resident size rose during the tool's
// copies (the source is never held whole). Files live under MERIVANE_BENCH_DIR (default /tmp).

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>

#include "plugins/agent/tools/fs_tools/fs_file_tools.hpp"
#include "support/process.hpp"

namespace merivane::agent::tools {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kCopyBytes = 1ull << 30;

long peak_rss_kib() {
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void BM_FsCopyFileBesideCp(benchmark::State& state) {
    const char* base = std::getenv("MERIVANE_BENCH_DIR");
    const fs::path dir = fs::path(base ? base : "/tmp") / ("merivane-copy-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir / "data" / "ctx");
    const fs::path source = dir / "data" / "ctx" / "source.bin";
    {
        std::mt19937_64 random(11);
        std::string block(8 * 1024 * 1024, '\0');
        for (auto& c : block) c = static_cast<char>(random());
        std::ofstream out(source, std::ios::binary);
        for (std::uint64_t done = 0; done < kCopyBytes; done += block.size()) out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    FsToolEnv env;
    env.query = [](std::string, std::vector<Json>) -> Result<std::vector<Json>> {
        return std::vector<Json>{Json{{"active_context_id", "ctx"}}};
    };
    env.context_path = [dir](const std::string& id) -> Result<std::string> { return (dir / "data" / id).string(); };
    auto tool = fs_copy_file_tool(env, new_agent_tool_context(framework::AppHandle(nullptr), nullptr, std::nullopt));
    const auto bare_target = dir / "bare.bin";

    const long rss_before = peak_rss_kib();
    double ours = 0, bare = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        auto text = call_agent_tool(tool, R"({"sourcePath":"source.bin","destinationPath":"copy.bin","overwrite":true})", nullptr);
        const auto t1 = Clock::now();
        if (!text.starts_with("{\"bytesCopied\":1073741824")) state.SkipWithError(text.c_str());
        MUST(process::run({.program = "/bin/cp", .args = {source.string(), bare_target.string()}, .env = {}}, std::chrono::minutes(5)));
        MUST(process::run({.program = "/bin/sync", .args = {"-f", bare_target.string()}, .env = {}}, std::chrono::minutes(5)));
        const auto t2 = Clock::now();
        ours += std::chrono::duration<double>(t1 - t0).count();
        bare += std::chrono::duration<double>(t2 - t1).count();
    }
    state.counters["ours_s"] = ours / static_cast<double>(state.iterations());
    state.counters["bare_s"] = bare / static_cast<double>(state.iterations());
    state.counters["ratio"] = ours / bare;
    state.counters["peak_growth_mib"] = static_cast<double>(peak_rss_kib() - rss_before) / 1024.0;
    fs::remove_all(dir);
}
BENCHMARK(BM_FsCopyFileBesideCp)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace
} // namespace merivane::agent::tools
