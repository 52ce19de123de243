#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace merivane::auth::testing {

// A scripted HTTPS peer on 127.0.0.1 with the test certificate. Each connection is served on a
// thread of its own (so a stalled answer does not hold up others); one request per connection.
class HttpsPeer {
public:
    struct Request {
        std::string method;
        std::string path;  // without query
        std::string query;
        std::map<std::string, std::string> headers; // lower-case names
        std::string body;
    };
    struct Response {
        int status = 200;
        std::string body;
        std::string content_type = "application/json";
        std::vector<std::pair<std::string, std::string>> headers;
        // The peer holds the answer back this long (a provider that does not answer in time).
        std::chrono::milliseconds stall{0};
    };
    using Handler = std::function<Response(const Request&)>;

    explicit HttpsPeer(Handler handler);
    ~HttpsPeer();

    std::string base_url() const; // "https://127.0.0.1:<port>"
    // Requests received for `path` so far.
    std::size_t count(const std::string& path) const;
    std::vector<Request> received() const;

private:
    void serve();
    void answer(int fd);

    Handler handler_;
    void* ssl_ctx_ = nullptr;
    int listen_fd_ = -1;
    unsigned short port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;
    mutable std::mutex mutex_;
    std::vector<Request> received_;
    std::vector<std::thread> workers_;
};

} // namespace merivane::auth::testing
