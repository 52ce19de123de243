// A Normal root sync cycle of 1,000 files against a local remote, beside the rclone program's own
// bisync of the same trees. One run each: a bisync run is seconds, and each run changes its
// baseline.

#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include <benchmark/benchmark.h>

#include "plugins/rclone/client/rc_client.hpp"
#include "plugins/rclone/process/rclone_process.hpp"
#include "plugins/rclone/rclone_state.hpp"
#include "plugins/rclone/sync/root_sync_cycle.hpp"
#include "support/process.hpp"
#include "support/random.hpp"

namespace {

namespace fs = std::filesystem;
using namespace merivane;
using namespace merivane::rclone;

constexpr int kBenchFiles = 1000;
constexpr std::string_view kBenchUser = "0b7c9a52-2f31-4c1f-9d55-3f0f1c4c1a01";
constexpr std::string_view kBenchContext = "9f8e7d6c-5b4a-4392-8180-7f6e5d4c3b2a";

// Creates the missing parent folders first, so callers name only the file; an existing file is
// replaced.
void bench_write(const fs::path& path, std::string_view content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// File i goes to dir(i % 20) with 256 + i % 512 bytes: file-700.txt lands in dir0 with 444 bytes.
// The 1,000 files make 50 a folder and about half a megabyte, the same for both benchmarks.
void fill_tree(const fs::path& root) {
    for (int i = 0; i < kBenchFiles; ++i)
        bench_write(root / ("dir" + std::to_string(i % 20)) / ("file-" + std::to_string(i) + ".txt"),
                    std::string(256 + i % 512, 'x'));
}

// Owns one run's folders under a random name. Only the path is made here; the folders appear with
// the first write. Declared first in both benchmarks, it is destroyed last, on the early returns
// too, and the error_code overload keeps a failed removal from throwing out of the destructor.
struct BenchTrees {
    fs::path base = fs::temp_directory_path() / ("merivane-rclone-bench-" + random::hex_token(6));
    ~BenchTrees() {
        std::error_code ec;
        fs::remove_all(base, ec);
    }
};

void BM_NormalRootSyncCycle(benchmark::State& state) {
    BenchTrees trees;
    const fs::path data = trees.base / "data";
    const fs::path remote = trees.base / "remote";
    RcloneEnvironment env;
    env.process.local_data_dir = [data]() -> Result<fs::path> { return data; };
    // A plain folder takes the server's place: each root maps to its own folder below `remote`.
    // The connection is ignored, so the address in it does not reach this configuration.
    env.remote_config = [remote](const RcloneConnection&, std::string_view, std::string_view root) {
        return wire::JsonValue{{"type", "local"}, {"_root", (remote / std::string(root)).string()}};
    };
    env.session_matches = [](const SyncCredentials&, const std::string&) { return true; };
    auto rclone = rclone_state_new(std::move(env));
    // `env` has been moved into the state, so its settings are read back through `rclone` from
    // here on.
    auto process = MUST(start_rclone_process(rclone->environment().process, std::string(kBenchUser)));
    auto client = MUST(RcClient::create(process->rc_addr, process->rc_password,
                                        rclone->environment().process.launch_threads->requests(), std::nullopt,
                                        RcJobTimings{std::chrono::milliseconds(20), std::chrono::milliseconds(5000)}));
    const RcloneConnection connection{"seafile", "https://h/", "u", MUST(wire::Uuid::parse("5e1d2c3b-4a59-4687-9a8b-7c6d5e4f3a21")), "Lib"};
    const SyncCredentials credentials{SecretText("bench-token"), std::string(kBenchUser), 1};
    const std::string user(kBenchUser);
    fill_tree(data / std::string(kBenchContext));

    // Each run gets a new cancel channel; `sender` stays in scope until the cycle has returned,
    // and nothing cancels through it.
    auto cycle = [&] {
        auto [sender, slot] = cancel_channel();
        sync::RootCycleInputs in{*rclone, credentials, user, connection, MUST(wire::Uuid::parse(kBenchContext)), client, slot};
        return sync::run_root_sync_cycle(in);
    };
    // The remote starts empty, so this untimed run does the first copy. The benchmark changes no
    // file between it and the timed run, which therefore measures a cycle over settled trees.
    if (auto boot = cycle(); !boot) {
        state.SkipWithError(("bootstrap failed: " + boot.error().render()).c_str());
        return;
    }
    for (auto _ : state) {
        auto normal = cycle();
        if (!normal) state.SkipWithError(normal.error().render().c_str());
    }
    state.counters["files"] = kBenchFiles;
    (void)stop_rclone_process(std::move(process), rclone->environment().process);
}
// Wall time, since the rclone process's CPU time is not counted as this thread's.
BENCHMARK(BM_NormalRootSyncCycle)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Returns the exit code, or -1 when a signal ended the program, so a caller's `!= 0` covers both.
int run_rclone_cli(const std::vector<std::string>& args) {
    process::Launch launch;
    launch.program = MUST(rclone_executable_path());
    launch.args = args;
    launch.parent_death_signal = SIGKILL;
    auto pid = MUST(process::spawn(launch));
    int status = 0;
    // A signal can interrupt the wait before the child has ended; only then is it repeated.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void BM_RcloneBisyncCli(benchmark::State& state) {
    BenchTrees trees;
    const fs::path path1 = trees.base / "path1";
    const fs::path path2 = trees.base / "path2";
    const fs::path work = trees.base / "work";
    fill_tree(path1);
    // --check-access demands matching RCLONE_TEST files on both sides, so they are there before
    // the first run; path2 holds nothing else yet.
    bench_write(path1 / ".merivane-sync/RCLONE_TEST", "merivane-rclone-access-v1\n");
    bench_write(path2 / ".merivane-sync/RCLONE_TEST", "merivane-rclone-access-v1\n");
    // None of these patterns matches dirN/file-N.txt, so all 1,000 files take part.
    bench_write(trees.base / "filters.txt", "- /Trash/**\n- *.crdownload\n- *.tmp\n- *.partial\n- .merivane-copy-**\n"
                                            "- .merivane-move-**\n- .merivane-tmp-**\n");
    const std::vector<std::string> common = {"bisync",   path1.string(), path2.string(), "--workdir",   work.string(),
                                             "--config=", "--filters-file", (trees.base / "filters.txt").string(),
                                             "--check-access", "--check-filename", "RCLONE_TEST", "--check-sync=true"};
    // 1.60's command line has no --create-empty-src-dirs; the trees hold no empty folder.
    auto resync = common;
    // bisync compares with the listings of an earlier run. This untimed --resync copies path1's
    // files to path2 and leaves the listings in the shared --workdir for the timed run.
    resync.push_back("--resync");
    if (run_rclone_cli(resync) != 0) {
        state.SkipWithError("rclone bisync --resync failed");
        return;
    }
    for (auto _ : state) {
        if (run_rclone_cli(common) != 0) state.SkipWithError("rclone bisync failed");
    }
    state.counters["files"] = kBenchFiles;
}
BENCHMARK(BM_RcloneBisyncCli)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
