#include "plugins/rclone/process/rclone_spawn.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "plugins/rclone/process/rclone_spawner.hpp"
#include "plugins/rclone/process/startup_log.hpp"
#include "support/env.hpp"

namespace merivane::rclone {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kServingPrefix = "Serving remote control on http://";
constexpr std::size_t kDrainBuffer = 8192;
// A log line longer than this cannot be the address message; the rest of it is skipped.
constexpr std::size_t kMaxLogLine = 64 * 1024;

void wipe_env_entry(std::string& s) {
    volatile char* p = s.data();
    for (std::size_t i = 0; i < s.size(); ++i) p[i] = '\0';
    s.clear();
}

std::optional<std::uint16_t> parse_port(std::string_view digits) {
    if (digits.empty() || digits.size() > 5) return std::nullopt;
    unsigned value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

} // namespace

void RcAddressWriter::publish(Result<RcAddress> value) {
    if (!state_) return;
    {
        std::lock_guard lock(state_->mutex);
        state_->value = std::move(value);
        state_->writer_gone = true;
    }
    state_->ready.notify_all();
    state_.reset();
}

void RcAddressWriter::close() {
    if (!state_) return;
    {
        std::lock_guard lock(state_->mutex);
        state_->writer_gone = true;
    }
    state_->ready.notify_all();
    state_.reset();
}

RcAddressReader::Wait RcAddressReader::wait_until(Clock::time_point deadline) {
    std::unique_lock lock(state_->mutex);
    state_->ready.wait_until(lock, deadline, [&] { return state_->writer_gone; });
    if (state_->value) return Wait::value;
    return state_->writer_gone ? Wait::closed : Wait::timeout;
}

Result<RcAddress> RcAddressReader::take() {
    std::lock_guard lock(state_->mutex);
    return std::move(*state_->value);
}

std::optional<Result<RcAddress>> rc_address_from_log_message(std::string_view msg) {
    if (!msg.starts_with(kServingPrefix) || msg.size() <= kServingPrefix.size() || !msg.ends_with('/'))
        return std::nullopt;
    const std::string_view literal = msg.substr(kServingPrefix.size(), msg.size() - kServingPrefix.size() - 1);
    auto invalid = [](std::string reason) -> Result<RcAddress> {
        return fail(Error::wrap("rclone published an invalid RC address", Error(std::move(reason))));
    };
    auto non_loopback = [](std::string_view shown) -> Result<RcAddress> {
        return fail(fmt::format("rclone published a non-loopback RC address: {}", shown));
    };
    if (literal.starts_with('[')) {
        const auto close = literal.find("]:");
        if (close == std::string_view::npos) return invalid("invalid socket address syntax");
        const std::string host(literal.substr(1, close - 1));
        in6_addr v6{};
        const auto port = parse_port(literal.substr(close + 2));
        if (::inet_pton(AF_INET6, host.c_str(), &v6) != 1 || !port) return invalid("invalid socket address syntax");
        char shown[INET6_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET6, &v6, shown, sizeof shown);
        return non_loopback(fmt::format("[{}]:{}", shown, *port));
    }
    const auto colon = literal.rfind(':');
    if (colon == std::string_view::npos) return invalid("invalid socket address syntax");
    const std::string host(literal.substr(0, colon));
    in_addr v4{};
    const auto port = parse_port(literal.substr(colon + 1));
    if (::inet_pton(AF_INET, host.c_str(), &v4) != 1 || !port) return invalid("invalid socket address syntax");
    RcAddress address;
    std::memcpy(address.octets.data(), &v4.s_addr, 4);
    address.port = *port;
    if (address.octets != std::array<std::uint8_t, 4>{127, 0, 0, 1} || address.port == 0)
        return non_loopback(address.text());
    return address;
}

void rclone_stderr_drain(int fd, RcAddressWriter writer) {
    std::string line;
    char buffer[kDrainBuffer];
    bool published = false;
    bool skipping_long_line = false;
    auto read_some = [&]() -> ssize_t {
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n >= 0 || errno != EINTR) return n;
        }
    };
    while (!published) {
        const ssize_t n = read_some();
        if (n < 0) {
            writer.publish(fail(Error::wrap("failed to read rclone stderr", Error(std::strerror(errno)))));
            break;
        }
        if (n == 0) {
            writer.publish(fail("rclone stderr closed before publishing the RC address"));
            break;
        }
        std::string_view chunk(buffer, static_cast<std::size_t>(n));
        while (!chunk.empty() && !published) {
            const auto newline = chunk.find('\n');
            const std::string_view part = chunk.substr(0, newline);
            if (!skipping_long_line) line.append(part);
            if (line.size() > kMaxLogLine) {
                line.clear();
                skipping_long_line = true;
            }
            if (newline == std::string_view::npos) break;
            chunk.remove_prefix(newline + 1);
            if (skipping_long_line) {
                skipping_long_line = false;
                continue;
            }
            auto log = wire::read_text<RcloneStartupLog>(line);
            line.clear();
            if (!log) continue;
            if (auto address = rc_address_from_log_message(log->msg)) {
                writer.publish(std::move(*address));
                published = true;
            }
        }
    }
    // Keep the pipe empty until the daemon closes it, so that it never blocks on a full pipe.
    while (read_some() > 0) {
    }
    ::close(fd);
}

Result<SpawnedRclone> spawn_rclone(RcloneLaunchThreads& threads, const std::filesystem::path& executable, const SecretText& password,
                                   const std::filesystem::path& cache_dir, const std::filesystem::path& temp_dir) {
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0)
        return fail(Error::wrap(fmt::format("failed to start packaged rclone: {}", executable.string()),
                                Error(std::strerror(errno))));
    process::Launch launch;
    launch.program = executable;
    launch.args = {"rcd",         "--rc-addr",        "127.0.0.1:0",         "--config=",
                   "--cache-dir", cache_dir.string(), "--temp-dir",          temp_dir.string(),
                   "--ask-password=false", "--log-level=NOTICE", "--use-json-log", "--no-console"};
    launch.env.push_back("RCLONE_RC_USER=merivane");
    launch.env.push_back("RCLONE_RC_PASS=" + std::string(password.view()));
    if (auto tmpdir = env::get("TMPDIR")) launch.env.push_back("TMPDIR=" + *tmpdir);
    launch.stderr_fd = pipe_fds[1];
    launch.parent_death_signal = SIGKILL;
    auto pid = threads.spawn(launch);
    for (auto& entry : launch.env) wipe_env_entry(entry);
    ::close(pipe_fds[1]);
    if (!pid) {
        ::close(pipe_fds[0]);
        return fail(Error::wrap(fmt::format("failed to start packaged rclone: {}", executable.string()), pid.error()));
    }
    auto child = RcloneChild::adopt(*pid);
    if (!child) {
        // Still unreaped, so the pid is still this child's.
        ::kill(*pid, SIGKILL);
        while (::waitpid(*pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        ::close(pipe_fds[0]);
        return fail(Error::wrap("failed to capture rclone stderr", child.error()));
    }
    auto slot = std::make_shared<RcAddressSlotState>();
    const int drain_fd = pipe_fds[0];
    if (!threads.run_drain([drain_fd, writer = RcAddressWriter(slot)]() mutable { rclone_stderr_drain(drain_fd, std::move(writer)); })) {
        ::close(drain_fd);
        const Error why("no drain thread: the program is stopping or no thread could be started");
        if (auto cleaned = kill_and_reap_rclone(*child); !cleaned)
            return fail(Error::joined(Error::wrap("failed to start rclone stderr drain", why),
                                      Error::wrap("failed to clean up rclone", cleaned.error())));
        return fail(Error::wrap("failed to start rclone stderr drain", why));
    }
    return SpawnedRclone{std::move(*child), RcAddressReader(slot)};
}

Result<RcAddress> wait_rclone_ready(RcAddressReader& address_slot, RcloneChild& child, const RcHttpClient& http,
                                    TaskThreads& requests, const SecretText& password, Clock::time_point deadline,
                                    const ReadinessChecks& checks) {
    const Error timed_out("rclone startup timed out");
    switch (address_slot.wait_until(deadline)) {
    case RcAddressReader::Wait::timeout: return fail(timed_out);
    case RcAddressReader::Wait::closed: {
        auto exited = child.try_wait();
        if (!exited) return fail(Error::wrap("failed to inspect rclone startup", exited.error()));
        if (*exited) return fail("rclone exited before publishing its RC address: " + (*exited)->text());
        return fail("rclone stderr drain stopped before publishing the RC address");
    }
    case RcAddressReader::Wait::value: break;
    }
    const RcAddress address = TRY(address_slot.take());
    const RcClient client = MUST(RcClient::create(address, password, requests, http));  // the HTTP client is given: cannot fail

    // Each probe runs on a thread of its own so that the deadline can end the wait mid-request.
    auto probe = [&](RcEndpoint endpoint) -> std::optional<Result<RcStatusText>> {
        std::function<Result<RcStatusText>()> work = [client, endpoint] {
            return rc_call_with_status(client, endpoint, std::nullopt);
        };
        return race_work<Result<RcStatusText>>(client.requests(), std::move(work), nullptr, deadline);
    };

    std::optional<Error> last_error;
    for (;;) {
        if (Clock::now() >= deadline) return fail(last_error ? *last_error : Error("rclone readiness timed out"));
        auto exited = child.try_wait();
        if (!exited) return fail(Error::wrap("failed to inspect rclone startup", exited.error()));
        if (*exited) return fail("rclone exited before readiness: " + (*exited)->text());
        auto noop = probe(RcEndpoint::RcNoopauth);
        if (!noop) return fail(timed_out);
        if (!*noop) {
            last_error = noop->error();
        } else if (noop->value().status == 401) {
            return fail("rclone RC rejected its generated credentials");
        } else if (noop->value().status < 200 || noop->value().status > 299) {
            last_error = Error("rclone RC returned HTTP " + http_status_text(noop->value().status));
        } else {
            break;
        }
        std::this_thread::sleep_until(std::min(deadline, Clock::now() + checks.probe_interval));
    }

    auto version_answer = probe(RcEndpoint::CoreVersion);
    if (!version_answer) return fail(timed_out);
    const auto version_text = TRY(std::move(*version_answer));
    if (version_text.status < 200 || version_text.status > 299)
        return fail("rclone version probe returned HTTP " + http_status_text(version_text.status));
    auto version = wire::read_text<RcloneVersion>(version_text.text);
    if (!version) return fail(Error::wrap("failed to decode rclone version", version.error()));
    if (version->version != checks.expected_version)
        return fail("unexpected rclone runtime version: " + version->version);

    auto pid_answer = probe(RcEndpoint::CorePid);
    if (!pid_answer) return fail(timed_out);
    const auto pid_text = TRY(std::move(*pid_answer));
    if (pid_text.status < 200 || pid_text.status > 299)
        return fail("rclone PID probe returned HTTP " + http_status_text(pid_text.status));
    auto pid = wire::read_text<RclonePid>(pid_text.text);
    if (!pid) return fail(Error::wrap("failed to decode rclone PID", pid.error()));
    if (static_cast<pid_t>(pid->pid) != child.pid() || pid->pid > static_cast<std::uint32_t>(INT32_MAX))
        return fail(fmt::format("rclone PID mismatch: child={}, rc={}", child.pid(), pid->pid));
    return address;
}

} // namespace merivane::rclone
