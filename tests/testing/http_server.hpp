#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace merivane::testing {

// A small local HTTP/1.1 server on 127.0.0.1 for tests that stand in for peers not on this
// machine. Each request is recorded and answered by the handler (default: 404). One thread;
// connections are served one at a time, keep-alive honoured (an idle kept connection is closed
// once another client connects). Plain HTTP, or TLS (`https`).
// `Serving::thread_per_connection` serves every connection on a thread of its own instead (one
// request per connection), so a handler that holds its answer back holds up no other request.
class HttpServer {
public:
    enum class Serving { one_at_a_time, thread_per_connection };
    struct Received {
        std::string method;
        std::string target; // path and query, as sent
        std::map<std::string, std::string> headers; // names in lower case
        std::string body;
    };
    struct Reply {
        int status = 200;
        std::vector<std::pair<std::string, std::string>> headers;
        std::string body;
        // When set, the handler streams the body itself: the server sends the headers (with
        // Content-Length = `declared_length` unless it is negative) and calls it for the bytes.
        std::function<void(const std::function<bool(std::string_view)>& write)> stream;
        long long declared_length = -1;
        // Closes the connection after this reply although the reply keeps it alive, as a server
        // ending an idle connection does.
        bool close_after = false;
    };
    using Handler = std::function<Reply(const Received&)>;

    explicit HttpServer(Handler handler = {});
    HttpServer(Handler handler, Serving serving);
    // The same server over TLS, with a certificate for 127.0.0.1 and localhost issued by a test
    // CA made for this server; `ca_file()` names that CA's PEM file (for SSL_CERT_FILE).
    // A plain server serving as `serving` says.
    static std::unique_ptr<HttpServer> plain(Handler handler, Serving serving);
    static std::unique_ptr<HttpServer> https(Handler handler = {}, Serving serving = Serving::one_at_a_time);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    void set_handler(Handler handler);
    unsigned short port() const { return port_; }
    // "http://127.0.0.1:<port>", or "https://..." for a TLS server.
    std::string base_url() const;
    // The test CA's PEM file of a TLS server; empty for a plain one.
    const std::string& ca_file() const { return ca_file_; }
    std::vector<Received> received() const;
    std::size_t request_count() const;
    // Connections accepted so far (a client that keeps its connection alive opens one).
    std::size_t accepted_count() const;

private:
    struct Impl;
    struct Tls;
    HttpServer(Handler handler, bool tls, Serving serving);
    void serve();
    template <class Stream>
    void serve_connection(Stream& stream, int fd, bool one_request);

    std::unique_ptr<Impl> impl_;
    unsigned short port_ = 0;
    std::string ca_file_;
    mutable std::mutex mutex_;
    Handler handler_;
    std::vector<Received> received_;
    std::size_t accepted_ = 0;
    std::thread thread_;
    Serving serving_ = Serving::one_at_a_time;
    // Connections served on threads of their own: their threads and descriptors (-1 once closed).
    std::vector<std::thread> connection_threads_;
    std::vector<int> open_connections_;
};

} // namespace merivane::testing
