#pragma once

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "testing/http_server.hpp"

// What the program tests of browser tabs share: a server of one page, and the program's log lines.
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
