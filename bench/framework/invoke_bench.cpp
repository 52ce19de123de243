// Round trip of a trivial command: in process through AppHandle::invoke, and from a page over the
// loopback WebSocket; beside it, a bare single-threaded WebSocket echo server answering the same
// text over the same kind of connection, the floor the transport is measured against.

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "framework/invocation.hpp"
#include "framework/test_support.hpp"

namespace {

using namespace merivane;
using namespace merivane::framework;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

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

// A page's side of the connection: a blocking client on the calling thread.
class PageClient {
public:
    PageClient(std::uint16_t port, const std::string& target) : ws_(io_) {
        ws_.next_layer().connect(tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), port));
        ws_.next_layer().set_option(tcp::no_delay(true));
        ws_.handshake("127.0.0.1:" + std::to_string(port), target);
    }
    ~PageClient() {
        beast::error_code ignored;
        ws_.close(websocket::close_code::normal, ignored);
    }
    void round_trip(const std::string& text) {
        ws_.write(net::buffer(text));
        ws_.read(buffer_);
        benchmark::DoNotOptimize(buffer_.data());
        buffer_.consume(buffer_.size());
    }

private:
    net::io_context io_;
    websocket::stream<tcp::socket> ws_;
    beast::flat_buffer buffer_;
};

// Accepts one connection and echoes each message on one thread, with nothing in between.
class EchoServer {
public:
    EchoServer() : acceptor_(io_, tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), 0)) {
        thread_ = std::thread([this] {
            tcp::socket socket(io_);
            acceptor_.accept(socket);
            socket.set_option(tcp::no_delay(true));
            websocket::stream<tcp::socket> ws(std::move(socket));
            ws.accept();
            beast::flat_buffer buffer;
            beast::error_code ec;
            for (;;) {
                ws.read(buffer, ec);
                if (ec)
                    return;
                ws.text(ws.got_text());
                ws.write(buffer.data(), ec);
                if (ec)
                    return;
                buffer.consume(buffer.size());
            }
        });
    }
    ~EchoServer() { thread_.join(); }
    std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

private:
    net::io_context io_;
    tcp::acceptor acceptor_;
    std::thread thread_;
};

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
    PageClient page(app.ipc_port(), "/ipc?token=" + token);
    std::uint64_t id = 0;
    for (auto _ : state)
        page.round_trip(ping_request(++id));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_InvokeWebSocket)->UseRealTime();

void BM_BareWebSocketEcho(benchmark::State& state) {
    std::optional<PageClient> page;
    {
        EchoServer server;
        page.emplace(server.port(), "/");
        std::uint64_t id = 0;
        for (auto _ : state)
            page->round_trip(ping_request(++id));
        page.reset(); // closes the connection, which ends the server's loop
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareWebSocketEcho)->UseRealTime();

} // namespace
