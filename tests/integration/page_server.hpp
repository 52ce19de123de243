#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "testing/http_server.hpp"

// What the program tests of browser tabs share: servers of their pages, a port that refuses, and the
// program's log lines.
namespace merivane::testing {

// Answers every request with `html`, one connection per request: the server serves one
// connection at a time and the engine keeps idle ones open.
inline std::unique_ptr<HttpServer> one_page_server(std::string html) {
    return std::make_unique<HttpServer>([html = std::move(html)](const HttpServer::Received&) {
        HttpServer::Reply reply;
        reply.headers = {{"Content-Type", "text/html"}};
        reply.body = html;
        reply.declared_length = static_cast<long long>(reply.body.size());
        reply.stream = [body = reply.body](const std::function<bool(std::string_view)>& write) { write(body); };
        return reply;
    });
}

// Answers every request with the HTML `page` makes of its target. A thread per connection: the
// engine keeps idle connections open, which would hold a server that serves one at a time.
inline std::unique_ptr<HttpServer> html_page_server(std::function<std::string(const std::string& target)> page) {
    return std::make_unique<HttpServer>(
        [page = std::move(page)](const HttpServer::Received& r) {
            HttpServer::Reply reply;
            reply.headers = {{"Content-Type", "text/html"}};
            reply.body = page(r.target);
            return reply;
        },
        HttpServer::Serving::thread_per_connection);
}

// A loopback port nothing listens on: a page there fails to load.
inline int refused_loopback_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

// The lines of the program's logs under `data_root` holding any of `needles`, for failure messages.
inline std::string program_log_lines(const std::filesystem::path& data_root, std::initializer_list<std::string_view> needles) {
    std::string out;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(data_root / "logs", ec)) {
        std::ifstream in(entry.path());
        for (std::string line; std::getline(in, line);)
            for (const auto needle : needles)
                if (line.find(needle) != std::string::npos) {
                    out += line + "\n";
                    break;
                }
    }
    return out;
}

} // namespace merivane::testing
