#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "commands/ports/port_members.hpp"
#include "support/result.hpp"

namespace merivane::auth {

// The loopback listener of one sign-in: bound to 127.0.0.1 on a port the system chooses, served by
// a thread of its own. Every request is answered with the page; a request is handed over only when
// `accepts` says so (the pending login's state, compared in constant time), once, and the listener
// then closes. So a favicon request, a wrong state or another local process can neither end nor
// take the sign-in. Connections are read together, so silent ones cannot hold the callback back
// (at most 32 at once; a newer one pushes out the oldest). A request head is at most 8 KiB and
// must arrive within `read_timeout` of its connection; the listener ends by itself after
// `lifetime`. Stopping is in-process only: nothing on the socket can stop it. Thread-safe.
class CallbackListener {
public:
    // Taken whole: both calls set.
    struct Options {
        static constexpr std::string_view host_name = "CallbackListener::Options";
        std::string page;
        // Called on the listener's thread with the full callback URL; true hands it over.
        std::function<bool(const std::string& url)> accepts;
        // Called at most once, on the listener's thread, with the accepted URL; must return quickly.
        std::function<void(std::string url)> deliver;
        std::chrono::milliseconds read_timeout{std::chrono::seconds(10)};
        std::chrono::milliseconds lifetime{std::chrono::seconds(960)};
    };

    static Result<std::shared_ptr<CallbackListener>> start(Options options);
    ~CallbackListener();
    CallbackListener(const CallbackListener&) = delete;
    CallbackListener& operator=(const CallbackListener&) = delete;

    std::uint16_t port() const { return port_; }
    bool running() const { return running_.load(); }
    // Fails when the listener has already ended. Joins its thread (never call it from there).
    Result<> stop();

private:
    CallbackListener() = default;
    enum class HeadStep { more, complete, dropped };
    void run();
    // Reads what one connection has sent; answers an oversized head itself.
    static HeadStep read_head(int fd, std::string& head);
    // Answers a complete head; true when it handed the callback over.
    bool answer(int fd, const std::string& head);

    Options options_;
    int listen_fd_ = -1;
    int wake_fds_[2] = {-1, -1};
    std::uint16_t port_ = 0;
    std::atomic<bool> running_{false};
    std::thread thread_;
};
MERIVANE_PORT_MEMBERS(CallbackListener::Options, page, accepts, deliver, read_timeout, lifetime)

// The reply page: sends the browser on to the provider's closing page once it has loaded. The URL
// enters the script as a JSON string with "<", ">", "&" and the line separators escaped.
std::string callback_page(std::string_view issuer_url);

// Equal lengths, then every byte, without an early exit.
bool constant_time_equals(std::string_view a, std::string_view b);

} // namespace merivane::auth
