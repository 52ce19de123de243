#include "platform/engine/chromium/chromium_engine.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>

#include <fmt/format.h>

#include "platform/engine/chromium/chromium_browser.hpp"
#include "platform/engine/chromium/chromium_page_services.hpp"
#include "platform/engine/chromium/chromium_passwords.hpp"
#include "platform/engine/chromium/chromium_preferences.hpp"
#include "support/files/path_components.hpp"
#include "support/log.hpp"
#include "support/process.hpp"

namespace merivane::platform::engine::chromium {

namespace fs = std::filesystem;

namespace {

// Records the address an external handler was asked to open; nothing is opened.
constexpr std::string_view kRecordingOpener = R"SH(#!/bin/sh
printf '%s %s\n' "${0##*/}" "$*" >> "${0%/*}/../external-requests.log"
)SH";

// Beside the engine's folders, never a profile's (a profile id has no space).
constexpr std::string_view kToolsFolder = "Engine Tools";

// The root cache folder, opened beneath its parent: the program's own, and holding no link,
// which only the engine account could have left there when the folder was its own.
Result<files::FileDescriptor> chromium_root_cache_folder(const fs::path& root, const std::optional<process::RunAs>& account) {
    std::error_code ec;
    fs::create_directories(root.parent_path(), ec);
    auto parent = TRY(files::open_folder(root.parent_path().string()));
    auto folder = TRY(chromium_program_folder_at(parent.get(), root.filename().string(), account));
    if (DIR* listing = ::fdopendir(::fcntl(folder.get(), F_DUPFD_CLOEXEC, 0))) {
        std::vector<std::string> links;
        while (const dirent* entry = ::readdir(listing))
            if (struct stat st {}; ::fstatat(folder.get(), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
                links.emplace_back(entry->d_name);
        ::closedir(listing);
        for (const auto& link : links) ::unlinkat(folder.get(), link.c_str(), 0);
    }
    return folder;
}

// The recording openers, the log they append to and the engine's output, made anew in the
// program's tools folder: the openers readable by the engine account, the log writable by its
// group only, the output the program's alone (the engine writes it through its descriptor).
Result<> install_openers(ChromiumEngine::Impl& impl, int tools) {
    auto bin = TRY(chromium_program_folder_at(tools, "bin", impl.account));
    for (const char* name : {"xdg-open", "xdg-email"}) {
        auto opener = TRY(files::open_own_file_at(bin.get(), name, O_WRONLY, 0755, true));
        if (::write(opener.get(), kRecordingOpener.data(), kRecordingOpener.size()) != static_cast<ssize_t>(kRecordingOpener.size()))
            return fail(fmt::format("cannot write the opener {}", name));
    }
    const bool shared = impl.account && impl.account->gid;
    impl.requests_log = TRY(files::open_own_file_at(tools, "external-requests.log", O_RDONLY, shared ? 0620 : 0600, true));
    if (shared && ::fchown(impl.requests_log.get(), ::geteuid(), *impl.account->gid) != 0)
        return fail(fmt::format("cannot open the requests log to {}", kEngineAccount));
    // Appended to across runs; made anew when what is there is not the program's file.
    auto output = files::open_own_file_at(tools, "chromium.log", O_WRONLY | O_APPEND, 0600, false);
    impl.output_log = output ? std::move(*output) : TRY(files::open_own_file_at(tools, "chromium.log", O_WRONLY | O_APPEND, 0600, true));
    return {};
}

// What one read of the requests log may take; no address is longer.
constexpr std::size_t kRequestLogRead = 1 << 16;

// The requests log's lines, "<opener name> <address>", split in one pass over each read: the
// addresses of the lines it ends, in order. A line longer than kRequestLogRead is dropped whole.
class RequestLogLines {
public:
    std::vector<std::string> take(std::string_view bytes) {
        std::vector<std::string> addresses;
        for (;;) {
            const auto end = bytes.find('\n');
            const auto piece = bytes.substr(0, end);
            if (!skipping_ && partial_.size() + piece.size() <= kRequestLogRead) {
                if (end == std::string_view::npos) {
                    partial_.append(piece);
                    return addresses;
                }
                if (partial_.empty()) add(piece, addresses);
                else {
                    partial_.append(piece);
                    add(partial_, addresses);
                }
            } else {
                skipping_ = true;
                if (end == std::string_view::npos) {
                    partial_.clear();
                    return addresses;
                }
            }
            partial_.clear();
            skipping_ = false;
            bytes.remove_prefix(end + 1);
        }
    }

    // `length` bytes left unread (a hole of the file, NULs): part of the line they fall in.
    void skip(std::uint64_t length) {
        if (!skipping_ && partial_.size() + length <= kRequestLogRead) {
            partial_.append(length, '\0');
        } else {
            skipping_ = true;
            partial_.clear();
        }
    }

private:
    static void add(std::string_view line, std::vector<std::string>& addresses) {
        const auto space = line.find(' ');
        if (space != std::string_view::npos && space + 1 < line.size()) addresses.emplace_back(line.substr(space + 1));
    }
    std::string partial_;   // the unfinished line
    bool skipping_ = false; // inside a line past the bound, dropped up to its end
};

// Whether the page may be told of one more external address now; takes it from its allowance.
bool take_external_allowance(ChromiumBrowser& page, const ExternalRequestLimits& limits) {
    const auto now = std::chrono::steady_clock::now();
    auto& allowance = page.external_allowance;
    if (!allowance) allowance = ChromiumBrowser::ExternalAllowance{.left = limits.burst, .since = now};
    if (allowance->left < limits.burst && limits.interval.count() > 0) {
        const auto grown = (now - allowance->since) / limits.interval;
        allowance->left = std::min<std::int64_t>(limits.burst, allowance->left + grown);
        allowance->since += grown * limits.interval;
    }
    if (allowance->left >= limits.burst) allowance->since = now;
    if (allowance->left <= 0) return false;
    --allowance->left;
    return true;
}

// The dropped addresses are reported this long after the first of them: one line for a burst.
constexpr std::chrono::milliseconds kDroppedReportDelay{1000};

void report_dropped_external(std::uint64_t count) {
    if (count == 1) log::warn("[engine] an external address was recorded faster than a page may ask; dropped");
    else if (count > 1) log::warn("[engine] {} external addresses were recorded faster than a page may ask; dropped", count);
}

} // namespace

ChromiumEngine::Impl::~Impl() {
    report_dropped_external(dropped_external); // those whose report came too late
    if (engine_log_fd >= 0) ::close(engine_log_fd);
}

ChromiumEngine::ChromiumEngine(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

ChromiumEngine::~ChromiumEngine() { shut_down(); }

Result<std::unique_ptr<ChromiumEngine>> ChromiumEngine::create(ChromiumOptions options) {
    if (::access(options.program.c_str(), X_OK) != 0)
        return fail(fmt::format("Chromium is not installed at {}", options.program.string()));
    auto impl = std::make_shared<Impl>();
    impl->account = TRY(chromium_engine_account());
    const fs::path root = options.settings.root_cache_path.empty() ? fs::temp_directory_path() / "merivane-cef"
                                                                   : fs::path(options.settings.root_cache_path);
    impl->user_data = root;
    impl->user_data_fd = TRY(chromium_root_cache_folder(root, impl->account));
    impl->engine_dir = root / "Engine";
    impl->tools_dir = root / std::string(kToolsFolder);
    (void)TRY(chromium_engine_folder_at(impl->user_data_fd.get(), "Engine", impl->account));
    auto tools = TRY(chromium_program_folder_at(impl->user_data_fd.get(), std::string(kToolsFolder), impl->account));
    TRY(install_openers(*impl, tools.get()));
    // The helper extension is made anew by path, as none of its names can be another's here.
    if (struct stat st {}; ::fstatat(tools.get(), "Helper", &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode))
        ::unlinkat(tools.get(), "Helper", 0);
    if (auto helper = install_helper_extension(impl->tools_dir / "Helper"))
        impl->helper_dir = *helper;
    else
        log::warn("[engine] the engine runs without its helper extension: {}", helper.error().render());
    impl->extensions = make_ref<ChromiumExtensionManager>();
    impl->options = std::move(options);
    if (!impl->options.on_main) return fail("the engine needs the main loop");
    if (auto log = chromium_open_engine_log(impl->options.settings)) impl->engine_log_fd = *log;
    else log::warn("[engine] the engine log is off: {}", log.error().message());
    make_managers(impl);
    if (::pipe2(impl->opener_watch_stop, O_CLOEXEC) != 0) return fail("cannot make the opener watch's pipe");
    impl->opener_watch = std::thread([raw = impl.get(), weak = std::weak_ptr<Impl>(impl)] { raw->watch_opener_log(weak); });
    return std::unique_ptr<ChromiumEngine>(new ChromiumEngine(std::move(impl)));
}

bool ChromiumEngine::currently_on_main() const { return impl_->options.on_main(); }

bool ChromiumEngine::post_task(Task* task) {
    task->add_ref(); // the engine's reference, dropped with the closure when the loop refuses it
    return impl_->post([held = Ref<Task>::adopt(task)]() mutable { held->execute(); });
}

bool ChromiumEngine::post_delayed_task(Task* task, std::int64_t delay_ms) {
    if (!impl_->options.post_main_delayed) return post_task(task);
    task->add_ref();
    return impl_->options.post_main_delayed([held = Ref<Task>::adopt(task)]() mutable { held->execute(); }, delay_ms);
}

Ref<BrowserView> ChromiumEngine::create_browser_view(Ref<Client> client, std::string_view url, const BrowserSettings&,
                                                     Ref<RequestContext> context) {
    impl_->main_thread.assert_on_owner_or_bind("ChromiumEngine::create_browser_view");
    auto* chromium_context = dynamic_cast<ChromiumRequestContext*>(context.get());
    if (!chromium_context || chromium_context->process()->ended) return {};
    Ref<ChromiumBrowser> browser(new ChromiumBrowser(chromium_context->process(), std::move(client), impl_->next_browser_id++));
    Ref<ChromiumView> view(new ChromiumView(browser));
    browser->start(std::string(url), [view] { view->created_ = true; });
    return Ref<BrowserView>(view);
}

Ref<Window> ChromiumEngine::create_top_level_window(Ref<WindowDelegate> delegate, Ref<BrowserView> view, Rect bounds) {
    impl_->main_thread.assert_on_owner_or_bind("ChromiumEngine::create_top_level_window");
    Ref<ChromiumView> chromium_view(dynamic_cast<ChromiumView*>(view.get()));
    const auto& desktop = impl_->options.desktop_windows;
    std::uint64_t handle = 0;
    if (desktop.create) {
        handle = desktop.create(bounds);
        if (handle == 0) {
            const auto code = win::get_last_error();
            log::error("[engine] a tab window could not be made on the desktop: {}", win::describe_error(code));
            return {};
        }
        if (desktop.set_painter && chromium_view && chromium_view->browser_)
            desktop.set_painter(handle, ChromiumBrowser::window_painter(impl_, chromium_view->browser_->identifier(), handle));
    } else {
        handle = impl_->next_window_handle++;
    }
    Ref<Window> window(new ChromiumWindow(impl_, delegate, std::move(chromium_view), bounds, handle));
    if (delegate) delegate->on_window_created(window);
    return window;
}

// Nothing without the helper extension: it is the registry's only door.
Ref<ExtensionManager> ChromiumEngine::global_extension_manager() {
    return impl_->helper_dir.empty() ? Ref<ExtensionManager>() : Ref<ExtensionManager>(impl_->extensions);
}

void ChromiumEngine::load_unpacked_extension(Ref<RequestContext> context, fs::path folder,
                                             std::function<void(Result<std::string>)> done) {
    impl_->main_thread.assert_on_owner_or_bind("ChromiumEngine::load_unpacked_extension");
    auto* chromium_context = dynamic_cast<ChromiumRequestContext*>(context.get());
    if (!chromium_context || chromium_context->process()->ended) return done(fail("the profile's engine is not running"));
    impl_->extensions->load_unpacked(chromium_context->process(), std::move(folder), std::move(done));
}

void ChromiumEngine::set_page_post_handler(std::function<void(const PagePost&)> handler) {
    impl_->main_thread.assert_on_owner_or_bind("ChromiumEngine::set_page_post_handler");
    impl_->page_posts = std::move(handler);
}

void ChromiumEngine::add_document_start_script(Ref<Browser> browser, std::string source, std::string hook,
                                               std::function<void(bool)> done) {
    impl_->main_thread.assert_on_owner_or_bind("ChromiumEngine::add_document_start_script");
    auto* chromium = dynamic_cast<ChromiumBrowser*>(browser.get());
    if (!chromium) return done(false);
    chromium->add_document_start_script(std::move(source), std::move(hook), std::move(done));
}

bool ChromiumEngine::capture_frame(Ref<Browser> browser, std::function<void(bool)> done) {
    impl_->main_thread.assert_on_owner_or_bind("ChromiumEngine::capture_frame");
    auto* chromium = dynamic_cast<ChromiumBrowser*>(browser.get());
    return chromium && chromium->capture_frame(std::move(done));
}

void ChromiumEngine::Impl::watch_opener_log(std::weak_ptr<Impl> self) {
    ::pthread_setname_np(::pthread_self(), "engine-requests");
    files::FileDescriptor notify(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
    // Written by the batch's task once it has run (or has been dropped unrun).
    auto taken = std::make_shared<files::FileDescriptor>(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (notify.get() < 0 || taken->get() < 0) {
        log::error("[engine] the external requests are not followed: {}", files::system_error_text(errno));
        return;
    }
    ::inotify_add_watch(notify.get(), tools_dir.c_str(), IN_MODIFY | IN_CLOSE_WRITE);
    // Waits for `fd` or the stop; false on the stop. A negative timeout waits for ever.
    const auto wait_for = [&](int fd, int timeout_ms) {
        for (;;) {
            pollfd fds[2] = {{fd, POLLIN, 0}, {opener_watch_stop[0], POLLIN, 0}};
            const int ready = ::poll(fds, 2, timeout_ms);
            if (ready < 0 && errno == EINTR) continue;
            return ready >= 0 && !fds[1].revents;
        }
    };
    std::vector<char> buffer(kRequestLogRead);
    RequestLogLines lines;
    off_t offset = 0;
    std::uint64_t brought = 0; // read in this run, holes left out
    const std::uint64_t bound = options.external_requests.log_bytes;
    bool more = false; // the last read filled the buffer: read on before waiting for a change
    while (brought < bound) {
        if (!wait_for(notify.get(), more ? 0 : -1)) return;
        for (char events[4096]; ::read(notify.get(), events, sizeof events) > 0;) {
        }
        // A hole is skipped, not read: only the engine account makes one, to cost us its reading.
        const off_t data = ::lseek(requests_log.get(), offset, SEEK_DATA);
        if (data < 0 && errno == ENXIO) { // nothing but a hole, if anything, up to the end
            more = false;
            continue;
        }
        if (data > offset) {
            lines.skip(static_cast<std::uint64_t>(data - offset));
            offset = data;
        }
        const auto room = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), bound - brought));
        const ssize_t n = ::pread(requests_log.get(), buffer.data(), room, offset);
        more = n == static_cast<ssize_t>(room);
        if (n <= 0) continue;
        offset += n;
        brought += static_cast<std::uint64_t>(n);
        auto addresses = lines.take(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
        if (addresses.empty()) continue;
        // One task per read, and the next read waits until it has run: the main loop's other
        // work goes on between two batches, and no more than one read's lines wait for it.
        struct Done {
            std::shared_ptr<files::FileDescriptor> fd;
            ~Done() { (void)::eventfd_write(fd->get(), 1); } // the watch waits on it, nothing to report
        };
        auto done = std::make_shared<Done>(taken);
        if (!post([self, done, addresses = std::move(addresses)] {
                if (auto impl = self.lock()) impl->external_addresses_recorded(addresses, self);
            }))
            return; // the loop has ended
        done.reset();
        if (!wait_for(taken->get(), -1)) return;
        eventfd_t count = 0;
        (void)::eventfd_read(taken->get(), &count); // a count for a wake, nothing to report
    }
    // No page asks for this much: what more the log brings in this run is the engine account's.
    log::warn("[engine] the external requests log brought {} bytes in this run; the rest is not read", bound);
}

void ChromiumEngine::Impl::external_addresses_recorded(const std::vector<std::string>& urls,
                                                       const std::weak_ptr<Impl>& self) {
    std::size_t unreported = 0;
    const std::uint64_t dropped_before = dropped_external;
    for (const auto& url : urls) {
        // Taken again for each: a handler may have ended a browser process.
        std::vector<std::shared_ptr<ChromiumProcess>> all;
        {
            std::lock_guard lock(mutex);
            all = processes;
        }
        Ref<ChromiumBrowser> chosen;
        for (auto& p : all)
            for (auto& [target, browser] : p->by_target) {
                if (browser->requested_external == url) {
                    chosen = browser;
                    break;
                }
                if (!chosen && !browser->closing()) chosen = browser;
            }
        if (!chosen) {
            ++unreported;
            continue;
        }
        if (!take_external_allowance(*chosen, options.external_requests)) {
            ++dropped_external;
            continue;
        }
        if (chosen->requested_external == url) chosen->requested_external.clear();
        auto client = chosen->client();
        if (!client) continue;
        bool allow = false;
        if (auto handler = client->get_resource_request_handler(Ref<Browser>(chosen))) handler->on_protocol_execution(url, &allow);
        if (allow) client->on_external_protocol_launched(Ref<Browser>(chosen), url);
    }
    if (unreported == 1) log::warn("[engine] an external address was recorded with no page left to report it");
    else if (unreported > 1) log::warn("[engine] {} external addresses were recorded with no page left to report them", unreported);
    if (dropped_external == dropped_before || dropped_report_due) return;
    // Counted for a while, then said in one line.
    dropped_report_due = true;
    const auto report = [self] {
        auto impl = self.lock();
        if (!impl) return;
        report_dropped_external(impl->dropped_external);
        impl->dropped_external = 0;
        impl->dropped_report_due = false;
    };
    if (!options.post_main_delayed || !options.post_main_delayed(report, kDroppedReportDelay.count())) report();
}

void ChromiumEngine::shut_down(std::chrono::milliseconds grace) {
    impl_->shut = true; // no browser process starts after this
    if (impl_->opener_watch.joinable()) {
        const char stop = 1;
        (void)!::write(impl_->opener_watch_stop[1], &stop, 1);
        impl_->opener_watch.join();
        ::close(impl_->opener_watch_stop[0]);
        ::close(impl_->opener_watch_stop[1]);
    }
    std::vector<std::shared_ptr<ChromiumProcess>> processes;
    {
        std::lock_guard lock(impl_->mutex);
        processes.swap(impl_->processes);
    }
    // Every process is told at once and waited for with the others (and with the removed
    // profiles' processes, which their enders wait for).
    for (auto& p : processes) chromium_tell_process_to_end(*p);
    impl_->enders.stop(); // the removed profiles' processes, ended
    (void)chromium_wait_processes_ended(processes, grace); // what outlived its kill is left: the end goes on
    const bool on_main = impl_->options.on_main();
    for (auto& p : processes) {
        // Its calls are answered with its end and its pages close, on the main thread where their
        // callers wait; the reader's own report of the end is then a no-op.
        if (on_main) {
            p->on_ended();
            continue;
        }
        if (impl_->post([p] { p->on_ended(); })) continue;
        // No main loop is left to run a callback on: nobody can be waiting on one there.
        log::warn("[engine] the main loop has ended: {} call(s) of profile '{}' go unanswered", p->pending.size(),
                  p->profile_id);
        p->ended = true;
        p->pending.clear();
        p->by_target.clear();
    }
}

void ChromiumEngine::finish_landings(std::chrono::steady_clock::time_point deadline) {
    // The processes' downloads are the main thread's: their landings' record is taken there.
    using Found = std::vector<std::shared_ptr<LandingsInFlight>>;
    auto found = std::make_shared<std::promise<Found>>();
    auto answer = found->get_future();
    const bool posted = impl_->post([found, weak = std::weak_ptr<Impl>(impl_)] {
        Found all;
        if (auto impl = weak.lock()) {
            std::lock_guard lock(impl->mutex);
            for (const auto& p : impl->processes)
                if (p->downloads) all.push_back(p->downloads->landings_in_flight());
        }
        found->set_value(std::move(all));
    });
    Found all;
    try {
        if (posted && answer.wait_until(deadline) == std::future_status::ready) all = answer.get();
    } catch (const std::future_error&) {
        return; // the main loop ended without running it: no landing can be found
    }
    bool landed = true;
    for (const auto& landings : all) landed = landings->wait_until(deadline) && landed;
    if (landed) return;
    for (const auto& landings : all) landings->stop();
    log::warn("[engine] a download was still landing at the exit deadline: it is stopped, and its file removed");
    // A stop is seen within one chunk of the copy.
    const auto grace = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    for (const auto& landings : all)
        if (!landings->wait_until(grace)) log::warn("[engine] a stopped landing had not ended 500 ms later");
}

std::vector<pid_t> ChromiumEngine::browser_pids() const {
    std::lock_guard lock(impl_->mutex);
    std::vector<pid_t> out;
    for (const auto& p : impl_->processes) out.push_back(p->pid);
    return out;
}

// ---- the engine's managers ----

void ChromiumEngine::make_managers(const std::shared_ptr<Impl>& impl) {
    std::weak_ptr<Impl> weak = impl;
    impl->notifications = make_ref<ChromiumNotificationManager>();
    impl->preferences = make_ref<ChromiumPreferenceManager>([weak] {
        std::vector<std::shared_ptr<ChromiumProcess>> all;
        if (auto i = weak.lock()) {
            std::lock_guard lock(i->mutex);
            all = i->processes;
        }
        return all;
    });
    // The saved passwords are the engine's default profile's, in a browser process of its own.
    impl->passwords = make_ref<ChromiumPasswordManager>([weak](std::function<void(std::shared_ptr<ChromiumProcess>)> ready) {
        auto i = weak.lock();
        if (!i || i->shut) return ready(nullptr);
        chromium_launch_profile(i, {}, [ready](Ref<RequestContext> context) {
            auto* chromium = dynamic_cast<ChromiumRequestContext*>(context.get());
            ready(chromium ? chromium->process() : nullptr);
        });
    });
}

Ref<PreferenceManager> ChromiumEngine::global_preference_manager() { return Ref<PreferenceManager>(impl_->preferences); }
Ref<PasswordManager> ChromiumEngine::global_password_manager() { return Ref<PasswordManager>(impl_->passwords); }
Ref<NotificationManager> ChromiumEngine::global_notification_manager() {
    return Ref<NotificationManager>(impl_->notifications);
}

std::vector<std::vector<std::string>> ChromiumEngine::command_lines() const {
    std::lock_guard lock(impl_->mutex);
    std::vector<std::vector<std::string>> out;
    for (const auto& p : impl_->processes) out.push_back(p->argv);
    return out;
}

} // namespace merivane::platform::engine::chromium
