// A finished download's landing: the engine's staged file of 1 GiB, copied by the program into a
// new file of its own in the Downloads folder on the same disk and written out
// (ProcessDownloads over a recorded pipe: Browser.downloadWillBegin, then the completed
// Browser.downloadProgress that lands it, on its landing thread, until its report has run on this
// thread, the main one) beside `cp` of the same staged file into the same folder followed by
// `sync -f` of the copy; `main_hold_ms` is the longest the completion's event held the main thread.
// Each round stages the file afresh, written out, so both sides read it from the page cache as a
// just finished download is; the first side alternates; medians of wall time and CPU (the
// program's process; the tools' as reaped children: the writeback that `sync -f` leaves to the
// kernel's flusher threads is on neither side). The paced case lands 64 downloads of 1 MiB one
// after another beside `cp` and `sync -f` of each. Files live in a folder under MERIVANE_BENCH_DIR
// (default: the temporary folder) and are removed at the end.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench/support/median.hpp"
#include "platform/engine/chromium/chromium_downloads.hpp"
#include "platform/engine/recording_download_client.hpp"
#include "support/files/path_utils.hpp"
#include "support/process.hpp"

namespace download_landing_bench {

using namespace merivane;
using namespace merivane::platform::engine;
using namespace merivane::platform::engine::chromium;
using bench_support::median_of;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;
namespace fs = std::filesystem;

constexpr std::size_t kMiB = 1 << 20;

double process_cpu_seconds() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

double children_cpu_seconds() {
    rusage r{};
    ::getrusage(RUSAGE_CHILDREN, &r);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return seconds(r.ru_utime) + seconds(r.ru_stime);
}

class Landing {
public:
    Landing()
        : root_(fs::path(std::getenv("MERIVANE_BENCH_DIR") ? std::getenv("MERIVANE_BENCH_DIR") : fs::temp_directory_path().c_str()) /
                fmt::format("merivane-landing-bench-{}", ::getpid())) {
        fs::create_directories(root_ / "staging");
        fs::create_directories(root_ / "Downloads");
        ::setenv("XDG_DOWNLOAD_DIR", (root_ / "Downloads").c_str(), 1);
        downloads_ = std::make_unique<ProcessDownloads>(
            root_ / "staging", MUST(files::open_folder((root_ / "staging").string())),
            [](std::string_view, Json, DevtoolsReply done) {
                if (done) done(Json::object(), nullptr);
            },
            [this](const std::string&, const std::string&) { return ProcessDownloads::Page{.client = Ref<Client>(client_)}; },
            [this](std::move_only_function<void()> task) { return loop_.post(std::move(task)); });
    }
    ~Landing() {
        std::error_code ec;
        fs::remove_all(root_, ec);
    }

    // The staged file `guid` of `size` bytes, written out.
    void stage(const std::string& guid, std::size_t size) const {
        std::string chunk(kMiB, '\0');
        for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>(i * 31 + (i >> 9));
        const files::FileDescriptor out(::open((root_ / "staging" / guid).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        for (std::size_t at = 0; at < size; at += chunk.size())
            if (::write(out.get(), chunk.data(), chunk.size()) != static_cast<ssize_t>(chunk.size())) std::abort();
        if (::fsync(out.get()) != 0) std::abort();
    }

    // The program's landing of the staged `guid`, as Chromium reports it finished, until it is
    // reported complete; its seconds, and those the completion held the main thread.
    struct Timed {
        double seconds, main_hold;
    };
    Timed land(const std::string& guid, std::size_t size) {
        downloads_->on_event("Browser.downloadWillBegin", {{"frameId", "f"}, {"guid", guid}, {"url", "http://h/" + guid + ".bin"}});
        const auto start = Clock::now();
        downloads_->on_event("Browser.downloadProgress",
                             {{"guid", guid}, {"receivedBytes", size}, {"totalBytes", size}, {"state", "completed"}});
        const double main_hold = std::chrono::duration<double>(Clock::now() - start).count();
        if (!loop_.run_one(std::chrono::minutes(5)) || !client_->updates.back().complete) std::abort();
        return {std::chrono::duration<double>(Clock::now() - start).count(), main_hold};
    }

    // `cp` of the staged `guid` into the folder, then `sync -f` of the copy; its seconds.
    double copy_and_sync(const std::string& guid) const {
        const auto copy = (root_ / "Downloads" / (guid + ".cp")).string();
        const auto start = Clock::now();
        if (!process::run({.program = "/usr/bin/cp", .args = {(root_ / "staging" / guid).string(), copy}}, std::chrono::minutes(5)) ||
            !process::run({.program = "/usr/bin/sync", .args = {"-f", copy}}, std::chrono::minutes(5)))
            std::abort();
        return std::chrono::duration<double>(Clock::now() - start).count();
    }

    // Every landed file and staged one gone, and the removals written out.
    void clear() const {
        for (const auto* folder : {"staging", "Downloads"})
            for (const auto& entry : fs::directory_iterator(root_ / folder)) fs::remove(entry.path());
        const files::FileDescriptor dir(::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ::syncfs(dir.get());
    }

private:
    fs::path root_;
    PostedTasks loop_; // outlives the downloads
    Ref<RecordingClient> client_{new RecordingClient()};
    std::unique_ptr<ProcessDownloads> downloads_;
};

struct Sides {
    std::vector<double> ours, ours_cpu, main_hold, tools, tools_cpu;
};

void report(benchmark::State& state, const Sides& s) {
    state.counters["landing_ms"] = median_of(s.ours) * 1e3;
    state.counters["landing_cpu_ms"] = median_of(s.ours_cpu) * 1e3;
    state.counters["main_hold_ms"] = median_of(s.main_hold) * 1e3;
    state.counters["cp_sync_ms"] = median_of(s.tools) * 1e3;
    state.counters["cp_sync_cpu_ms"] = median_of(s.tools_cpu) * 1e3;
    state.counters["ratio"] = median_of(s.ours) / median_of(s.tools);
}

// `count` downloads of `size` bytes a round, landed one after another on each side.
void run_rounds(benchmark::State& state, std::size_t size, int count) {
    Landing landing;
    Sides sides;
    int round = 0;
    for (auto _ : state) {
        for (int i = 0; i < count; ++i) landing.stage(fmt::format("g{}-{}", round, i), size);
        const auto ours = [&] {
            const double cpu = process_cpu_seconds();
            double wall = 0, hold = 0;
            for (int i = 0; i < count; ++i) {
                const auto timed = landing.land(fmt::format("g{}-{}", round, i), size);
                wall += timed.seconds;
                hold = std::max(hold, timed.main_hold);
            }
            sides.ours.push_back(wall);
            sides.main_hold.push_back(hold);
            sides.ours_cpu.push_back(process_cpu_seconds() - cpu);
        };
        const auto tools = [&] {
            const double cpu = children_cpu_seconds();
            double wall = 0;
            for (int i = 0; i < count; ++i) wall += landing.copy_and_sync(fmt::format("g{}-{}", round, i));
            sides.tools.push_back(wall);
            sides.tools_cpu.push_back(children_cpu_seconds() - cpu);
        };
        // The tools copy the staged file, which the landing removes: theirs goes first, or is staged again.
        if (round % 2 == 0) {
            tools();
            ours();
        } else {
            ours();
            for (int i = 0; i < count; ++i) landing.stage(fmt::format("g{}-{}", round, i), size);
            tools();
        }
        landing.clear();
        ++round;
    }
    report(state, sides);
}

void BM_LandOneGiBBesideCpAndSync(benchmark::State& state) { run_rounds(state, 1024 * kMiB, 1); }
BENCHMARK(BM_LandOneGiBBesideCpAndSync)->Unit(benchmark::kMillisecond)->Iterations(4)->UseRealTime();

void BM_LandPacedMiBsBesideCpAndSync(benchmark::State& state) { run_rounds(state, kMiB, 64); }
BENCHMARK(BM_LandPacedMiBsBesideCpAndSync)->Unit(benchmark::kMillisecond)->Iterations(4)->UseRealTime();

} // namespace download_landing_bench
