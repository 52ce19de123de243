// The document message of ten 4 MiB images (read from files, checked, Base64 data URLs in the
// message value) beside OpenSSL's EVP_EncodeBlock of the same bytes already in memory. Both run
// in each iteration, in turn; "ratio" is the message's time over the bare encoding's into
// buffers already in memory, "ratio_fresh" over the bare encoding into newly allocated strings
// (what any encoder that returns its output pays in page faults).
// Files live under MERIVANE_BENCH_DIR (default /tmp) and are removed at exit.

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>

#include "plugins/agent/runtime/documents.hpp"

namespace merivane::agent {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kImageBytes = 4 * 1024 * 1024;

struct BenchImages {
    fs::path dir;
    std::vector<fs::path> paths;
    std::vector<std::string> bytes;
    BenchImages() {
        const char* base = std::getenv("MERIVANE_BENCH_DIR");
        dir = fs::path(base ? base : "/tmp") / ("merivane-agent-bench-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        std::mt19937_64 random(7);
        for (int i = 0; i < 10; ++i) {
            std::string data(kImageBytes, '\0');
            for (auto& c : data) c = static_cast<char>(random());
            paths.push_back(dir / ("image" + std::to_string(i) + ".png"));
            std::ofstream(paths.back(), std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
            bytes.push_back(std::move(data));
        }
    }
    ~BenchImages() { fs::remove_all(dir); }
};

void BM_DocumentMessageBesideEncodeBlock(benchmark::State& state) {
    static BenchImages images;
    std::vector<std::string> encoded(images.bytes.size(), std::string(4 * ((kImageBytes + 2) / 3) + 1, '\0'));
    double ours = 0, bare = 0, fresh = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        auto message = build_document_message("describe", images.paths, {});
        benchmark::DoNotOptimize(message);
        const auto t1 = Clock::now();
        for (std::size_t i = 0; i < images.bytes.size(); ++i)
            benchmark::DoNotOptimize(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded[i].data()),
                                                     reinterpret_cast<const unsigned char*>(images.bytes[i].data()),
                                                     static_cast<int>(images.bytes[i].size())));
        const auto t2 = Clock::now();
        std::vector<std::string> outputs(images.bytes.size());
        for (std::size_t i = 0; i < images.bytes.size(); ++i)
            outputs[i].resize_and_overwrite(encoded[i].size(), [&](char* data, std::size_t) {
                return static_cast<std::size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(data),
                                                                reinterpret_cast<const unsigned char*>(images.bytes[i].data()),
                                                                static_cast<int>(images.bytes[i].size())));
            });
        benchmark::DoNotOptimize(outputs);
        const auto t3 = Clock::now();
        if (!message || message->size() != 11) state.SkipWithError("the message was not built");
        ours += std::chrono::duration<double>(t1 - t0).count();
        bare += std::chrono::duration<double>(t2 - t1).count();
        fresh += std::chrono::duration<double>(t3 - t2).count();
    }
    state.counters["message_ms"] = ours * 1000 / static_cast<double>(state.iterations());
    state.counters["encode_ms"] = bare * 1000 / static_cast<double>(state.iterations());
    state.counters["ratio"] = bare > 0 ? ours / bare : 0;
    state.counters["ratio_fresh"] = fresh > 0 ? ours / fresh : 0;
}
BENCHMARK(BM_DocumentMessageBesideEncodeBlock)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

} // namespace
} // namespace merivane::agent
