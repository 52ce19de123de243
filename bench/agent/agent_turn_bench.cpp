// One agent turn with one tool call (the tool-mode request with the workspace's fourteen tools:
// the model asks for db_query_readonly, then answers) against a local model peer, beside the
// model peer alone: the same two request bodies, taken from the program's own first turn, sent
// over the same HTTP client with the same settings and their streamed replies read whole. Both
// in turn, the first alternating; "ratio" is the median turn over the median of the peer alone.
// Each side's new connections while timed are counted (both reuse one kept connection), and the
// calling thread's CPU time of each side.
// Files live under MERIVANE_BENCH_DIR (default /tmp) and are removed at exit.

#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "plugins/agent/runtime/agent_request.hpp"
#include "plugins/agent/tools/mod.hpp"
#include "support/http/http.hpp"
#include "testing/http_server.hpp"

namespace merivane::agent {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using merivane::testing::HttpServer;

HttpServer::Reply turn_stream(const Json& delta) {
    HttpServer::Reply reply;
    reply.headers = {{"Content-Type", "text/event-stream"}};
    reply.body = "data: " + Json{{"choices", {{{"index", 0}, {"delta", delta}}}}}.dump() + "\n\ndata: [DONE]\n\n";
    return reply;
}

// The model: a tool call first, the answer once the tool's result is in the messages.
HttpServer::Reply model_peer(const HttpServer::Received& request) {
    static const auto call = turn_stream(
        {{"tool_calls", {{{"index", 0}, {"id", "call-1"}, {"function", {{"name", "db_query_readonly"}, {"arguments", R"({"sql":"SELECT 1"})"}}}}}}});
    static const auto answer = turn_stream({{"content", "There is one row."}});
    return request.body.find(R"("role":"tool")") == std::string::npos ? call : answer;
}

// CPU time of the calling thread, which runs either side's exchanges.
double thread_cpu_ms() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

double median_ms(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

void BM_AgentTurnBesideModelPeer(benchmark::State& state) {
    HttpServer peer(model_peer);
    const char* base = std::getenv("MERIVANE_BENCH_DIR");
    const fs::path dir = fs::path(base ? base : "/tmp") / ("merivane-agent-turn-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);

    auto client = MUST(llm::LlmClient::build(peer.base_url() + "/v1", llm::SecretText("sk-bench")));
    tools::FsToolEnv env;
    env.query = [](std::string, std::vector<Json>) -> Result<std::vector<Json>> { return std::vector<Json>{Json{{"?column?", 1}}}; };
    env.context_path = [dir](const std::string& id) -> Result<std::string> { return (dir / id).string(); };
    AgentRequestServices services;
    services.local_data_folder = [dir]() -> Result<fs::path> { return dir; };
    services.tools = tools::agent_tool_factory(env, nullptr);
    auto turn = [&] {
        return run_agent_request(services, AgentRequestInput{.client = &client,
                                                             .model = "bench-model",
                                                             .app = framework::AppHandle(nullptr),
                                                             .prompt = "How many rows are there?",
                                                             .error_code = 4603});
    };

    // The bodies the program sends in one turn, replayed bare.
    if (auto first = turn(); !first || *first != "There is one row.") {
        state.SkipWithError(first ? first->c_str() : first.error().render().c_str());
        return;
    }
    std::vector<std::string> bodies;
    for (const auto& received : peer.received()) bodies.push_back(received.body);
    if (bodies.size() != 2) {
        state.SkipWithError("the turn did not make two model calls");
        return;
    }
    // Each body is lent to its request and taken back, as the client lends its own: no copy.
    auto bare = [&] {
        for (auto& body : bodies) {
            http::Request request{.method = "POST", .url = client.endpoint("chat/completions"),
                                  .headers = {{"Authorization", "Bearer sk-bench"}, {"Content-Type", "application/json"},
                                              {"Accept", "text/event-stream, application/json"}},
                                  .body = std::move(body), .timeout = std::chrono::milliseconds(0), .use_proxy = false, .stall_timeout = std::chrono::minutes(5)};
            std::string reply;
            auto sent = http::send_streaming(request, {.on_start = [](long, std::optional<std::uint64_t>) { return true; },
                                                       .on_data = [&](std::string_view chunk) {
                                                           reply.append(chunk);
                                                           return true;
                                                       }});
            body = std::move(request.body);
            if (!sent || sent->status != 200 || reply.empty()) return false;
        }
        return true;
    };
    for (int i = 0; i < 20; ++i) (void)turn(), (void)bare();

    std::vector<double> ours, alone, ours_cpu, alone_cpu;
    // Connections each side opened while timed: both reuse the client's kept connection.
    std::size_t connections[2] = {0, 0};
    bool flip = false;
    for (auto _ : state) {
        for (int side = 0; side < 2; ++side) {
            const bool program = (side == 0) != flip;
            const auto accepted = peer.accepted_count();
            const auto requests = peer.request_count();
            const double cpu0 = thread_cpu_ms();
            const auto t0 = Clock::now();
            const bool ok = program ? turn().has_value() : bare();
            (program ? ours : alone).push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
            (program ? ours_cpu : alone_cpu).push_back(thread_cpu_ms() - cpu0);
            connections[program ? 0 : 1] += peer.accepted_count() - accepted;
            if (!ok) state.SkipWithError(program ? "the turn failed" : "the bare exchange failed");
            if (peer.request_count() - requests != bodies.size()) state.SkipWithError("a side made another number of model calls");
        }
        flip = !flip;
    }
    state.counters["turn_ms"] = median_ms(ours);
    state.counters["peer_alone_ms"] = median_ms(alone);
    state.counters["ratio"] = median_ms(ours) / median_ms(alone);
    state.counters["turn_cpu_ms"] = median_ms(ours_cpu);
    state.counters["peer_alone_cpu_ms"] = median_ms(alone_cpu);
    state.counters["turn_connections"] = static_cast<double>(connections[0]);
    state.counters["alone_connections"] = static_cast<double>(connections[1]);
    state.counters["body_bytes"] = static_cast<double>(bodies[0].size());
    fs::remove_all(dir);
}
BENCHMARK(BM_AgentTurnBesideModelPeer)->Unit(benchmark::kMillisecond)->Iterations(400)->UseRealTime();

} // namespace
} // namespace merivane::agent
