/*
 * Opens a netlink socket and an eventfd, then runs a reader thread that sleeps in poll on both and
 * passes the kernel's datagrams to the callback. The object owns the two descriptors and the
 * thread, while the thread works on copies of the descriptor numbers. Shutdown has to go in the
 * order signal, join, close, because the reader may use both numbers until it has returned.
 */
#include "platform/system/kernel_events.hpp"

#include <linux/netlink.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>

#include "support/threads/event_fd.hpp"

namespace merivane::platform::system {

std::unique_ptr<KernelEventWatch> KernelEventWatch::open(int protocol, int socket_type, std::uint32_t groups,
                                                         std::string thread_name, OnMessage on_message) {
    const int fd = ::socket(AF_NETLINK, socket_type | SOCK_CLOEXEC, protocol);
    if (fd < 0) return nullptr;
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = groups;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return nullptr;
    }
    const int wake = ::eventfd(0, EFD_CLOEXEC);
    if (wake < 0) {
        ::close(fd);
        return nullptr;
    }
    // From here the object owns both descriptors, so a later failure needs no close of its own.
    std::unique_ptr<KernelEventWatch> watch(new KernelEventWatch(fd, wake));
    try {
        // Linux limits a thread name to 16 bytes with its NUL, hence the cut to 15: "link-changes"
        // has 12 and stays whole.
        watch->reader_ = std::thread([fd, wake, name = std::move(thread_name), on_message = std::move(on_message)] {
            ::pthread_setname_np(::pthread_self(), name.substr(0, 15).c_str());
            std::array<char, 8192> buffer{};
            std::array<pollfd, 2> waits{pollfd{fd, POLLIN, 0}, pollfd{wake, POLLIN, 0}};
            for (;;) {
                if (::poll(waits.data(), waits.size(), -1) < 0) {
                    if (errno == EINTR) continue;
                    return;
                }
                // The wake descriptor is looked at first, so a requested stop wins over datagrams
                // still queued.
                if (waits[1].revents != 0) return;
                if (waits[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
                    // A receive queue that overflowed reports ENOBUFS once; anything else ends the watch.
                    int error = 0;
                    socklen_t length = sizeof error;
                    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || (error != 0 && error != ENOBUFS))
                        return;
                }
                if (!(waits[0].revents & POLLIN)) continue;
                sockaddr_nl sender{};
                socklen_t length = sizeof sender;
                // MSG_DONTWAIT keeps the reader from blocking here, where a wake could not reach
                // it; with nothing to read it gets EAGAIN and goes back to poll.
                const ssize_t got = ::recvfrom(fd, buffer.data(), buffer.size(), MSG_DONTWAIT,
                                               reinterpret_cast<sockaddr*>(&sender), &length);
                if (got < 0) {
                    if (errno == EINTR || errno == ENOBUFS || errno == EAGAIN) continue;
                    return;
                }
                if (length != sizeof sender || sender.nl_pid != 0) continue;
                on_message(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
            }
        });
    } catch (const std::system_error&) {
        return nullptr; // the destructor closes both descriptors
    }
    return watch;
}

KernelEventWatch::~KernelEventWatch() {
    // The thread is not joinable when it failed to start; then only the closes remain.
    if (reader_.joinable()) {
        threads::signal_event_fd(wake_);
        reader_.join();
    }
    ::close(wake_);
    ::close(socket_);
}

} // namespace merivane::platform::system
