/*
 * Carries one tagged byte message per connection over a Unix stream socket and returns a one-byte
 * answer. bind() prepares the socket and a wake pipe, run() polls both and passes each accepted
 * client to serve(), and stop() writes to the pipe to end the loop. send_copy_data is the other
 * end: it connects, checks the peer's user, writes header and payload, then waits for the answer.
 * Both ends compare the peer's uid with their own before any message bytes are exchanged.
 */
#include "platform/relaunch/copy_data.hpp"

#include <cerrno>
#include <cstring>
#include <optional>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fmt/format.h>

#include "support/files/path_utils.hpp"

namespace merivane::platform::relaunch {
namespace {

// Splits the duration into whole seconds and the rest in microseconds: 1500 ms becomes 1 s and
// 500000 µs. A zero duration means no timeout to the kernel, so calls would then wait without
// limit.
void set_timeouts(int fd, std::chrono::milliseconds timeout) {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// False covers an error, an expired timeout and a peer that closed early (recv gives 0). A size of
// zero succeeds without touching the socket, which lets empty payloads through.
bool read_exact(int fd, char* out, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = ::recv(fd, out + done, size - done, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool write_all(int fd, const char* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        // Without MSG_NOSIGNAL, writing to a peer that has closed would raise SIGPIPE and could
        // end the process; with it, send just fails.
        ssize_t n = ::send(fd, data + done, size - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::optional<uid_t> peer_uid(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return std::nullopt;
    return cred.uid;
}

// A socket's address: its path, or, where that does not fit the address, the path through a
// descriptor of its folder (/proc/self/fd/N/name), which reaches the same socket. `folder` holds
// that descriptor while the address is used.
Result<sockaddr_un> socket_address(const std::filesystem::path& path, files::FileDescriptor& folder) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string p = path.native();
    // Equality is already too long, because the copy below also needs room for the terminating
    // NUL.
    if (p.size() >= sizeof addr.sun_path) {
        folder = files::FileDescriptor(::open(path.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (folder.get() < 0) return fail(fmt::format("cannot open the folder of {}: {}", p, std::strerror(errno)));
        p = fmt::format("/proc/self/fd/{}/{}", folder.get(), path.filename().native());
        if (p.size() >= sizeof addr.sun_path) return fail(fmt::format("socket path is too long: {}", path.native()));
    }
    std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
    return addr;
}

} // namespace

std::string_view refusal_text(Refusal refusal) {
    switch (refusal) {
    case Refusal::ForeignUser: return "sender belongs to another user";
    case Refusal::TooLarge: return "payload is too large";
    case Refusal::Truncated: return "message is truncated";
    }
    return "refused";
}

CopyDataReceiver::CopyDataReceiver(int fd, int wake_read, int wake_write, std::filesystem::path path,
                                   Handler handler, RefusalReporter reporter, ReceiverOptions options)
    : fd_(fd), wake_read_(wake_read), wake_write_(wake_write), path_(std::move(path)), handler_(std::move(handler)),
      reporter_(std::move(reporter)), options_(options) {}

CopyDataReceiver::~CopyDataReceiver() {
    ::close(fd_);
    ::close(wake_read_);
    ::close(wake_write_);
    // Remove the socket only while it is still ours (a later owner may have replaced it).
    struct stat st {};
    if (::lstat(path_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_ino == inode_) ::unlink(path_.c_str());
}

Result<std::unique_ptr<CopyDataReceiver>> CopyDataReceiver::bind(const std::filesystem::path& socket_path,
                                                                 Handler handler, RefusalReporter reporter,
                                                                 ReceiverOptions options) {
    // Has to outlive the ::bind call below: a long path is reached through this descriptor's
    // number, which stops resolving once it is closed.
    files::FileDescriptor folder;
    auto addr = TRY(socket_address(socket_path, folder));
    struct stat st {};
    if (::lstat(socket_path.c_str(), &st) == 0) {
        // lstat does not follow links, so a symbolic link counts as not a socket and is left in
        // place, like an ordinary file.
        if (!S_ISSOCK(st.st_mode)) return fail(fmt::format("{} exists and is not a socket", socket_path.string()));
        ::unlink(socket_path.c_str());
    }
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail(fmt::format("socket: {}", std::strerror(errno)));
    ::fchmod(fd, 0600);
    // On Linux the file made by bind takes its mode from the socket, less the umask, which is why
    // fchmod runs first. chmod then sets exactly 0600, and listen comes last, so no client can
    // connect before the mode is in place.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::chmod(socket_path.c_str(), 0600) != 0 ||
        ::listen(fd, 16) != 0) {
        // The text is built before close, which may overwrite errno.
        auto err = fmt::format("cannot listen on {}: {}", socket_path.string(), std::strerror(errno));
        ::close(fd);
        return fail(err);
    }
    int wake[2];
    // Non-blocking, so that stop() returns at once even if repeated calls have filled the pipe.
    if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        auto err = fmt::format("pipe: {}", std::strerror(errno));
        ::close(fd);
        return fail(err);
    }
    // From here the object owns all three descriptors, and its destructor closes them.
    auto receiver = std::unique_ptr<CopyDataReceiver>(new CopyDataReceiver(
        fd, wake[0], wake[1], socket_path, std::move(handler), std::move(reporter), options));
    // Lets the destructor recognise its own socket file. If lstat fails the inode stays 0, and the
    // destructor then finds no match and leaves the path alone.
    if (::lstat(socket_path.c_str(), &st) == 0) receiver->inode_ = st.st_ino;
    return receiver;
}

void CopyDataReceiver::run() {
    for (;;) {
        pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_read_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Checked before the listening socket, so a stop wins over waiting clients. The byte is
        // never read from the pipe, so a stop() issued before run() still counts, and any later
        // run() returns immediately as well.
        if (fds[1].revents != 0) return;
        if (fds[0].revents & (POLLERR | POLLNVAL)) return;
        if (!(fds[0].revents & POLLIN)) continue;
        int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        // Runs on the polling thread, so other clients queue meanwhile and a stop() takes effect
        // only after this message is finished.
        serve(client);
        ::close(client);
    }
}

void CopyDataReceiver::stop() {
    char byte = 1;
    [[maybe_unused]] auto n = ::write(wake_write_, &byte, 1);
}

void CopyDataReceiver::serve(int client) {
    set_timeouts(client, options_.io_timeout);
    char refused = 0;
    auto uid = peer_uid(client);
    // Decided before reading anything from the client; a peer whose uid cannot be determined is
    // treated like a foreign one.
    if (!uid || *uid != ::geteuid()) {
        reporter_(Refusal::ForeignUser, uid ? fmt::format("uid {}", *uid) : std::string("unknown peer"));
        write_all(client, &refused, 1);
        return;
    }
    unsigned char header[copy_data_header_size];
    if (!read_exact(client, reinterpret_cast<char*>(header), sizeof header)) {
        // No answer byte is sent for a truncated message. The connection just closes, so the
        // sender's read fails and it reports kReceiverRefused instead of an answer of 0.
        reporter_(Refusal::Truncated, "incomplete header");
        return;
    }
    CopyData data;
    std::uint32_t length = 0;
    // Walks from the highest byte down, since the wire order is little-endian. A length of 5
    // arrives as 05 00 00 00 in bytes 8 to 11 and is rebuilt as 0, 0, 0, 5.
    for (int i = 7; i >= 0; --i) data.tag = (data.tag << 8) | header[i];
    for (int i = 11; i >= 8; --i) length = (length << 8) | header[i];
    // Tested before the resize, so a large claimed length allocates nothing. A payload of exactly
    // max_payload bytes is still accepted.
    if (length > options_.max_payload) {
        reporter_(Refusal::TooLarge, fmt::format("{} bytes", length));
        write_all(client, &refused, 1);
        return;
    }
    data.payload.resize(length);
    if (!read_exact(client, data.payload.data(), length)) {
        reporter_(Refusal::Truncated, fmt::format("expected {} bytes", length));
        return;
    }
    // Reduced to 1 or 0 because a plain cast to one byte would turn a handler result such as 256
    // into 0, a rejection.
    char answer = handler_(data) != 0 ? 1 : 0;
    write_all(client, &answer, 1);
}

// An answer of 0 is a successful result here: the message arrived and was turned down. Errors mean
// that no answer was received.
Result<std::intptr_t> send_copy_data(const std::filesystem::path& socket_path, const CopyData& data,
                                                         std::chrono::milliseconds timeout) {
    files::FileDescriptor folder;
    auto addr = socket_address(socket_path, folder);
    if (!addr) return std::unexpected(Error::marked(kReceiverNotFound, Error("no receiver listens at the path")));
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(Error::marked(kReceiverRefused, Error("the receiver did not take the message")));
    // Closes the socket on every return below.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    // Set before connect because on Linux the send timeout also limits a connect that waits on a
    // full backlog.
    set_timeouts(fd, timeout);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&*addr), sizeof *addr) != 0) {
        // ENOENT means there is no socket file; ECONNREFUSED means the file is there but nothing
        // listens on it, as after a receiver that ended without cleaning up. Other failures, a
        // timeout included, count as refused.
        if (errno == ENOENT || errno == ECONNREFUSED) return std::unexpected(Error::marked(kReceiverNotFound, Error("no receiver listens at the path")));
        return std::unexpected(Error::marked(kReceiverRefused, Error("the receiver did not take the message")));
    }
    // Hand our arguments only to a receiver of our own user.
    if (auto uid = peer_uid(fd); !uid || *uid != ::geteuid()) return std::unexpected(Error::marked(kReceiverRefused, Error("the receiver did not take the message")));
    // The length field has four bytes, so the cast below would silently cut a larger size.
    if (data.payload.size() > 0xFFFFFFFFull) return std::unexpected(Error::marked(kReceiverRefused, Error("the receiver did not take the message")));
    unsigned char header[copy_data_header_size];
    for (int i = 0; i < 8; ++i) header[i] = static_cast<unsigned char>(data.tag >> (8 * i));
    auto length = static_cast<std::uint32_t>(data.payload.size());
    for (int i = 0; i < 4; ++i) header[8 + i] = static_cast<unsigned char>(length >> (8 * i));
    if (!write_all(fd, reinterpret_cast<const char*>(header), sizeof header) ||
        !write_all(fd, data.payload.data(), data.payload.size()))
        return std::unexpected(Error::marked(kReceiverRefused, Error("the receiver did not take the message")));
    char answer = 0;
    if (!read_exact(fd, &answer, 1)) return std::unexpected(Error::marked(kReceiverRefused, Error("the receiver did not take the message")));
    return static_cast<std::intptr_t>(answer);
}

} // namespace merivane::platform::relaunch
