#include "bench/support/page_client.hpp"

#include <benchmark/benchmark.h>

#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

namespace merivane::bench {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

struct PageClient::Impl {
    explicit Impl(bool close) : ws(io), close_on_destroy(close) {}
    ~Impl() {
        if (!close_on_destroy) return;
        beast::error_code ignored;
        ws.close(websocket::close_code::normal, ignored);
    }

    net::io_context io;
    // Without permessage-deflate, which neither side offers: the compression is not instantiated.
    websocket::stream<tcp::socket, false> ws;
    beast::flat_buffer buffer;
    std::uint64_t next_id = 0;
    bool close_on_destroy;
};

PageClient::PageClient(std::uint16_t port, const std::string& target) : PageClient(port, target, Options{}) {}

PageClient::PageClient(std::uint16_t port, const std::string& target, Options options)
    : impl_(std::make_unique<Impl>(options.close_on_destroy)) {
    auto& ws = impl_->ws;
    ws.next_layer().connect(tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), port));
    ws.next_layer().set_option(tcp::no_delay(true));
    ws.handshake("127.0.0.1:" + std::to_string(port), target);
    if (options.read_message_max != 0) ws.read_message_max(options.read_message_max);
}

PageClient::~PageClient() = default;

std::string PageClient::call(const std::string& cmd, const std::string& args) {
    auto& ws = impl_->ws;
    auto& buffer = impl_->buffer;
    const std::string id = std::to_string(++impl_->next_id);
    const std::string text = R"({"id":)" + id + R"(,"cmd":")" + cmd + R"(","args":)" + args + "}";
    ws.write(net::buffer(text));
    const std::string marker = R"({"id":)" + id + ",";
    for (;;) {
        ws.read(buffer);
        std::string reply = beast::buffers_to_string(buffer.data());
        buffer.consume(buffer.size());
        if (reply.starts_with(marker)) return reply;
    }
}

std::string_view PageClient::call_view(const std::string& cmd) {
    auto& ws = impl_->ws;
    auto& buffer = impl_->buffer;
    const std::string id = std::to_string(++impl_->next_id);
    ws.write(net::buffer(R"({"id":)" + id + R"(,"cmd":")" + cmd + R"(","args":{}})"));
    const std::string marker = R"({"id":)" + id + ",";
    for (;;) {
        buffer.consume(buffer.size());
        ws.read(buffer);
        const std::string_view reply(static_cast<const char*>(buffer.data().data()), buffer.size());
        if (reply.starts_with(marker)) return reply;
    }
}

void PageClient::round_trip(const std::string& text) {
    auto& ws = impl_->ws;
    auto& buffer = impl_->buffer;
    ws.write(net::buffer(text));
    ws.read(buffer);
    benchmark::DoNotOptimize(buffer.data());
    buffer.consume(buffer.size());
}

std::size_t PageClient::round_trip_to_binary(const std::string& message, bool binary) {
    auto& ws = impl_->ws;
    auto& buffer = impl_->buffer;
    ws.binary(binary);
    ws.write(net::buffer(message));
    for (;;) {
        ws.read(buffer);
        if (ws.got_binary()) break;
        buffer.consume(buffer.size());
    }
    const auto size = buffer.size();
    benchmark::DoNotOptimize(buffer.data());
    buffer.consume(size);
    return size;
}

struct EchoServer::Impl {
    Impl() : acceptor(io, tcp::endpoint(net::ip::make_address_v4("127.0.0.1"), 0)) {}

    net::io_context io;
    tcp::acceptor acceptor;
    std::thread thread;
};

EchoServer::EchoServer(std::size_t read_message_max) : impl_(std::make_unique<Impl>()) {
    impl_->thread = std::thread([impl = impl_.get(), read_message_max] {
        tcp::socket socket(impl->io);
        impl->acceptor.accept(socket);
        socket.set_option(tcp::no_delay(true));
        websocket::stream<tcp::socket, false> ws(std::move(socket));
        if (read_message_max != 0) ws.read_message_max(read_message_max);
        ws.accept();
        beast::flat_buffer buffer;
        beast::error_code ec;
        for (;;) {
            ws.read(buffer, ec);
            if (ec) return;
            ws.text(ws.got_text());
            ws.write(buffer.data(), ec);
            if (ec) return;
            buffer.consume(buffer.size());
        }
    });
}

EchoServer::~EchoServer() { impl_->thread.join(); }

std::uint16_t EchoServer::port() const { return impl_->acceptor.local_endpoint().port(); }

} // namespace merivane::bench
