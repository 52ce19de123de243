// A 256 MiB download from a local HTTP server: through the running program (`new_download` over
// its WebSocket, Chromium's hidden download browser, the file moved into the context's Downloads,
// until "download-status" says Finished) beside a bare DevTools-pipe client that makes a Chromium
// started with the program's own command line download the same address to disk
// (Browser.setDownloadBehavior, a page navigated to it, until Browser.downloadProgress says
// completed). Chromium's pipeline is the same on both sides, so ratio = program / bare client;
// `curl -o` of the address is shown beside them for information. Five rounds, the first side
// alternating, after a small download on each side that starts its engine; medians. With
// BENCH_LOG set the program logs at debug level and its root (with the log) is kept.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "framework/test_support.hpp"
#include "bench/browser/bench_program.hpp"
#include "bench/support/devtools_pipe.hpp"
#include "support/process.hpp"
#include "support/random.hpp"
#include "testing/http_server.hpp"

namespace download_bench {

using namespace merivane;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;
namespace fs = std::filesystem;

constexpr std::size_t kChunk = 1 << 20;
constexpr std::size_t kLarge = 256 * kChunk;

// Streamed from one 1 MiB chunk, with its length.
testing::HttpServer::Reply download_bench_reply(const testing::HttpServer::Received& r) {
    const std::size_t size = r.target.starts_with("/large") ? kLarge : kChunk;
    testing::HttpServer::Reply reply;
    reply.headers = {{"Content-Type", "application/octet-stream"}};
    reply.declared_length = static_cast<long long>(size);
    reply.stream = [size](const std::function<bool(std::string_view)>& write) {
        std::string chunk(kChunk, '\0');
        for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>(i * 31 + (i >> 9));
        for (std::size_t sent = 0; sent < size; sent += kChunk)
            if (!write(chunk)) return;
    };
    return reply;
}

// new_download through the program, then the path of its finished file; nothing when it does not
// finish in time.
std::optional<fs::path> program_download(bench::BenchProgram& program, const std::string& url) {
    const auto id = program.send("new_download", {{"url", url}, {"contextId", "bench"}, {"profileId", "default"}});
    if (!id) return std::nullopt;
    std::optional<fs::path> path;
    auto done = program.ws->read_until(
        [&](const Json& m) {
            if (m.value("event", "") != "download-status" || !m.contains("payload")) return false;
            const auto& data = m["payload"].value("data", Json::object());
            const auto state = data.value("state", "");
            if (state == "Finished") path = data.value("full_path", "");
            return state == "Finished" || state == "Cancel" || state == "Error";
        },
        300s);
    if (!done) return std::nullopt;
    return path;
}

// A bare DevTools client on a Chromium of its own that downloads an address to a folder.
class BareDownloader {
public:
    BareDownloader(const fs::path& dir, std::vector<std::string> args)
        : dir_(dir),
          pipe_({.args = std::move(args), .profile = dir / "profile", .home = dir, .log = dir / "bare.log",
                 .folders = {dir, dir / "saved"}}) {
        call("Browser.setDownloadBehavior",
             {{"behavior", "allowAndName"}, {"downloadPath", (dir / "saved").string()}, {"eventsEnabled", true}}, "");
    }
    // A page navigated to `url`, until its download completed: the saved file, or nothing.
    std::optional<fs::path> download(const std::string& url) {
        const auto target = call("Target.createTarget", {{"url", "about:blank"}}, "").value("targetId", "");
        const auto session = call("Target.attachToTarget", {{"targetId", target}, {"flatten", true}}, "").value("sessionId", "");
        send("Page.navigate", {{"url", url}}, session);
        std::string guid;
        std::optional<fs::path> saved;
        for (bool ended = false; !ended;) {
            const auto m = read_message();
            const auto method = m.value("method", "");
            if (method == "Browser.downloadWillBegin") guid = m["params"].value("guid", "");
            if (method == "Browser.downloadProgress" && m["params"].value("guid", "") == guid) {
                const auto state = m["params"].value("state", "");
                if (state == "completed") saved = dir_ / "saved" / guid;
                ended = state == "completed" || state == "canceled";
            }
        }
        call("Target.closeTarget", {{"targetId", target}}, "");
        return saved;
    }

private:
    std::int64_t send(const std::string& method, Json params, const std::string& session) {
        return pipe_.send(method, std::move(params), session);
    }
    Json call(const std::string& method, Json params, const std::string& session) {
        return pipe_.call(method, std::move(params), session);
    }
    Json read_message() { return pipe_.read_message(); }

    fs::path dir_;
    bench::DevToolsPipe pipe_;
};

void BM_NewDownload256MiBBesideABareClient(benchmark::State& state) {
    if (::access("/usr/lib/chromium/chromium", X_OK) != 0) return state.SkipWithError("Chromium is not installed");
    // A connection of its own per client: one the engine opens ahead and keeps idle holds no other.
    auto server_owner = testing::HttpServer::plain(download_bench_reply, testing::HttpServer::Serving::thread_per_connection);
    auto& server = *server_owner;
    bench::BenchProgram program;
    if (!program.start("download-bench")) return state.SkipWithError("the program did not start");
    if (!program_download(program, server.base_url() + "/small")) return state.SkipWithError("the warm-up download did not finish");
    const auto command_line = bench::chromium_command_line(program.child->pid());
    if (command_line.empty()) return state.SkipWithError("the program's Chromium was not found");
    BareDownloader bare(program.root / "bare", command_line);
    if (!bare.download(server.base_url() + "/small")) return state.SkipWithError("the bare client's warm-up did not finish");
    const auto curl_file = program.root / "curl.bin";
    std::vector<double> ours, base, curl;
    const auto program_run = [&] {
        const auto t0 = Clock::now();
        auto path = program_download(program, server.base_url() + "/large");
        ours.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
        if (!path || fs::file_size(*path) != kLarge) return false;
        fs::remove(*path);
        return true;
    };
    const auto bare_run = [&] {
        const auto t0 = Clock::now();
        auto saved = bare.download(server.base_url() + "/large");
        base.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
        if (!saved || fs::file_size(*saved) != kLarge) return false;
        fs::remove(*saved);
        return true;
    };
    std::size_t round = 0;
    for (auto _ : state) {
        // Which side goes first alternates, so load hits both alike.
        const bool whole = round++ % 2 == 0 ? program_run() && bare_run() : bare_run() && program_run();
        if (!whole) return state.SkipWithError("a download did not finish whole");
        const auto t0 = Clock::now();
        auto fetched = process::run({.program = "/usr/bin/curl",
                                     .args = {"-s", "-f", "-o", curl_file.string(), server.base_url() + "/large"},
                                     .env = {"PATH=/usr/bin:/bin"}},
                                    300s);
        curl.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
        if (!fetched || fs::file_size(curl_file) != kLarge) return state.SkipWithError("curl did not fetch the file");
        fs::remove(curl_file);
        state.SetIterationTime(ours.back());
    }
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    };
    const double o = median(ours), b = median(base), c = median(curl);
    state.counters["program_s"] = o;
    state.counters["bare_s"] = b;
    state.counters["ratio"] = b > 0 ? o / b : 0;
    state.counters["curl_s"] = c;
    state.counters["curlRatio"] = c > 0 ? o / c : 0;
    state.counters["program_MiB_per_s"] = o > 0 ? 256 / o : 0;
}
BENCHMARK(BM_NewDownload256MiBBesideABareClient)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace download_bench
