#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "platform/engine/chromium/chromium_browser.hpp"
#include "platform/engine/chromium/chromium_preferences.hpp"
#include "support/log.hpp"

// Starting a profile's browser process: its account and folders, its pipe and reader thread, and
// the services that speak for it.
namespace merivane::platform::engine::chromium {

namespace fs = std::filesystem;

Result<std::optional<process::RunAs>> chromium_engine_account() {
    if (::geteuid() != 0) return std::optional<process::RunAs>{};
    const std::string name(kEngineAccount);
    struct passwd pw {};
    struct passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwnam_r(name.c_str(), &pw, buffer.data(), buffer.size(), &found) != 0 || !found)
        return fail(fmt::format("the browser engine does not run as root and the account {} is missing "
                                "(scripts/setup makes it)",
                                name));
    return std::optional<process::RunAs>(process::RunAs{.uid = pw.pw_uid, .gid = pw.pw_gid});
}

Result<> chromium_private_folder(const fs::path& path, const std::optional<process::RunAs>& account) {
    std::error_code ec;
    fs::create_directories(path, ec);
    if (ec) return fail(fmt::format("cannot create {}: {}", path.string(), ec.message()));
    if (::chmod(path.c_str(), 0700) != 0) return fail(fmt::format("cannot restrict {}", path.string()));
    if (account && account->uid && ::chown(path.c_str(), *account->uid, account->gid.value_or(-1)) != 0)
        return fail(fmt::format("cannot hand {} to {}", path.string(), kEngineAccount));
    return {};
}

void chromium_traversable_parents(const fs::path& folder, const process::RunAs& account) {
    if (!account.gid) return;
    const char* home_env = std::getenv("HOME");
    const fs::path home = home_env ? fs::path(home_env) : fs::path();
    for (auto p = folder.parent_path(); !p.empty() && p != p.root_path(); p = p.parent_path()) {
        if (p == home) continue;
        struct stat st {};
        if (::stat(p.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) != 0) continue;
        if (st.st_gid == *account.gid && (st.st_mode & S_IXGRP) != 0) continue;
        if (st.st_uid != ::geteuid()) continue; // not ours to change
        if (::chown(p.c_str(), static_cast<uid_t>(-1), *account.gid) != 0) continue;
        ::chmod(p.c_str(), ((st.st_mode & 07777) & ~S_IRWXG) | S_IXGRP);
    }
}

std::vector<std::string> chromium_log_switches(int severity, bool log_file) {
    if (!log_file || severity == 99) return {};
    // Chromium's levels: 0 info, 1 warning, 2 error; verbose lines come with --v.
    switch (severity) {
    case 1: return {"--enable-logging=stderr", "--log-level=0", "--v=1"};
    case 3: return {"--enable-logging=stderr", "--log-level=1"};
    case 4: return {"--enable-logging=stderr", "--log-level=2"};
    default: return {"--enable-logging=stderr", "--log-level=0"};
    }
}

Result<int> chromium_open_engine_log(const EngineSettings& settings) {
    if (settings.log_severity == 99) return -1;
    const auto it = std::ranges::find_if(settings.command_line_args, [](const auto& s) { return s.name == "log-file"; });
    if (it == settings.command_line_args.end() || !it->value || it->value->empty()) return -1;
    // The engine's account cannot open the program's logs folder: it writes to this descriptor.
    const int fd = ::open(it->value->c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return fail(fmt::format("cannot open the engine log {}: {}", *it->value, std::strerror(errno)));
    if (::fchmod(fd, 0600) != 0) {
        ::close(fd);
        return fail(fmt::format("cannot make the engine log {} private", *it->value));
    }
    return fd;
}

void ChromiumEngine::create_request_context(const RequestContextSettings& settings,
                                            std::function<void(Ref<RequestContext>)> ready) {
    chromium_launch_profile(impl_, settings, std::move(ready));
}

void chromium_launch_profile(const std::shared_ptr<ChromiumEngine::Impl>& impl, const RequestContextSettings& settings,
                             std::function<void(Ref<RequestContext>)> ready) {
    auto fail_ready = [impl, ready] { impl->post([ready] { ready({}); }); };
    if (impl->shut) return fail_ready();
    const fs::path profile_dir = settings.cache_path.empty() ? impl->engine_dir / "Profiles" / "default" : settings.cache_path;
    if (!chromium_private_folder(profile_dir, impl->account)) return fail_ready();
    if (impl->account) chromium_traversable_parents(profile_dir, *impl->account);

    int to_child[2] = {-1, -1}, from_child[2] = {-1, -1};
    if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) return fail_ready();
    auto proc = std::make_shared<ChromiumProcess>();
    proc->impl = impl.get();
    proc->argv = {"--headless", "--remote-debugging-pipe", "--no-first-run", "--no-default-browser-check",
                  "--disable-popup-blocking",
                  // No keyring on this machine: the profile's own store, so the engine never waits for one.
                  "--password-store=basic",
                  "--user-data-dir=" + profile_dir.string()};
    // The helper extension loads first, beside any the settings name; the pipe's client may load more.
    // The log-file switch stays, unused: logging to standard error, Chromium writes to the file's
    // descriptor, which its account could not open itself.
    std::string extensions = impl->helper_dir.string();
    for (const auto& s : impl->options.settings.command_line_args) {
        if (s.name == "load-extension" && s.value) {
            extensions += (extensions.empty() ? "" : ",") + *s.value;
            continue;
        }
        proc->argv.push_back(s.value ? fmt::format("--{}={}", s.name, *s.value) : "--" + s.name);
    }
    if (!extensions.empty()) proc->argv.push_back("--load-extension=" + extensions);
    proc->argv.push_back("--enable-unsafe-extension-debugging");
    for (auto& s : chromium_log_switches(impl->options.settings.log_severity, impl->engine_log_fd >= 0))
        proc->argv.push_back(std::move(s));
    process::Launch launch{
        .program = impl->options.program,
        .args = proc->argv,
        .env = {"HOME=" + (impl->engine_dir).string(), "PATH=" + (impl->engine_dir / "bin").string(),
                "XDG_CONFIG_HOME=" + (impl->engine_dir / ".config").string(),
                "XDG_CACHE_HOME=" + (impl->engine_dir / ".cache").string()},
        .run_as = impl->account.value_or(process::RunAs{}),
        .output = impl->engine_dir / "chromium.log",
        .stderr_fd = impl->engine_log_fd,
        .extra_fds = {to_child[0], from_child[1]},
        .parent_death_signal = SIGKILL,
    };
    auto pid = process::spawn(launch);
    ::close(to_child[0]);
    ::close(from_child[1]);
    if (!pid) {
        ::close(to_child[1]);
        ::close(from_child[0]);
        return fail_ready();
    }
    proc->pid = *pid;
    proc->write_fd = to_child[1];
    proc->read_fd = from_child[0];
    {
        std::lock_guard lock(impl->mutex);
        impl->processes.push_back(proc);
    }
    std::weak_ptr<ChromiumProcess> weak = proc;
    // The process is joined with its reader before it goes, so the reader may use it as it is.
    proc->reader = std::thread([impl, weak, raw = proc.get(), fd = proc->read_fd] {
        std::string buffer;
        char chunk[65536];
        for (;;) {
            const auto n = ::read(fd, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            buffer.append(chunk, static_cast<std::size_t>(n));
            // What one read brought goes to the main loop in one task, in order.
            std::vector<Json> batch;
            std::size_t begin = 0, end;
            while ((end = buffer.find('\0', begin)) != std::string::npos) {
                auto message = Json::parse(std::string_view(buffer).substr(begin, end - begin), nullptr, false);
                begin = end + 1;
                if (message.is_discarded() || raw->answer_paused_request(message)) continue;
                batch.push_back(std::move(message));
            }
            buffer.erase(0, begin);
            if (batch.empty()) continue;
            impl->post([weak, batch = std::move(batch)] {
                auto p = weak.lock();
                if (!p) return;
                for (const auto& message : batch) p->on_message(message);
            });
        }
        impl->post([weak] {
            if (auto p = weak.lock()) p->on_ended();
        });
    });
    auto context = Ref<RequestContext>(new ChromiumRequestContext(proc, settings.profile_id));
    proc->profile_id = settings.profile_id;
    std::weak_ptr<ChromiumProcess> owner = proc;
    const DevtoolsSend browser_send = [owner](std::string_view method, Json params, DevtoolsReply done) {
        if (auto p = owner.lock()) p->send(method, std::move(params), "", std::move(done));
    };
    if (!impl->helper_dir.empty()) {
        proc->helper = std::make_unique<ProcessHelper>(owner);
        impl->extensions->attach(proc);
    }
    proc->site_settings = std::make_unique<ProcessSiteSettings>(browser_send, proc->helper.get());
    // Downloads are written under their guid into a folder of the engine's, then moved into place.
    const auto staging = profile_dir / "Merivane Downloads";
    if (chromium_private_folder(staging, impl->account)) {
        proc->downloads = std::make_unique<ProcessDownloads>(
            staging, browser_send,
            [owner](const std::string& frame, const std::string& url) -> std::optional<ProcessDownloads::Page> {
                auto p = owner.lock();
                if (!p) return std::nullopt;
                // The page of the frame; only when no page has it, one that navigated to the address
                // (two pages may download the same address).
                Ref<ChromiumBrowser> found;
                for (auto& [target, browser] : p->by_target)
                    if (browser->has_frame(frame)) found = browser;
                if (!found)
                    for (auto& [target, browser] : p->by_target)
                        if (browser->has_host_download(url)) found = browser;
                if (!found || found->closing()) return std::nullopt;
                return ProcessDownloads::Page{.browser = Ref<Browser>(found),
                                              .client = found->client(),
                                              .host_started = found->claim_host_download(url)};
            },
            impl->account ? impl->account->uid : std::nullopt, impl->options.download_names);
        proc->send("Browser.setDownloadBehavior", proc->downloads->behavior(), "");
    }
    // New page targets are attached at once and held before their first navigation; a page's end
    // is its session's detachment, a crash its session's report.
    proc->send("Target.setAutoAttach", {{"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true}}, "");
    // Title changes arrive as target information.
    proc->send("Target.setDiscoverTargets", {{"discover", true}}, "");
    proc->send("Browser.getVersion", Json::object(), "", [ready, context, weak_impl = std::weak_ptr(impl), owner](const Json&, const Json* error) {
        if (auto p = owner.lock(); p && !error)
            if (auto i = weak_impl.lock(); i && i->preferences) i->preferences->apply_to(p);
        ready(error ? Ref<RequestContext>() : context);
    });
}

} // namespace merivane::platform::engine::chromium
