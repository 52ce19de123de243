#include "plugins/auth/callback_server.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include "support/json.hpp"

namespace merivane::auth {

namespace {

constexpr std::size_t kMaxHead = 8 * 1024;

std::string json_script_string(std::string_view text) {
    std::string quoted = Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
    std::string out;
    for (std::size_t i = 0; i < quoted.size(); ++i) {
        char c = quoted[i];
        if (c == '<') out += "\\u003c";
        else if (c == '>') out += "\\u003e";
        else if (c == '&') out += "\\u0026";
        else if (c == '\xe2' && i + 2 < quoted.size() && quoted[i + 1] == '\x80' && (quoted[i + 2] == '\xa8' || quoted[i + 2] == '\xa9')) {
            out += quoted[i + 2] == '\xa8' ? "\\u2028" : "\\u2029";
            i += 2;
        } else out += c;
    }
    return out;
}

void write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        auto n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
}

} // namespace

std::string callback_page(std::string_view issuer_url) {
    return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head><body><script>addEventListener(\"load\",function(){location.replace(" +
           json_script_string(std::string(issuer_url) + "/login/otp/done") + ")})</script></body></html>";
}

bool constant_time_equals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

Result<std::shared_ptr<CallbackListener>> CallbackListener::start(Options options) {
    std::shared_ptr<CallbackListener> listener(new CallbackListener());
    listener->options_ = std::move(options);
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail(std::strerror(errno));
    listener->listen_fd_ = fd;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0) return fail(std::strerror(errno));
    socklen_t len = sizeof addr;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return fail(std::strerror(errno));
    listener->port_ = ntohs(addr.sin_port);
    if (::pipe2(listener->wake_fds_, O_CLOEXEC | O_NONBLOCK) != 0) return fail(std::strerror(errno));
    listener->running_ = true;
    listener->thread_ = std::thread([raw = listener.get()] { raw->run(); });
    return listener;
}

CallbackListener::~CallbackListener() {
    (void)stop();
    if (listen_fd_ >= 0) ::close(listen_fd_);
    for (int fd : wake_fds_)
        if (fd >= 0) ::close(fd);
}

Result<> CallbackListener::stop() {
    bool was_running = running_.exchange(false);
    if (wake_fds_[1] >= 0) (void)!::write(wake_fds_[1], "x", 1);
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
    if (!was_running) return fail(fmt::format("no OAuth callback listener is running on port {}", port_));
    return {};
}

void CallbackListener::run() {
    pthread_setname_np(pthread_self(), "oauth-callback");
    const auto end = std::chrono::steady_clock::now() + options_.lifetime;
    while (running_) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_fds_[0], POLLIN, 0}};
        int ready = ::poll(fds, 2, static_cast<int>(std::min<long long>(left.count(), 1000)));
        if (ready < 0 && errno != EINTR) break;
        if (fds[1].revents) break;
        if (ready <= 0 || !(fds[0].revents & POLLIN)) continue;
        int conn = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (conn < 0) continue;
        bool delivered = serve_connection(conn);
        ::close(conn);
        if (delivered) break;
    }
    running_ = false;
    ::shutdown(listen_fd_, SHUT_RDWR);
}

bool CallbackListener::serve_connection(int fd) {
    const auto deadline = std::chrono::steady_clock::now() + options_.read_timeout;
    std::string head;
    char buffer[2048];
    while (head.find("\r\n\r\n") == std::string::npos) {
        if (head.size() > kMaxHead) {
            write_all(fd, "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            return false;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !running_) return false;
        pollfd pfd[2] = {{fd, POLLIN, 0}, {wake_fds_[0], POLLIN, 0}};
        int ready = ::poll(pfd, 2, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0 || pfd[1].revents) return false;
        auto n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return false;
        head.append(buffer, static_cast<std::size_t>(n));
    }
    if (head.find("\r\n\r\n") + 4 > kMaxHead) {
        write_all(fd, "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        return false;
    }
    // Request line: METHOD SP target SP version. Only origin-form targets make a callback URL.
    auto line_end = head.find("\r\n");
    std::string_view line(head.data(), line_end);
    auto sp1 = line.find(' ');
    auto sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
    std::string url;
    if (sp2 != std::string_view::npos) {
        auto target = line.substr(sp1 + 1, sp2 - sp1 - 1);
        if (target.starts_with('/')) url = fmt::format("http://127.0.0.1:{}{}", port_, target);
    }
    write_all(fd, fmt::format("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: {}\r\n"
                              "Cache-Control: no-store\r\nConnection: close\r\n\r\n{}",
                              options_.page.size(), options_.page));
    if (url.empty() || !options_.accepts || !options_.accepts(url)) return false;
    if (options_.deliver) options_.deliver(std::move(url));
    return true;
}

} // namespace merivane::auth
