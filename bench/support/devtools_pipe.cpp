/*
 * Starts Chromium as a child process and speaks the DevTools protocol with it over two pipes, as
 * JSON messages that each end in a NUL byte. Commands go out with rising ids; whatever comes back
 * gathers in one buffer, from which whole messages are cut in order of arrival. A call reads until
 * the answer with its own id turns up and hands the messages before it to the caller's callback.
 * There is no reader thread and no lock, so one thread at a time may use an object. Failures of
 * the pipes abort the process.
 */
#include "bench/support/devtools_pipe.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "support/process.hpp"
#include "support/result.hpp"

namespace merivane::bench {

// Both pipes are close-on-exec; the child is handed just its own two ends. The order in
// `extra_fds` matters, as Chromium reads commands from the first and writes to the second.
DevToolsPipe::DevToolsPipe(Options options) {
    int to_child[2], from_child[2];
    if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) std::abort();
    // The profile folder of the options wins over the one in the arguments, so the folder created
    // below is the one Chromium uses.
    for (auto& arg : options.args)
        if (arg.starts_with("--user-data-dir=")) arg = "--user-data-dir=" + options.profile.string();
    process::Launch launch{.program = "/usr/lib/chromium/chromium",
                           .args = std::move(options.args),
                           .env = {"HOME=" + options.home.string(), "PATH=/nonexistent"},
                           .output = options.log,
                           .extra_fds = {to_child[0], from_child[1]},
                           .parent_death_signal = SIGKILL};
    options.folders.push_back(options.profile);
    for (const auto& folder : options.folders) std::filesystem::create_directories(folder);
    // Root starts the browser as another user, who could not write to folders that root has just
    // made, hence the chown before the spawn.
    if (::geteuid() == 0) {
        const auto* pw = ::getpwnam("merivane-engine");
        if (!pw) std::abort();
        launch.run_as = process::RunAs{.uid = pw->pw_uid, .gid = pw->pw_gid};
        for (const auto& folder : options.folders)
            if (::chown(folder.c_str(), pw->pw_uid, pw->pw_gid) != 0) std::abort();
    }
    // The child's ends are closed here once it has them; otherwise a read would not see the end of
    // the stream when the browser exits.
    pid_ = MUST(process::spawn(launch));
    ::close(to_child[0]);
    ::close(from_child[1]);
    write_ = to_child[1];
    read_ = from_child[0];
}

// Closing the command pipe first tells the browser to quit. It gets 3 seconds before it is killed.
DevToolsPipe::~DevToolsPipe() {
    ::close(write_);
    if (!process::wait_exit(pid_, std::chrono::seconds(3))) ::kill(pid_, SIGKILL);
    process::wait_exit(pid_, std::chrono::seconds(3));
    ::close(read_);
}

std::int64_t DevToolsPipe::send(const std::string& method, Json params, const std::string& session) {
    const auto id = ++next_;
    Json m = {{"id", id}, {"method", method}, {"params", std::move(params)}};
    if (!session.empty()) m["sessionId"] = session;
    auto text = m.dump();
    text.push_back('\0');
    if (::write(write_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) std::abort();
    return id;
}

// Waits without a time limit. An error answer has no "result" and comes back as an empty object;
// without a callback, the messages in between are dropped.
DevToolsPipe::Json DevToolsPipe::call(const std::string& method, Json params, const std::string& session,
                                      const std::function<void(const Json&)>& on_message) {
    const auto id = send(method, std::move(params), session);
    for (;;) {
        auto reply = read_message();
        if (reply.contains("id") && reply["id"] == id) return reply.value("result", Json::object());
        if (on_message) on_message(reply);
    }
}

// `scanned_` marks how far the buffer is known to hold no NUL, so a large message arriving in many
// chunks is not searched from its start each time. It returns to 0 after a cut, since the
// remaining bytes may already hold the next message.
std::optional<DevToolsPipe::Json> DevToolsPipe::take_message() {
    const auto end = buffer_.find('\0', scanned_);
    if (end == std::string::npos) {
        scanned_ = buffer_.size();
        return std::nullopt;
    }
    auto message = Json::parse(buffer_.substr(0, end));
    buffer_.erase(0, end + 1);
    scanned_ = 0;
    return message;
}

DevToolsPipe::Json DevToolsPipe::read_message() {
    for (;;) {
        if (auto message = take_message()) return std::move(*message);
        char chunk[65536];
        const auto n = ::read(read_, chunk, sizeof chunk);
        if (n <= 0) std::abort();
        buffer_.append(chunk, static_cast<std::size_t>(n));
    }
}

// A message already buffered is returned even with a timeout of 0. When time runs out, a
// half-received message stays in the buffer for the next read. The time left is rounded down, so
// less than 1 ms counts as none.
std::optional<DevToolsPipe::Json> DevToolsPipe::read_message(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (auto message = take_message()) return message;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd readable{.fd = read_, .events = POLLIN, .revents = 0};
        if (left.count() <= 0 || ::poll(&readable, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
        char chunk[65536];
        const auto n = ::read(read_, chunk, sizeof chunk);
        if (n <= 0) std::abort();
        buffer_.append(chunk, static_cast<std::size_t>(n));
    }
}

} // namespace merivane::bench
