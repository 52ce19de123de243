#include "platform/engine/chromium/chromium_engine.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>


#include <fmt/format.h>

#include "platform/engine/chromium/chromium_browser.hpp"
#include "platform/engine/chromium/chromium_page_services.hpp"
#include "platform/engine/chromium/chromium_passwords.hpp"
#include "platform/engine/chromium/chromium_preferences.hpp"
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

} // namespace

ChromiumEngine::Impl::~Impl() {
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
    const int notify = ::inotify_init1(IN_CLOEXEC);
    if (notify < 0) return;
    ::inotify_add_watch(notify, tools_dir.c_str(), IN_MODIFY | IN_CLOSE_WRITE);
    off_t offset = 0;
    std::string partial;
    for (;;) {
        pollfd fds[2] = {{notify, POLLIN, 0}, {opener_watch_stop[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[1].revents) break;
        char events[4096];
        if (::read(notify, events, sizeof events) <= 0) continue;
        char chunk[4096];
        for (ssize_t n; (n = ::pread(requests_log.get(), chunk, sizeof chunk, offset)) > 0;) {
            offset += n;
            partial.append(chunk, static_cast<std::size_t>(n));
        }
        // No address is that long: a line past the bound is dropped up to its end.
        if (partial.size() > (1 << 16) && partial.find('\n') == std::string::npos) partial.clear();
        std::size_t end;
        while ((end = partial.find('\n')) != std::string::npos) {
            std::string line = partial.substr(0, end);
            partial.erase(0, end + 1);
            // "<opener name> <address>"
            const auto space = line.find(' ');
            if (space == std::string::npos || space + 1 >= line.size()) continue;
            post([self, url = line.substr(space + 1)] {
                if (auto impl = self.lock()) impl->external_address_recorded(url);
            });
        }
    }
    ::close(notify);
}

void ChromiumEngine::Impl::external_address_recorded(const std::string& url) {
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
        log::warn("[engine] an external address was recorded with no page left to report it");
        return;
    }
    if (chosen->requested_external == url) chosen->requested_external.clear();
    auto client = chosen->client();
    if (!client) return;
    bool allow = false;
    if (auto handler = client->get_resource_request_handler(Ref<Browser>(chosen))) handler->on_protocol_execution(url, &allow);
    if (allow) client->on_external_protocol_launched(Ref<Browser>(chosen), url);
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
    impl_->enders.stop(); // the removed profiles' processes, ended
    const bool on_main = impl_->options.on_main();
    for (auto& p : processes) {
        (void)chromium_end_process(*p, grace);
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
