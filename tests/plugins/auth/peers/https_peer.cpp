/*
 * Serves scripted HTTPS answers on a loopback port and remembers the requests it received. One
 * thread accepts connections and gives each its own worker, which does the TLS handshake, reads a
 * single request, records it, asks the handler for a response and closes. The mutex guards the
 * request log and the worker list, while stopping_ ends both the accept loop and any answer being
 * held back. Tests point a client at base_url() and afterwards look at count() or received().
 */
#include "peers/https_peer.hpp"

#include <csignal>
#include <cstring>
#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include "peers/test_tls.hpp"
#include "support/ascii.hpp"

namespace merivane::auth::testing {

namespace {

const char* reason(int status) {
    switch (status) {
    case 200: return "OK";
    case 302: return "Found";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 400: return "Bad Request";
    case 503: return "Service Unavailable";
    // The phrase is only for show: a status such as 418 still gets a well-formed line, "HTTP/1.1
    // 418 Status".
    default: return "Status";
    }
}

std::string lower(std::string s) {
    s = ascii::lower(s);
    return s;
}

} // namespace

HttpsPeer::HttpsPeer(Handler handler) : handler_(std::move(handler)) {
    // A client that gave up must not end the test process when the peer answers late.
    ::signal(SIGPIPE, SIG_IGN);
    const auto& cert = test_certificate();
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    if (!ctx || SSL_CTX_use_certificate_file(ctx, cert.cert_pem.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx, cert.key_pem.c_str(), SSL_FILETYPE_PEM) != 1)
        throw std::runtime_error("cannot load the test certificate");
    ssl_ctx_ = ctx;
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays zero, so the system picks a free one, and getsockname() below finds out
    // which. Tests running side by side therefore do not compete for a port.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 64) != 0)
        throw std::runtime_error("cannot listen");
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Started last, because serve() and its workers use the context and the listening socket at
    // once.
    acceptor_ = std::thread([this] { serve(); });
}

// The acceptor is joined first, so no worker can be added afterwards. The workers are joined
// outside the lock, because a worker needs mutex_ to record its request and would otherwise never
// finish. The TLS context goes last, as workers use it until they end.
HttpsPeer::~HttpsPeer() {
    stopping_ = true;
    ::shutdown(listen_fd_, SHUT_RDWR);
    acceptor_.join();
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(mutex_);
        workers.swap(workers_);
    }
    for (auto& w : workers) w.join();
    ::close(listen_fd_);
    SSL_CTX_free(static_cast<SSL_CTX*>(ssl_ctx_));
}

std::string HttpsPeer::base_url() const { return fmt::format("https://127.0.0.1:{}", port_); }

std::size_t HttpsPeer::count(const std::string& path) const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    // The path is stored without its query, so a request for /token?a=1 counts under /token.
    for (const auto& r : received_) n += r.path == path;
    return n;
}

std::vector<HttpsPeer::Request> HttpsPeer::received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

void HttpsPeer::serve() {
    while (!stopping_) {
        pollfd p{listen_fd_, POLLIN, 0};
        // Wakes at least every 100 ms, so stopping_ is noticed even when nobody connects.
        if (::poll(&p, 1, 100) <= 0) continue;
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::lock_guard lock(mutex_);
        workers_.emplace_back([this, fd] {
            answer(fd);
            ::close(fd);
        });
    }
}

// Handles one request per connection. The descriptor stays with the calling worker, which closes
// it on every way out, including the early returns.
void HttpsPeer::answer(int fd) {
    SSL* ssl = SSL_new(static_cast<SSL_CTX*>(ssl_ctx_));
    SSL_set_fd(ssl, fd);
    // A client that rejects the test certificate ends up here, so its attempt does not appear in
    // received().
    if (SSL_accept(ssl) != 1) {
        SSL_free(ssl);
        return;
    }
    std::string data;
    char buf[4096];
    std::size_t head_end;
    // The head may arrive in several pieces, and the last piece may already hold the start of the
    // body, which is picked up further down.
    while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
        int n = SSL_read(ssl, buf, sizeof buf);
        if (n <= 0) {
            SSL_free(ssl);
            return;
        }
        data.append(buf, static_cast<std::size_t>(n));
    }
    Request req;
    std::string head = data.substr(0, head_end);
    auto line_end = head.find("\r\n");
    std::string line = head.substr(0, line_end);
    // For "GET /a?b=1 HTTP/1.1" the spaces are at 3 and 10, so the target is the six characters
    // "/a?b=1", split into path "/a" and query "b=1".
    auto sp1 = line.find(' '), sp2 = line.find(' ', sp1 + 1);
    req.method = line.substr(0, sp1);
    std::string target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    auto q = target.find('?');
    req.path = target.substr(0, q);
    if (q != std::string::npos) req.query = target.substr(q + 1);
    std::size_t pos = line_end + 2;
    while (pos < head.size()) {
        auto end = head.find("\r\n", pos);
        // The head was cut off before its closing blank line, so the last header has no line break
        // after it.
        if (end == std::string::npos) end = head.size();
        auto h = head.substr(pos, end - pos);
        auto colon = h.find(':');
        if (colon != std::string::npos) {
            auto value = h.substr(colon + 1);
            value.erase(0, value.find_first_not_of(' '));
            // Names are stored in lower case, so handlers must look them up that way. A repeated
            // header keeps its last value.
            req.headers[lower(h.substr(0, colon))] = value;
        }
        pos = end + 2;
    }
    std::size_t length = req.headers.count("content-length") ? std::stoul(req.headers["content-length"]) : 0;
    req.body = data.substr(head_end + 4);
    while (req.body.size() < length) {
        int n = SSL_read(ssl, buf, sizeof buf);
        // A client that closes early leaves a body shorter than announced; the request is still
        // recorded and answered.
        if (n <= 0) break;
        req.body.append(buf, static_cast<std::size_t>(n));
    }
    {
        std::lock_guard lock(mutex_);
        // Recorded before the handler runs, so a test can see the request while its answer is
        // still held back.
        received_.push_back(req);
    }
    // Called without the lock, so a handler may use count() or received(). Several workers can be
    // in it at once, so it must guard state of its own.
    Response res = handler_(req);
    if (res.stall.count() > 0) {
        // Hold the answer back, but let the destructor end the wait.
        auto until = std::chrono::steady_clock::now() + res.stall;
        while (!stopping_ && std::chrono::steady_clock::now() < until) {
            pollfd p{fd, POLLIN, 0};
            ::poll(&p, 1, 20);
        }
    }
    // Length, type and the closing of the connection are set here, so a handler's extra headers
    // should not repeat them.
    std::string out = fmt::format("HTTP/1.1 {} {}\r\nContent-Type: {}\r\nContent-Length: {}\r\nConnection: close\r\n", res.status,
                                  reason(res.status), res.content_type, res.body.size());
    for (auto& [k, v] : res.headers) out += k + ": " + v + "\r\n";
    out += "\r\n" + res.body;
    SSL_write(ssl, out.data(), static_cast<int>(out.size()));
    SSL_shutdown(ssl);
    SSL_free(ssl);
}

} // namespace merivane::auth::testing
