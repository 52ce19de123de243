#include "testing/http_server.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <cctype>

namespace merivane::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

struct HttpServer::Impl {
    asio::io_context io;
    tcp::acceptor acceptor{io};
    std::atomic<bool> stopping{false};
};

HttpServer::HttpServer(Handler handler) : impl_(std::make_unique<Impl>()), handler_(std::move(handler)) {
    tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    impl_->acceptor.open(endpoint.protocol());
    impl_->acceptor.set_option(asio::socket_base::reuse_address(true));
    impl_->acceptor.bind(endpoint);
    impl_->acceptor.listen();
    port_ = impl_->acceptor.local_endpoint().port();
    thread_ = std::thread([this] { serve(); });
}

HttpServer::~HttpServer() {
    impl_->stopping = true;
    boost::system::error_code ec;
    // Wake the accept with a connection of our own, then close.
    tcp::socket poke(impl_->io);
    poke.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_), ec);
    poke.close(ec);
    if (thread_.joinable()) thread_.join();
}

void HttpServer::set_handler(Handler handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
}

std::string HttpServer::base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<HttpServer::Received> HttpServer::received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

std::size_t HttpServer::request_count() const {
    std::lock_guard lock(mutex_);
    return received_.size();
}

void HttpServer::serve() {
    while (!impl_->stopping) {
        tcp::socket socket(impl_->io);
        boost::system::error_code ec;
        impl_->acceptor.accept(socket, ec);
        if (ec || impl_->stopping) break;
        beast::flat_buffer buffer;
        for (;;) {
            bhttp::request_parser<bhttp::string_body> parser;
            parser.body_limit(512ull * 1024 * 1024);
            bhttp::read(socket, buffer, parser, ec);
            if (ec) break;
            auto& req = parser.get();
            Received got;
            got.method = std::string(req.method_string());
            got.target = std::string(req.target());
            for (const auto& field : req) {
                std::string name(field.name_string());
                std::ranges::transform(name, name.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
                got.headers[name] = std::string(field.value());
            }
            got.body = req.body();
            Handler handler;
            {
                std::lock_guard lock(mutex_);
                received_.push_back(got);
                handler = handler_;
            }
            Reply reply = handler ? handler(got) : Reply{404, {}, "not found"};
            const bool keep_alive = req.keep_alive();
            if (reply.stream) {
                std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " X\r\n";
                for (const auto& [n, v] : reply.headers) head += n + ": " + v + "\r\n";
                if (reply.declared_length >= 0) head += "Content-Length: " + std::to_string(reply.declared_length) + "\r\n";
                head += "Connection: close\r\n\r\n";
                asio::write(socket, asio::buffer(head), ec);
                if (!ec)
                    reply.stream([&](std::string_view bytes) {
                        asio::write(socket, asio::buffer(bytes.data(), bytes.size()), ec);
                        return !ec;
                    });
                break;
            }
            bhttp::response<bhttp::string_body> res{static_cast<bhttp::status>(reply.status), req.version()};
            for (const auto& [n, v] : reply.headers) res.set(n, v);
            res.body() = reply.body;
            res.keep_alive(keep_alive);
            res.prepare_payload();
            bhttp::write(socket, res, ec);
            if (ec || !keep_alive) break;
        }
        socket.shutdown(tcp::socket::shutdown_both, ec);
    }
}

} // namespace merivane::testing
