#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "support/json.hpp"

namespace merivane::testing {

// A blocking WebSocket client for the loopback transport.
class WsClient {
public:
    // Connects to ws://127.0.0.1:<port><target>; fails (nothing) when the upgrade is refused.
    static std::unique_ptr<WsClient> connect(unsigned short port, const std::string& target);
    ~WsClient();

    void send(const Json& message);
    // The next message, waiting at most `timeout`.
    std::optional<Json> receive(std::chrono::milliseconds timeout);
    // Sends {"id":id,"cmd":cmd,"args":args} and returns the reply with that id (events skipped).
    std::optional<Json> call(int id, const std::string& cmd, const Json& args,
                             std::chrono::milliseconds timeout = std::chrono::seconds(10));

private:
    struct Impl;
    explicit WsClient(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// The parts of a "window <label> http://127.0.0.1:<port>/<page>?token=<token>" line.
struct WindowLine {
    std::string label;
    unsigned short port = 0;
    std::string page;
    std::string token;
};
std::optional<WindowLine> parse_window_line(const std::string& line);

struct HttpResponse {
    unsigned status = 0;
    std::string content_security_policy;
    std::string body;
};
// GET http://127.0.0.1:<port><target>.
std::optional<HttpResponse> http_get(unsigned short port, const std::string& target);

} // namespace merivane::testing
