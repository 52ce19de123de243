#include "plugins/rclone/process/rclone_process.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "plugins/rclone/client/rc_client.hpp"
#include "plugins/rclone/process/rclone_spawn.hpp"
#include "support/log.hpp"
#include "support/random.hpp"

#ifndef MERIVANE_RCLONE_VERSION
#error "MERIVANE_RCLONE_VERSION is set by the build"
#endif

namespace merivane::rclone {
namespace {

using Clock = std::chrono::steady_clock;

// Removes the folder and everything in it; links are removed, never followed.
void remove_session_dir(const std::filesystem::path& dir) {
    if (dir.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}

// "session-" and six random characters, created exclusively (private to the user).
Result<std::filesystem::path> create_session_dir(const std::filesystem::path& root) {
    static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 64; ++attempt) {
        const std::string random = random::hex_token(6);
        std::string name = "session-";
        for (std::size_t i = 0; i < 6; ++i) {
            const unsigned byte = static_cast<unsigned>(std::stoul(random.substr(i * 2, 2), nullptr, 16));
            name += kAlphabet[byte % kAlphabet.size()];
        }
        auto dir = root / name;
        if (::mkdir(dir.c_str(), 0700) == 0) return dir;
        if (errno != EEXIST) return fail(Error(std::strerror(errno)));
    }
    return fail("no free session folder name");
}

// Two random version-4 UUIDs as 64 lower-case hex digits.
SecretText make_rc_password() {
    std::string text;
    for (int i = 0; i < 2; ++i) {
        std::string uuid = random::uuid_v4();
        for (char c : uuid)
            if (c != '-') text += c;
        std::fill(uuid.begin(), uuid.end(), '\0');
    }
    return SecretText(std::move(text));
}

// Releases a failed start: the child (when there is one) killed and reaped, then the folder
// removed, even when the clean-up failed (the error then says so instead).
Error failed_start(RcloneChild* child, const std::filesystem::path& session_dir, Error error) {
    if (child) {
        if (auto cleaned = kill_and_reap_rclone(*child); !cleaned)
            error = Error::wrap("failed to clean up unsuccessful rclone process", cleaned.error());
    }
    remove_session_dir(session_dir);
    return error;
}

} // namespace

std::string_view rclone_expected_version() { return MERIVANE_RCLONE_VERSION; }

Result<std::filesystem::path> rclone_executable_path() {
    std::error_code ec;
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return fail(Error::wrap("failed to resolve current executable", Error(ec.message())));
    return self.parent_path() / "merivane-rclone";
}

RcloneProcess::~RcloneProcess() {
    if (child.valid()) (void)kill_and_reap_rclone(child); // nothing is left to tell at destruction
    child = RcloneChild();
    rc_password.wipe();
    remove_session_dir(session_dir);
}

Result<std::unique_ptr<RcloneProcess>> start_rclone_process(const RcloneProcessSettings& settings,
                                                            const std::string& owner_user_id) {
    const auto executable = TRY(settings.executable());
    std::error_code ec;
    if (!std::filesystem::is_regular_file(executable, ec))
        return fail(fmt::format("packaged binary is missing: {}", executable.string()));
    auto data_dir = settings.local_data_dir();
    if (!data_dir) return fail(Error::wrap("failed to resolve app local data directory", data_dir.error()));
    const auto runtime_root = *data_dir / "rclone";
    std::filesystem::create_directories(runtime_root, ec);
    if (ec)
        return fail(Error::wrap(fmt::format("failed to create rclone runtime root: {}", runtime_root.string()),
                                Error(ec.message())));
    auto http = build_rc_http_client();
    if (!http) return fail(Error::wrap("failed to build rclone RC client", http.error()));
    auto session_dir = create_session_dir(runtime_root);
    if (!session_dir) return fail(Error::wrap("failed to create rclone runtime directory", session_dir.error()));
    const auto cache_dir = *session_dir / "cache";
    const auto temp_dir = *session_dir / "tmp";
    if (::mkdir(cache_dir.c_str(), 0700) != 0)
        return fail(failed_start(nullptr, *session_dir,
                                 Error::wrap("failed to create rclone cache directory", Error(std::strerror(errno)))));
    if (::mkdir(temp_dir.c_str(), 0700) != 0)
        return fail(failed_start(nullptr, *session_dir,
                                 Error::wrap("failed to create rclone temp directory", Error(std::strerror(errno)))));

    SecretText password = make_rc_password();
    auto spawned = spawn_rclone(*settings.launch_threads, executable, password, cache_dir, temp_dir);
    if (!spawned) return fail(failed_start(nullptr, *session_dir, spawned.error()));

    const auto deadline = Clock::now() + settings.ready_timeout;
    auto ready = wait_rclone_ready(spawned->address, spawned->child, *http, settings.launch_threads->requests(), password, deadline,
                                   ReadinessChecks{settings.expected_version, settings.ready_probe_interval});
    if (!ready) return fail(failed_start(&spawned->child, *session_dir, ready.error()));

    auto process = std::make_unique<RcloneProcess>();
    process->child = std::move(spawned->child);
    process->owner_user_id = owner_user_id;
    process->rc_password = std::move(password);
    process->rc_addr = *ready;
    process->session_dir = std::move(*session_dir);
    return process;
}

Result<> stop_rclone_process(std::unique_ptr<RcloneProcess> process, const RcloneProcessSettings& settings) {
    const auto deadline = Clock::now() + settings.stop_timeout;
    if (auto client = RcClient::create(process->rc_addr, process->rc_password, settings.launch_threads->requests())) {
        std::function<Result<RcStatusText>()> quit = [client = std::move(*client)] {
            return rc_call_with_status(client, RcEndpoint::CoreQuit, std::nullopt);
        };
        (void)race_work<Result<RcStatusText>>(client->requests(), std::move(quit), nullptr, deadline);
    }

    auto force_stop = [&]() -> Result<> {
        auto killed = kill_and_reap_rclone(process->child);
        process.reset();
        if (!killed) return fail(Error::wrap("failed to force-stop rclone", killed.error()));
        log::warn("[rclone] process required force-stop");
        return {};
    };
    auto graceful_failed = [&](const Error& error) {
        log::warn("[rclone] failed to await graceful shutdown: {}", error.message());
        return force_stop();
    };

    auto exited = process->child.try_wait();
    if (!exited) return graceful_failed(exited.error());
    if (!*exited) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        const auto wait = std::clamp<std::int64_t>(left.count(), 0, 4294967294LL);
        auto ended = process->child.wait_exited_for(std::chrono::milliseconds(wait));
        if (!ended) return graceful_failed(Error::wrap("failed to await rclone exit", ended.error()));
        if (!*ended) return force_stop();
        if (auto reaped = process->child.wait(); !reaped)
            return graceful_failed(Error::wrap("failed to reap rclone process", reaped.error()));
    }
    log::info("[rclone] process stopped");
    process.reset();
    return {};
}

} // namespace merivane::rclone
