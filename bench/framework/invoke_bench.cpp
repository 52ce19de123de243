// Round trip of a trivial command: in process through AppHandle::invoke, and from a page over the
// loopback WebSocket; beside it, a bare single-threaded WebSocket echo server answering the same
// text over the same kind of connection, the floor the transport is measured against.

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <optional>

#include "bench/support/page_client.hpp"
#include "framework/invocation.hpp"
#include "framework/test_support.hpp"

namespace {

using namespace merivane;
using namespace merivane::framework;

std::unique_ptr<framework::testing::RunningApp> start_app() {
    Builder builder;
    builder.invoke_handler([](CommandInvocation& call) {
        if (call.command() != "ping")
            return false;
        call.resolve_text(std::string(call.args()->raw()));
        return true;
    });
    return framework::testing::RunningApp::start(std::move(builder), framework::testing::make_context());
}

std::string ping_request(std::uint64_t id) { return R"({"id":)" + std::to_string(id) + R"(,"cmd":"ping","args":{"n":1}})"; }

// A page's side of the connection; it sends a close frame when it goes.
constexpr bench::PageClient::Options kPage{.close_on_destroy = true};

void BM_InvokeInProcess(benchmark::State& state) {
    auto running = start_app();
    auto app = running->handle();
    std::mutex mutex;
    std::condition_variable replied;
    bool done = false;
    const JsonArgs args = JsonArgs::from_text(R"({"n":1})");
    for (auto _ : state) {
        done = false;
        app.invoke("main", "ping", args, [&](InvokeReply reply) {
            benchmark::DoNotOptimize(reply);
            std::lock_guard lock(mutex);
            done = true;
            replied.notify_one();
        });
        std::unique_lock lock(mutex);
        replied.wait(lock, [&] { return done; });
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_InvokeInProcess)->UseRealTime();

void BM_InvokeWebSocket(benchmark::State& state) {
    auto running = start_app();
    auto app = running->handle();
    const std::string url = *app.page_url("main");
    const std::string token = url.substr(url.find("token=") + 6);
    bench::PageClient page(app.ipc_port(), "/ipc?token=" + token, kPage);
    std::uint64_t id = 0;
    for (auto _ : state)
        page.round_trip(ping_request(++id));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_InvokeWebSocket)->UseRealTime();

void BM_BareWebSocketEcho(benchmark::State& state) {
    std::optional<bench::PageClient> page;
    {
        bench::EchoServer server;
        page.emplace(server.port(), "/", kPage);
        std::uint64_t id = 0;
        for (auto _ : state)
            page->round_trip(ping_request(++id));
        page.reset(); // closes the connection, which ends the server's loop
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareWebSocketEcho)->UseRealTime();

} // namespace
