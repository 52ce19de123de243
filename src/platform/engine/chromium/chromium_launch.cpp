#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "platform/engine/chromium/chromium_browser.hpp"
#include "platform/engine/chromium/chromium_preferences.hpp"
#include "support/log.hpp"

// Starting a profile's browser process: its account and folders, its pipe and reader thread, and
// the services that speak for it.
namespace merivane::platform::engine::chromium {

namespace fs = std::filesystem;

bool DevtoolsMessageSplitter::unwanted(std::string_view start) {
    // Chromium writes an event's method first.
    static constexpr std::string_view kUnread[] = {R"({"method":"Runtime.consoleAPICalled")",
                                                   R"({"method":"Runtime.exceptionThrown")"};
    for (const auto prefix : kUnread)
        if (start.substr(0, prefix.size()) == prefix) return true;
    return false;
}

std::optional<std::int64_t> DevtoolsMessageSplitter::answer_id(std::string_view start) {
    static constexpr std::string_view kId = R"({"id":)";
    if (start.substr(0, kId.size()) != kId) return std::nullopt;
    std::int64_t id = 0;
    std::size_t i = kId.size();
    for (; i < start.size() && i < kId.size() + 18 && start[i] >= '0' && start[i] <= '9'; ++i) id = id * 10 + (start[i] - '0');
    if (i == kId.size() || i >= start.size() || (start[i] != ',' && start[i] != '}')) return std::nullopt;
    return id;
}

void DevtoolsMessageSplitter::skip(bool too_long, const std::function<void(std::int64_t id)>& dropped) {
    skipping_ = true;
    ++(too_long ? oversized_ : unread_);
    if (too_long && dropped)
        if (auto id = answer_id(partial_)) dropped(*id);
    std::string().swap(partial_);
}

void DevtoolsMessageSplitter::feed(std::string_view bytes, const std::function<void(std::string_view)>& message,
                                   const std::function<void(std::int64_t id)>& dropped) {
    reader_.assert_on_owner_or_bind("DevtoolsMessageSplitter::feed");
    static constexpr std::size_t kPrefix = 40; // enough to tell a message's method
    while (!bytes.empty()) {
        const auto nul = bytes.find('\0');
        const auto piece = bytes.substr(0, nul);
        if (!skipping_) {
            if (partial_.empty() && nul != std::string_view::npos) {
                if (piece.size() > max_) {
                    ++oversized_;
                    if (auto id = answer_id(piece); id && dropped) dropped(*id);
                } else if (unwanted(piece)) ++unread_;
                else message(piece);
            } else if (partial_.size() + piece.size() > max_) {
                if (partial_.size() < kPrefix) partial_.append(piece.substr(0, kPrefix - partial_.size()));
                skip(true, dropped);
            } else {
                partial_.append(piece);
                if (partial_.size() >= kPrefix || nul != std::string_view::npos) {
                    if (unwanted(partial_)) skip(false, dropped);
                    else if (nul != std::string_view::npos) {
                        message(partial_);
                        partial_.clear();
                    }
                }
            }
        }
        if (nul == std::string_view::npos) return;
        skipping_ = false;
        bytes.remove_prefix(nul + 1);
    }
}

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

namespace {

// Owned by the program and closed to every other account's writes: nobody else can change what
// is in it.
bool program_owned(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

} // namespace

Result<files::FileDescriptor> chromium_engine_folder_at(int parent, const std::string& name,
                                                        const std::optional<process::RunAs>& account) {
    auto folder = files::make_folder_at(parent, name, 0700);
    if (!folder) return fail(Error::wrap(fmt::format("cannot make the engine's folder {}", name), folder.error()));
    struct stat st {};
    if (::fstat(folder->get(), &st) != 0) return fail(fmt::format("cannot read {}", name));
    const auto uid = account ? account->uid : std::nullopt;
    const bool theirs = st.st_uid == uid.value_or(::geteuid());
    // The program's own folders there are those an earlier layout made; a third account's is
    // never taken.
    if (!theirs && st.st_uid != ::geteuid()) return fail(fmt::format("{} belongs to another account", name));
    if (uid && !theirs && ::fchown(folder->get(), *uid, account->gid.value_or(static_cast<gid_t>(-1))) != 0)
        return fail(fmt::format("cannot hand {} to {}", name, kEngineAccount));
    if ((st.st_mode & 07777) != 0700 && ::fchmod(folder->get(), 0700) != 0)
        return fail(fmt::format("cannot restrict {}", name));
    return std::move(*folder);
}

Result<files::FileDescriptor> chromium_program_folder_at(int parent, const std::string& name,
                                                         const std::optional<process::RunAs>& account) {
    auto folder = files::make_folder_at(parent, name, 0700);
    if (!folder) return fail(Error::wrap(fmt::format("cannot make {}", name), folder.error()));
    struct stat st {};
    if (::fstat(folder->get(), &st) != 0) return fail(fmt::format("cannot read {}", name));
    const bool engines = account && account->uid && st.st_uid == *account->uid;
    if (st.st_uid != ::geteuid() && !(engines && program_owned(parent)))
        return fail(fmt::format("{} belongs to another account", name));
    const gid_t group = account && account->gid ? *account->gid : static_cast<gid_t>(-1);
    if (::fchown(folder->get(), ::geteuid(), group) != 0 || ::fchmod(folder->get(), account ? 0710 : 0700) != 0)
        return fail(fmt::format("cannot restrict {}", name));
    return std::move(*folder);
}

Result<files::FileDescriptor> chromium_engine_folder(const ChromiumEngine::Impl& impl, const fs::path& folder) {
    const auto relative = folder.lexically_normal().lexically_relative(impl.user_data.lexically_normal());
    const bool beneath = !relative.empty() && *relative.begin() != ".." && relative != ".";
    files::FileDescriptor current;
    if (beneath) {
        current = files::FileDescriptor(::fcntl(impl.user_data_fd.get(), F_DUPFD_CLOEXEC, 0));
        if (current.get() < 0) return fail(fmt::format("cannot open {}", impl.user_data.string()));
        for (const auto& part : relative) current = TRY(chromium_engine_folder_at(current.get(), part.string(), impl.account));
        return current;
    }
    // Elsewhere the folder's parent is the caller's choice, made by the program.
    std::error_code ec;
    fs::create_directories(folder.parent_path(), ec);
    auto parent = TRY(files::open_folder(folder.parent_path().string()));
    return chromium_engine_folder_at(parent.get(), folder.filename().string(), impl.account);
}

Result<> chromium_traversable_parents(const fs::path& folder, const fs::path& top, const process::RunAs& account) {
    if (!account.gid) return {};
    const auto bound = top.lexically_normal();
    bool above = false;
    for (auto p = folder.lexically_normal().parent_path(); !p.empty(); p = p.parent_path()) {
        struct stat st {};
        if (::stat(p.c_str(), &st) != 0) return fail(fmt::format("cannot read {}", p.string()));
        const bool passes = (st.st_mode & S_IXOTH) != 0 || (st.st_gid == *account.gid && (st.st_mode & S_IXGRP) != 0) ||
                            (account.uid && st.st_uid == *account.uid && (st.st_mode & S_IXUSR) != 0);
        if (!passes) {
            // Beneath the data root the folder is the program's to open to the engine's group.
            if (above || st.st_uid != ::geteuid() || ::chown(p.c_str(), static_cast<uid_t>(-1), *account.gid) != 0 ||
                ::chmod(p.c_str(), ((st.st_mode & 07777) & ~S_IRWXG) | S_IXGRP) != 0)
                return fail(fmt::format("{} cannot pass {}, which the program does not change", kEngineAccount,
                                        p.string()));
        }
        if (p == bound) above = true;
        if (p == p.root_path()) break;
    }
    return {};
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

namespace {

// The start of /proc/<pid>/<file>, NUL-ended in `text`; false when it cannot be read (the process
// has gone).
bool chromium_read_proc(const char* pid, const char* file, std::span<char> text) {
    const int fd = ::open(fmt::format("/proc/{}/{}", pid, file).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const auto n = ::read(fd, text.data(), text.size() - 1);
    ::close(fd);
    if (n <= 0) return false;
    text[static_cast<std::size_t>(n)] = '\0';
    return true;
}

// Whether the process `pid` (its /proc name) runs as a member of `group`. One that has ended and
// only waits to be reaped writes nothing more: orphaned, it waits for the system's first process,
// which may reap it seconds late.
bool chromium_member_runs(const char* pid, pid_t group) {
    char stat[512];
    if (!chromium_read_proc(pid, "stat", stat)) return false;
    // "pid (name) state ppid pgrp ...": the name may hold anything but ends at the last ')'.
    const char* name_end = std::strrchr(stat, ')');
    char state = 0;
    int pgrp = 0;
    if (!name_end || std::sscanf(name_end + 1, " %c %*d %d", &state, &pgrp) != 2 || pgrp != group) return false;
    if (state != 'Z' && state != 'X') return true;
    // A process whose first thread ended shows as ended while its other threads run.
    char status[4096];
    if (!chromium_read_proc(pid, "status", status)) return false;
    const char* threads = std::strstr(status, "\nThreads:");
    return !threads || std::atoi(threads + std::strlen("\nThreads:")) > 1;
}

// The running members of `group`, from a walk of /proc: a walk costs milliseconds on a busy
// machine, so a wait looks again at the members it found and walks only once they have all ended.
std::vector<std::string> chromium_group_members(pid_t group) {
    std::vector<std::string> members;
    DIR* proc = ::opendir("/proc");
    if (!proc) return {std::to_string(group)}; // cannot tell: counted as running
    for (const dirent* entry; (entry = ::readdir(proc)) != nullptr;)
        if (entry->d_name[0] >= '1' && entry->d_name[0] <= '9' && chromium_member_runs(entry->d_name, group))
            members.emplace_back(entry->d_name);
    ::closedir(proc);
    return members;
}

// Whether the process group `group` has no process left running, looked at until `limit`.
bool chromium_group_gone(pid_t group, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::vector<std::string> members;
    for (auto pause = std::chrono::milliseconds(1);; pause = std::min(pause * 2, std::chrono::milliseconds(20))) {
        if (::kill(-group, 0) != 0 && errno == ESRCH) return true;
        std::erase_if(members, [group](const std::string& pid) { return !chromium_member_runs(pid.c_str(), group); });
        if (members.empty()) {
            members = chromium_group_members(group);
            if (members.empty()) return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(pause);
    }
}

// Removes from the open staging folder `staging` (at `path`) the finished downloads an earlier run
// left there, each named in the log: a regular file or a link of a plain guid name (removing a
// link removes the link alone). A part, a folder and every other name stay.
void chromium_remove_left_staged(int staging, const fs::path& path) {
    files::remove_entries_where(staging, path, "a finished download an earlier run left staged",
                                [](std::string_view name, const struct stat& st) {
                                    return downloads_plain_guid(name) && (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode));
                                });
}

} // namespace

void chromium_tell_process_to_end(ChromiumProcess& p) {
    std::lock_guard lock(p.write_mutex);
    if (p.write_fd >= 0) ::close(p.write_fd); // Chromium ends when its pipe closes
    p.write_fd = -1;
}

std::vector<bool> chromium_wait_processes_ended(std::span<const std::shared_ptr<ChromiumProcess>> processes,
                                                std::chrono::milliseconds grace) {
    using Clock = std::chrono::steady_clock;
    const auto left = [](Clock::time_point deadline) {
        return std::max(std::chrono::milliseconds(0),
                        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
    };
    // Every process had the grace since the same moment: one that has not ended by then is killed.
    auto deadline = Clock::now() + grace;
    std::vector<ChromiumProcess*> killed;
    for (const auto& p : processes)
        if (p->pid > 0 && !process::wait_exit(p->pid, left(deadline))) {
            ::kill(p->pid, SIGKILL);
            killed.push_back(p.get());
        }
    deadline = Clock::now() + grace;
    for (auto* p : killed) process::wait_exit(p->pid, left(deadline));
    // The processes a browser process started lead no group of their own (it leads theirs): its
    // network and storage services may still write in the profile for a moment after it ended.
    std::vector<bool> gone(processes.size(), true);
    deadline = Clock::now() + grace;
    for (std::size_t i = 0; i < processes.size(); ++i)
        if (processes[i]->pid > 0 && !chromium_group_gone(processes[i]->pid, left(deadline))) {
            ::kill(-processes[i]->pid, SIGKILL);
            gone[i] = false;
        }
    deadline = Clock::now() + grace;
    for (std::size_t i = 0; i < processes.size(); ++i)
        if (!gone[i]) gone[i] = chromium_group_gone(processes[i]->pid, left(deadline));
    for (const auto& p : processes) {
        if (p->reader.joinable()) p->reader.join();
        if (p->read_fd >= 0) ::close(p->read_fd);
        p->read_fd = -1;
    }
    return gone;
}

void ChromiumRequestContext::end(std::function<void(bool ended)> ended) {
    // Raw for the waiting thread: the engine joins it before its state goes.
    const auto engine = process_->impl.lock();
    auto* impl = engine.get();
    if (impl) impl->main_thread.assert_on_owner_or_bind("ChromiumRequestContext::end");
    bool listed = false;
    if (impl) {
        std::lock_guard lock(impl->mutex);
        if (auto it = std::ranges::find(impl->processes, process_); it != impl->processes.end()) {
            impl->processes.erase(it);
            listed = true;
        }
    }
    // Not listed: being ended (or ended) by another call or the engine's shut-down, not known here.
    if (!listed) return ended(false);
    chromium_tell_process_to_end(*process_);
    process_->on_ended(); // its browsers close now; nothing new starts in it
    auto task = [impl, p = process_, ended]() mutable {
        const bool gone = chromium_wait_processes_ended(std::span(&p, 1), std::chrono::seconds(3)).front();
        if (!gone) log::warn("[engine] the browser process of profile '{}' left processes that did not end", p->profile_id);
        impl->post([p, ended = std::move(ended), gone] { ended(gone); });
    };
    if (!impl->enders.run(std::move(task), "engine-end")) {
        log::warn("[engine] the browser process of profile '{}' cannot be waited for", process_->profile_id);
        ended(false);
    }
}

void ChromiumEngine::create_request_context(const RequestContextSettings& settings,
                                            std::function<void(Ref<RequestContext>)> ready) {
    impl_->main_thread.assert_on_owner_or_bind("ChromiumEngine::create_request_context");
    chromium_launch_profile(impl_, settings, std::move(ready));
}

void chromium_launch_profile(const std::shared_ptr<ChromiumEngine::Impl>& impl, const RequestContextSettings& settings,
                             std::function<void(Ref<RequestContext>)> ready) {
    auto fail_ready = [impl, ready] { impl->post([ready] { ready({}); }); };
    if (impl->shut) return fail_ready();
    const fs::path profile_dir = settings.cache_path.empty() ? impl->engine_dir / "Profiles" / "default" : settings.cache_path;
    auto profile_fd = chromium_engine_folder(*impl, profile_dir);
    if (!profile_fd) {
        log::error("[engine] profile '{}': {}", settings.profile_id, profile_fd.error().render());
        return fail_ready();
    }
    if (impl->account) {
        // The parents of the root cache folder, which are the program's, up to the data root holding
        // it (nothing above it is the program's to change); for a folder elsewhere, its own parent.
        const auto beneath = profile_dir.lexically_normal().lexically_relative(impl->user_data.lexically_normal());
        const bool elsewhere = beneath.empty() || *beneath.begin() == "..";
        const auto& root = impl->options.settings.root_cache_path;
        const fs::path top = elsewhere ? profile_dir.parent_path() : root.empty() ? impl->user_data : impl->user_data.parent_path();
        if (auto reachable = chromium_traversable_parents(elsewhere ? profile_dir : impl->engine_dir, top, *impl->account); !reachable) {
            log::error("[engine] profile '{}': {}", settings.profile_id, reachable.error().render());
            return fail_ready();
        }
    }

    // Downloads are written under their guid into a folder of the engine's, then moved into place.
    // The first time in a run, before any browser process of the profile runs, what an earlier run
    // left staged there goes: no download of this run can be there yet.
    const auto staging = profile_dir / "Merivane Downloads";
    auto staged = chromium_engine_folder_at(profile_fd->get(), staging.filename().string(), impl->account);
    if (!staged) {
        log::error("[engine] profile '{}' downloads nothing: {}", settings.profile_id, staged.error().render());
    } else if (struct stat st {}; ::fstat(staged->get(), &st) == 0) {
        bool first = false;
        {
            std::lock_guard lock(impl->mutex);
            first = impl->swept_staging.emplace(st.st_dev, st.st_ino).second;
        }
        if (first) chromium_remove_left_staged(staged->get(), staging);
    }

    int to_child[2] = {-1, -1}, from_child[2] = {-1, -1};
    if (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0) return fail_ready();
    auto proc = std::make_shared<ChromiumProcess>();
    proc->impl = impl;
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
        .env = {"HOME=" + (impl->engine_dir).string(), "PATH=" + (impl->tools_dir / "bin").string(),
                "XDG_CONFIG_HOME=" + (impl->engine_dir / ".config").string(),
                "XDG_CACHE_HOME=" + (impl->engine_dir / ".cache").string()},
        .run_as = impl->account.value_or(process::RunAs{}),
        .output_fd = impl->output_log.get(),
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
        DevtoolsMessageSplitter splitter;
        bool told = false;
        std::vector<char> chunk(1 << 16);
        for (;;) {
            const auto n = ::read(fd, chunk.data(), chunk.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            // What one read brought goes to the main loop in one task, in order.
            std::vector<Json> batch;
            splitter.feed(
                std::string_view(chunk.data(), static_cast<std::size_t>(n)),
                [&](std::string_view text) {
                    auto message = Json::parse(text, nullptr, false);
                    if (message.is_discarded() || raw->answer_paused_request(message)) return;
                    batch.push_back(std::move(message));
                },
                [&](std::int64_t id) {
                    batch.push_back({{"id", id}, {"error", {{"message", "the answer was too large to read"}}}});
                });
            if (splitter.oversized() > 0 && !std::exchange(told, true))
                log::warn("[engine] a DevTools message of more than {} MiB was skipped",
                          DevtoolsMessageSplitter::kDefaultMaxMessage >> 20);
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
    proc->site_settings = std::make_unique<ProcessSiteSettings>(owner);
    if (staged) {
        proc->downloads = std::make_unique<ProcessDownloads>(
            staging, std::move(*staged), browser_send,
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
            impl->options.post_main, impl->account ? impl->account->uid : std::nullopt, impl->options.download_names);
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
