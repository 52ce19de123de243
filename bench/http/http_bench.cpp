// 100 sequential HTTPS posts of a small JSON batch to the tests' local TLS peer, as a sync write
// tick posts them. Reported: the time a post and the connections the peer accepted for them.
#include <benchmark/benchmark.h>

#include <chrono>

#include "support/env.hpp"
#include "support/http/http.hpp"
#include "testing/http_server.hpp"

namespace http_bench {

using namespace merivane;
using merivane::testing::HttpServer;

constexpr int kPosts = 100;

void BM_HundredSequentialHttpsPosts(benchmark::State& bench) {
    auto peer = HttpServer::https([](const HttpServer::Received& r) {
        return HttpServer::Reply{200, {{"Content-Type", "application/json"}}, "{\"accepted\":" + std::to_string(r.body.size()) + "}"};
    });
    env::set("SSL_CERT_FILE", peer->ca_file());
    const std::string body(4000, 'x');
    const auto accepted_before = peer->accepted_count();
    for (auto _ : bench) {
        for (int i = 0; i < kPosts; ++i) {
            auto reply = http::send({.method = "POST", .url = peer->base_url() + "/v1/batch", .headers = {{"Content-Type", "application/json"}},
                                     .body = body, .use_proxy = false});
            if (!reply || reply->status != 200) {
                bench.SkipWithError(reply ? "unexpected status" : reply.error().error.render().c_str());
                break;
            }
        }
    }
    const double posts = static_cast<double>(bench.iterations()) * kPosts;
    bench.counters["perPost"] = benchmark::Counter(posts, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    bench.counters["connectionsPerPost"] = static_cast<double>(peer->accepted_count() - accepted_before) / posts;
    env::unset("SSL_CERT_FILE");
}
BENCHMARK(BM_HundredSequentialHttpsPosts)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace http_bench
