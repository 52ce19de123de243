// Round trip of a trivial command: in process through AppHandle::invoke, and from a page over the
// loopback WebSocket.

#include <benchmark/benchmark.h>

#include <condition_variable>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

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
        call.resolve(*call.json());
        return true;
    });
    return framework::testing::RunningApp::start(std::move(builder), framework::testing::make_context());
}

void BM_InvokeInProcess(benchmark::State& state) {
    auto running = start_app();
    auto app = running->handle();
    std::mutex mutex;
    std::condition_variable replied;
    bool done = false;
    const Json args{{"n", 1}};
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
    namespace beast = boost::beast;
    namespace websocket = beast::websocket;
    using tcp = boost::asio::ip::tcp;
    auto running = start_app();
    auto app = running->handle();
    const std::string url = *app.page_url("main");
    const std::string token = url.substr(url.find("token=") + 6);

    boost::asio::io_context io;
    websocket::stream<tcp::socket> ws(io);
    ws.next_layer().connect(tcp::endpoint(boost::asio::ip::make_address_v4("127.0.0.1"), app.ipc_port()));
    ws.next_layer().set_option(tcp::no_delay(true));
    ws.handshake("127.0.0.1:" + std::to_string(app.ipc_port()), "/ipc?token=" + token);
    beast::flat_buffer buffer;
    std::uint64_t id = 0;
    for (auto _ : state) {
        const std::string request = R"({"id":)" + std::to_string(++id) + R"(,"cmd":"ping","args":{"n":1}})";
        ws.write(boost::asio::buffer(request));
        ws.read(buffer);
        benchmark::DoNotOptimize(buffer.data());
        buffer.consume(buffer.size());
    }
    state.SetItemsProcessed(state.iterations());
    ws.close(websocket::close_code::normal);
}
BENCHMARK(BM_InvokeWebSocket)->UseRealTime();

} // namespace
