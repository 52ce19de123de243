#include "plugins/auth/callback_server.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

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
// Connections read at once; a newer one pushes out the oldest.
constexpr std::size_t kMaxOpen = 32;
constexpr std::string_view kTooLarge = "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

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

// The reply fits the socket's send buffer; a peer that lets it fill gets the rest dropped.
void write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        auto n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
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
    listener->options_ = commands::whole_host(std::move(options));
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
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
    (void)stop(); // nothing is left to tell at destruction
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
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + options_.lifetime;
    // Open connections in the order they arrived, each with the head read so far.
    struct Connection {
        int fd;
        Clock::time_point deadline;
        std::string head;
    };
    std::vector<Connection> open;
    std::vector<pollfd> fds;
    bool delivered = false;
    while (running_ && !delivered) {
        const auto now = Clock::now();
        if (now >= end) break;
        std::erase_if(open, [&](const Connection& c) {
            if (c.deadline > now) return false;
            ::close(c.fd);
            return true;
        });
        auto wake_at = std::min(end, now + std::chrono::seconds(1));
        for (const auto& c : open) wake_at = std::min(wake_at, c.deadline);
        fds.assign({{listen_fd_, POLLIN, 0}, {wake_fds_[0], POLLIN, 0}});
        for (const auto& c : open) fds.push_back({c.fd, POLLIN, 0});
        auto wait = std::chrono::ceil<std::chrono::milliseconds>(wake_at - now);
        int ready = ::poll(fds.data(), fds.size(), static_cast<int>(wait.count()));
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) continue;
        if (fds[1].revents) break;
        // Reads before removals, so that `fds[i + 2]` stays the entry of `open[i]`.
        std::vector<bool> done(open.size(), false);
        for (std::size_t i = 0; i < open.size() && !delivered; ++i) {
            if (!fds[i + 2].revents) continue;
            auto step = read_head(open[i].fd, open[i].head);
            if (step == HeadStep::more) continue;
            if (step == HeadStep::complete) delivered = answer(open[i].fd, open[i].head);
            done[i] = true;
        }
        for (std::size_t i = open.size(); i-- > 0;) {
            if (!done[i]) continue;
            ::close(open[i].fd);
            open.erase(open.begin() + static_cast<std::ptrdiff_t>(i));
        }
        if (delivered || !(fds[0].revents & POLLIN)) continue;
        int conn;
        while ((conn = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK)) >= 0) {
            if (open.size() >= kMaxOpen) {
                ::close(open.front().fd);
                open.erase(open.begin());
            }
            open.push_back({conn, Clock::now() + options_.read_timeout, {}});
        }
    }
    for (const auto& c : open) ::close(c.fd);
    // Refuse connections before saying so: once `running()` is false nobody gets in.
    ::shutdown(listen_fd_, SHUT_RDWR);
    running_ = false;
}

CallbackListener::HeadStep CallbackListener::read_head(int fd, std::string& head) {
    char buffer[2048];
    auto n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return HeadStep::more;
    if (n <= 0) return HeadStep::dropped;
    head.append(buffer, static_cast<std::size_t>(n));
    if (head.find("\r\n\r\n") != std::string::npos) return HeadStep::complete;
    if (head.size() > kMaxHead) {
        write_all(fd, kTooLarge);
        return HeadStep::dropped;
    }
    return HeadStep::more;
}

bool CallbackListener::answer(int fd, const std::string& head) {
    if (head.find("\r\n\r\n") + 4 > kMaxHead) {
        write_all(fd, kTooLarge);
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
    if (url.empty() || !options_.accepts(url)) return false;
    options_.deliver(std::move(url));
    return true;
}

} // namespace merivane::auth
