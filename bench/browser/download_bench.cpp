// A 256 MiB download from a local HTTP server: through the running program (`new_download` over
// its WebSocket, Chromium's hidden download browser, the file moved into the context's Downloads,
// until "download-status" says Finished) beside `curl -o` of the same URL into a file. One run
// each, the program first after a small download that starts its engine; ratio = program / curl.
// With BENCH_LOG set the program logs at debug level and its root (with the log) is kept.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>

#include "framework/test_support.hpp"
#include "integration/child_process.hpp"
#include "integration/window_line.hpp"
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

struct Program {
    fs::path root;
    std::unique_ptr<testing::ChildProcess> child;
    std::unique_ptr<framework::testing::WsClient> ws;
    int next_id = 0;

    bool start() {
        root = fs::temp_directory_path() / ("mv-download-bench-" + random::hex_token(6));
        fs::create_directories(root / "data");
        fs::create_directories(root / "run");
        fs::permissions(root / "run", fs::perms::owner_all);
        child = std::make_unique<testing::ChildProcess>(
            MERIVANE_BINARY, std::vector<std::string>{},
            std::map<std::string, std::string>{{"APP_DATA_DIR", (root / "data").string()},
                                               {"XDG_RUNTIME_DIR", (root / "run").string()},
                                               {"XDG_CONFIG_HOME", (root / "config").string()},
                                               {"XDG_DATA_HOME", (root / "share").string()},
                                               {"XDG_DOWNLOAD_DIR", (root / "downloads").string()},
                                               {"MERIVANE_LOG_LEVEL", std::getenv("BENCH_LOG") ? "debug" : "warn"}},
            root.string());
        auto window = testing::first_window_line(*child, 30s);
        if (!window) return false;
        auto connected = framework::testing::WsClient::connect(window->port, "/ipc?token=" + window->token);
        if (!connected) return false;
        ws = std::move(*connected);
        return true;
    }

    // new_download, then the path of its finished file; nothing when it does not finish in time.
    std::optional<fs::path> download(const std::string& url) {
        const int id = ++next_id;
        if (!ws->send(Json{{"id", id}, {"cmd", "new_download"}, {"args", {{"url", url}, {"contextId", "bench"}, {"profileId", "default"}}}}
                          .dump()))
            return std::nullopt;
        std::optional<fs::path> path;
        auto done = ws->read_until(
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

    ~Program() {
        if (child) {
            child->signal(SIGTERM);
            child->wait(30s);
        }
        std::error_code ec;
        if (!root.empty() && !std::getenv("BENCH_LOG")) fs::remove_all(root, ec);
    }
};

void BM_NewDownload256MiBBesideCurl(benchmark::State& state) {
    if (::access("/usr/lib/chromium/chromium", X_OK) != 0) return state.SkipWithError("Chromium is not installed");
    // A connection of its own per client: one the engine opens ahead and keeps idle holds no other.
    auto server_owner = testing::HttpServer::plain(download_bench_reply, testing::HttpServer::Serving::thread_per_connection);
    auto& server = *server_owner;
    Program program;
    if (!program.start()) return state.SkipWithError("the program did not start");
    if (!program.download(server.base_url() + "/small")) return state.SkipWithError("the warm-up download did not finish");
    const auto curl_file = program.root / "curl.bin";
    double ours = 0, curl = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        auto path = program.download(server.base_url() + "/large");
        const auto t1 = Clock::now();
        if (!path || fs::file_size(*path) != kLarge) return state.SkipWithError("the program's download did not finish whole");
        fs::remove(*path);
        const auto t2 = Clock::now();
        auto fetched = process::run({.program = "/usr/bin/curl",
                                     .args = {"-s", "-f", "-o", curl_file.string(), server.base_url() + "/large"},
                                     .env = {"PATH=/usr/bin:/bin"}},
                                    300s);
        const auto t3 = Clock::now();
        if (!fetched || fs::file_size(curl_file) != kLarge) return state.SkipWithError("curl did not fetch the file");
        fs::remove(curl_file);
        ours = std::chrono::duration<double>(t1 - t0).count();
        curl = std::chrono::duration<double>(t3 - t2).count();
        state.SetIterationTime(ours);
    }
    state.counters["program_s"] = ours;
    state.counters["curl_s"] = curl;
    state.counters["ratio"] = curl > 0 ? ours / curl : 0;
    state.counters["program_MiB_per_s"] = ours > 0 ? 256 / ours : 0;
}
BENCHMARK(BM_NewDownload256MiBBesideCurl)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace download_bench
