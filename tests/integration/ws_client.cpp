/*
 * Implements a blocking client over asynchronous reads, with plain helpers for the window line and
 * for a single HTTP GET. `connect` yields a client only after the upgrade succeeds, `receive`
 * drives the private context until a message or the timeout comes, and `call` repeats it until the
 * matching reply.
 */
#include "integration/ws_client.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <regex>
#include <thread>

namespace merivane::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

struct WsClient::Impl {
    // Declared before the stream, which is built on it and must be destroyed first.
    asio::io_context io;
    websocket::stream<beast::tcp_stream> ws{io};
};

WsClient::WsClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
WsClient::~WsClient() {
    // Taking an error code keeps the destructor from throwing when the peer has already gone.
    beast::error_code ec;
    impl_->ws.close(websocket::close_code::normal, ec);
}

std::unique_ptr<WsClient> WsClient::connect(unsigned short port, const std::string& target) {
    auto impl = std::make_unique<Impl>();
    beast::error_code ec;
    impl->ws.next_layer().expires_after(std::chrono::seconds(10));
    impl->ws.next_layer().connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
    if (ec) return nullptr;
    impl->ws.handshake("127.0.0.1:" + std::to_string(port), target, ec);
    if (ec) return nullptr;
    // The expiry set above would otherwise also cut off later asynchronous reads. `receive`
    // applies its own limit.
    impl->ws.next_layer().expires_never();
    // The constructor is private, so `make_unique` cannot reach it.
    return std::unique_ptr<WsClient>(new WsClient(std::move(impl)));
}

void WsClient::send(const Json& message) {
    impl_->ws.text(true);
    impl_->ws.write(asio::buffer(message.dump()));
}

std::optional<Json> WsClient::receive(std::chrono::milliseconds timeout) {
    beast::flat_buffer buffer;
    beast::error_code ec;
    bool done = false;
    // The handler writes to locals by reference, so it must have run before this function returns.
    impl_->ws.async_read(buffer, [&](beast::error_code e, std::size_t) {
        ec = e;
        done = true;
    });
    // A context that ran out of work stays stopped, and without a restart the next run would
    // return at once.
    impl_->io.restart();
    impl_->io.run_for(timeout);
    if (!done) {
        // Cancelling only requests the end of the read. The second run lets the handler finish
        // while the buffer and flags still exist.
        impl_->ws.next_layer().cancel();
        impl_->io.restart();
        impl_->io.run();
        return std::nullopt;
    }
    if (ec) return std::nullopt;
    auto parsed = parse_json(beast::buffers_to_string(buffer.data()));
    if (!parsed) return std::nullopt;
    return *parsed;
}

std::optional<Json> WsClient::call(int id, const std::string& cmd, const Json& args, std::chrono::milliseconds timeout) {
    send(Json{{"id", id}, {"cmd", cmd}, {"args", args}});
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        // Recomputed on each pass, so events do not extend the total wait: with 10 seconds allowed
        // and 3 spent on events, 7 remain.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        auto msg = receive(left);
        // A timeout, a closed connection and a message that does not parse all end the call here.
        if (!msg) return std::nullopt;
        if (msg->contains("id") && (*msg)["id"] == id) return msg;
    }
    return std::nullopt;
}

std::optional<WindowLine> parse_window_line(const std::string& line) {
    static const std::regex re(R"(^window (\S+) http://127\.0\.0\.1:(\d+)/(\S*)\?token=([0-9A-Za-z_-]+)$)");
    std::smatch m;
    if (!std::regex_match(line, m, re)) return std::nullopt;
    return WindowLine{m[1], static_cast<unsigned short>(std::stoi(m[2])), m[3], m[4]};
}

std::optional<HttpResponse> http_get(unsigned short port, const std::string& target) {
    namespace http = beast::http;
    asio::io_context io;
    beast::tcp_stream stream(io);
    beast::error_code ec;
    stream.expires_after(std::chrono::seconds(10));
    stream.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
    // Only transport failures give nothing. An error status such as 404 is still returned as a
    // response.
    if (ec) return std::nullopt;
    http::request<http::empty_body> req{http::verb::get, target, 11};
    req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
    http::write(stream, req, ec);
    if (ec) return std::nullopt;
    beast::flat_buffer buffer;
    http::response<http::string_body> res;
    http::read(stream, buffer, res, ec);
    if (ec) return std::nullopt;
    HttpResponse out;
    out.status = res.result_int();
    // Without the header the field stays empty.
    if (auto it = res.find("Content-Security-Policy"); it != res.end())
        out.content_security_policy = std::string(it->value());
    out.body = res.body();
    return out;
}

} // namespace merivane::testing
