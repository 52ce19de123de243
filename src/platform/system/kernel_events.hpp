#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

// A netlink socket read by a thread of its own, owned by the object that opened it.
namespace merivane::platform::system {

// Hands each datagram the kernel (sender port 0) sends on one netlink socket to a callback, on a
// reader thread named at open. Other senders are dropped: a local process could forge them.
// The destructor wakes the reader and joins it, so no callback runs after it returned; it must not
// run on the reader (a callback never destroys its own watch).
class KernelEventWatch {
public:
    using OnMessage = std::function<void(std::string_view datagram)>;

    // Opens the socket (SOCK_CLOEXEC) bound to `groups` and starts the reader. Nothing when the
    // kernel's messages cannot be received or the thread cannot start.
    static std::unique_ptr<KernelEventWatch> open(int protocol, int socket_type, std::uint32_t groups,
                                                  std::string thread_name, OnMessage on_message);
    ~KernelEventWatch();
    KernelEventWatch(const KernelEventWatch&) = delete;
    KernelEventWatch& operator=(const KernelEventWatch&) = delete;

private:
    KernelEventWatch(int socket, int wake) : socket_(socket), wake_(wake) {}
    int socket_;
    int wake_; // an eventfd: written once by the destructor
    std::thread reader_;
};

} // namespace merivane::platform::system
