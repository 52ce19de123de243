/*
 * Holds the windows, pages, listeners and plugins of a running application and carries traffic
 * between web pages and command handlers. build() must succeed before run(), which creates the
 * declared windows and delivers Ready from the main-thread queue. A page proves its window with a
 * token, attaches a sink, and its calls pass from invoke() through the call gate to dispatch(),
 * where access is checked and a handler chosen. Outgoing events copy the matching sinks and
 * listeners under the mutex and call them after releasing it. stop() closes the gate, waits for
 * calls, runs the stop steps and then takes down queue, transport and pools.
 */
#include "framework/app_core.hpp"

#include <openssl/crypto.h>

#include <cstdio>

#include "framework/access_check.hpp"
#include "framework/native_windows.hpp"
#include "framework/page_bridge.hpp"
#include "framework/transport/ipc_message.hpp"
#include "support/log.hpp"
#include "support/random.hpp"

namespace merivane::framework {

namespace {

constexpr std::string_view plugin_prefix = "plugin:";
constexpr std::size_t token_bytes = 16;

std::string command_not_found(std::string_view name) { return "Command " + std::string(name) + " not found"; }

// Labels end up in page addresses and in the window line on standard output.
bool valid_label(std::string_view label) {
    if (label.empty())
        return false;
    for (char c : label) {
        // Explicit ASCII ranges keep the answer independent of the locale: "main/tab-2" passes,
        // "my window" fails at the space.
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                  c == '_' || c == '/' || c == ':';
        if (!ok)
            return false;
    }
    return true;
}

// A page of the embedded assets, relative to the server root.
Result<std::string> page_path(std::string_view url) {
    if (url.find("://") != std::string_view::npos)
        return fail("window url must be a page of the embedded assets, not " + std::string(url));
    for (char c : url) {
        // The cast keeps bytes above 127 from turning negative and being refused as control
        // characters. A '#' is refused because url_for() appends the token at the end, and a
        // browser does not send what follows '#' to the server.
        if (static_cast<unsigned char>(c) <= ' ' || c == '#')
            return fail("window url contains a character that is not allowed: " + std::string(url));
    }
    // url_for() writes its own slash, so leading ones are dropped: "//a.html" becomes "a.html",
    // and "/" becomes the empty path.
    while (!url.empty() && url.front() == '/')
        url.remove_prefix(1);
    return std::string(url);
}

void print_line(std::string_view line) {
    // A string_view need not end in a null byte, so the length is passed explicitly.
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    // Standard output is usually block-buffered when it goes to a pipe; without the flush a
    // reading process could wait long for the line.
    std::fflush(stdout);
}

} // namespace

// Only stores the parts. Anything that needs a shared or weak pointer to the core waits for
// build(), because none exists while the constructor runs.
AppCore::AppCore(Parts parts)
    : context_(std::move(parts.context)), state_(std::move(parts.state)), engine_(std::move(parts.engine)),
      plugins_(std::move(parts.plugins)), renderer_hook_(std::move(parts.renderer_hook)),
      invoke_handler_(std::move(parts.invoke_handler)), main_thread_commands_(std::move(parts.main_thread_commands)),
      setup_hook_(std::move(parts.setup_hook)),
      line_sink_(parts.line_sink ? std::move(parts.line_sink) : WindowLineSink(print_line)),
      runtime_threads_(parts.runtime_threads), stop_steps_(std::move(parts.stop_steps)) {}

// Does nothing more if stop() has already begun. Otherwise the whole stop runs inside the
// destructor, where shared_from_this() no longer works, so stop() must not call handle().
AppCore::~AppCore() { shutdown(); }

Result<> AppCore::build() {
    if (context_.authority) {
        AuthorityInput authority = context_.authority();
        context_.authority = nullptr; // one-shot
        // Filled in before the transport starts, because dispatch() reads the list without a lock
        // from whichever thread delivers a call.
        access_ = std::move(authority.access_list);
        manifests_ = std::move(authority.manifests);
    }
    // Started ahead of the plugin setups, so that runtime() already works inside them.
    runtime_ = std::make_unique<Runtime>(runtime_threads_);

    if (!context_.assets)
        return fail("the application context has no asset table");
    context_.assets->setup();
    // The order of the list is bridge script, then the global scripts if enabled, then each
    // plugin's scripts in plugin order.
    std::vector<std::string> scripts{std::string(page_bridge_script())};
    if (context_.config.app.with_global_api)
        scripts.insert(scripts.end(), context_.global_scripts.begin(), context_.global_scripts.end());
    for (const auto& plugin : plugins_)
        scripts.insert(scripts.end(), plugin.init_scripts.begin(), plugin.init_scripts.end());
    pages_ = std::make_unique<PageServer>(*context_.assets, context_.config.app.security, std::move(scripts));

    // The page server exists by now, so a request that arrives at once can be answered. The
    // transport gets a weak pointer, which means the core must already be owned by a shared_ptr
    // when build() is called.
    server_ = TRY(transport::LoopbackServer::start(weak_from_this()));
    port_ = server_->port();

    AppHandle app = handle();
    // Setups run last, when port, pages and runtime are available through the handle. The first
    // failure ends the build, and plugins set up before it are not undone here.
    for (auto& plugin : plugins_) {
        if (!plugin.setup)
            continue;
        if (auto done = plugin.setup(app); !done)
            return fail(Error::wrap("plugin " + plugin.name + " failed to set up", std::move(done).error()));
    }
    return {};
}

int AppCore::run(RunEventCallback on_event) {
    if (ran_)
        panic("App::run called twice");
    ran_ = true;
    on_event_ = std::move(on_event);
    // Startup is queued rather than run directly, so that it executes on the main thread inside
    // the loop, as deliver() demands. Created events of the declared windows are queued behind
    // this task, so Ready reaches the callback before them.
    loop_.post([this] {
        for (const auto& config : context_.config.app.windows) {
            // A declared window with create unset is left for the program to open later through
            // create_window().
            if (!config.create)
                continue;
            if (auto created = create_window(config); !created)
                panic("could not create window " + config.label + ": " + created.error().render());
        }
        if (setup_hook_) {
            AppHandle app = handle();
            if (auto done = setup_hook_(app); !done)
                panic("the application could not be set up: " + done.error().render());
        }
        RunEvent ready = run_event::Ready{};
        deliver(ready);
    });
    int code = loop_.run();
    loop_.close();
    return code;
}

void AppCore::shutdown() { stop(App::default_in_flight_limit); }

// Takes a ticket for one call, or returns null once the gate is closed. The ticket is a shared_ptr
// whose deleter lowers the count, so the call stays in flight until the last copy is gone.
std::shared_ptr<void> AppCore::admit_call() {
    std::lock_guard lock(calls_->mutex);
    if (calls_->closed)
        return nullptr;
    // Counted under the same lock that checked closed; otherwise stop() could see zero calls while
    // this one was slipping in.
    ++calls_->in_flight;
    // Points at the gate (never null) and keeps it alive until released.
    return std::shared_ptr<void>(calls_.get(), [gate = calls_](void*) {
        std::lock_guard lock(gate->mutex);
        if (--gate->in_flight == 0)
            gate->idle.notify_all();
    });
}

// True from the moment the gate closes, which is before the calls in flight and the stop steps
// have finished.
bool AppCore::stopping() const {
    std::lock_guard lock(calls_->mutex);
    return calls_->closed;
}

// Before the steps are done this queues the step; afterwards it runs at once on the caller's
// thread, so a late step is not lost.
void AppCore::add_stop_step(StopStep step) {
    {
        std::lock_guard lock(stop_mutex_);
        if (!steps_done_) {
            stop_steps_.push_back(std::move(step));
            return;
        }
    }
    // Run without the mutex, since a step may itself call add_stop_step().
    if (step.run)
        step.run();
}

void AppCore::stop(std::chrono::milliseconds in_flight_limit) {
    {
        std::lock_guard lock(stop_mutex_);
        // A second caller returns straight away, even while the first is still stopping, so a
        // return from here does not prove that the stop is complete.
        if (stop_begun_)
            return;
        stop_begun_ = true;
    }
    // 1. The transport stops taking calls: from here on a call is refused.
    std::size_t left = 0;
    {
        // The wait releases this lock while it sleeps, which lets finishing calls lower the count.
        // With a limit of 2000 ms and one call that never replies, left becomes 1 and the stop
        // goes on.
        std::unique_lock lock(calls_->mutex);
        calls_->closed = true;
        // 2. The calls in flight finish, within the limit.
        if (!calls_->idle.wait_for(lock, in_flight_limit, [&] { return calls_->in_flight == 0; }))
            left = calls_->in_flight;
    }
    if (left > 0)
        log::warn("[stop] {} call(s) still running after {} ms; stopping anyway", left, in_flight_limit.count());
    // 3. The stop steps, last added first (a step added meanwhile runs too).
    for (;;) {
        StopStep step;
        {
            std::lock_guard lock(stop_mutex_);
            if (stop_steps_.empty()) {
                // Set under the lock that found the list empty, so a step added at the same moment
                // is either popped by this loop or run by add_stop_step(), not dropped.
                steps_done_ = true;
                break;
            }
            step = std::move(stop_steps_.back());
            stop_steps_.pop_back();
        }
        if (!step.run)
            continue;
        log::debug("[stop] {}", step.name);
        try {
            // An exception from one step is logged and the remaining steps still run.
            step.run();
        } catch (const std::exception& e) {
            log::error("[stop] step {} failed: {}", step.name, e.what());
        }
    }
    // 4. The main-thread queue, the transport (its thread joined here, so the core is never
    // released on it) and the pools.
    loop_.close();
    // The server and the runtime are null when build() failed, or was not called, before making
    // them.
    if (server_)
        server_->finish();
    if (runtime_)
        runtime_->shutdown();
}

Runtime& AppCore::runtime() const {
    if (!runtime_)
        panic("the runtime exists only once the application is built");
    return *runtime_;
}

// Main thread only. The event is passed by reference so that the callback can change it, as exit()
// relies on.
void AppCore::deliver(RunEvent& event) {
    loop_.checker().assert_on_owner("run event delivery");
    if (on_event_) {
        AppHandle app = handle();
        on_event_(app, event);
    }
}

void AppCore::deliver_window_event(std::string label, run_event::WindowEventKind kind) {
    // The task holds a weak pointer, so a queued event does not keep the core alive; if the core
    // is gone, the event is dropped.
    loop_.post([weak = weak_from_this(), label = std::move(label), kind]() mutable {
        if (auto self = weak.lock()) {
            RunEvent event = run_event::WindowEvent{std::move(label), kind};
            self->deliver(event);
        }
    });
}

// Asks before leaving: the callback gets ExitRequested and may prevent it. exit(3) ends with code
// 3, while a request without a code, as after the last window closes, ends with 0.
void AppCore::exit(std::optional<int> code) {
    loop_.post([weak = weak_from_this(), code] {
        auto self = weak.lock();
        if (!self)
            return;
        RunEvent event = run_event::ExitRequested(code);
        self->deliver(event);
        // Read back from the same event object after delivery, because the callback records its
        // refusal there.
        if (std::get<run_event::ExitRequested>(event).prevented())
            return;
        self->finish(code.value_or(0));
    });
}

// Skips ExitRequested, so the callback cannot hold this exit back; it still receives Exit.
void AppCore::stop_event_loop(int code) {
    loop_.post([weak = weak_from_this(), code] {
        if (auto self = weak.lock())
            self->finish(code);
    });
}

void AppCore::finish(int code) {
    RunEvent event = run_event::Exit{code};
    // Exit is delivered before the loop is told to quit, so the callback sees it while the loop is
    // still running.
    deliver(event);
    loop_.quit(code);
}

// ---- events and pages

Result<> AppCore::emit(std::optional<std::string_view> label, std::string_view event, const Json& payload) {
    return emit_text(label, event, transport::wire_dump(payload));
}

// Without a label the event goes to the pages of all windows. A label narrows the pages only:
// in-process listeners are chosen by event name alone.
Result<> AppCore::emit_text(std::optional<std::string_view> label, std::string_view event, std::string_view payload_json) {
    if (event.empty())
        return fail("an event needs a name");
    const std::string text = transport::ipc_event_text_raw(event, payload_json);
    std::vector<PageSink> sinks;
    std::vector<std::shared_ptr<std::function<void(const Json&)>>> fns;
    {
        std::lock_guard lock(mutex_);
        for (auto& [id, page] : pages_by_id_) {
            if (!label || page.label == *label)
                sinks.push_back(page.sink);
        }
        for (auto& [id, listener] : listeners_) {
            // Copying the shared pointer keeps the function alive after the lock is released, so a
            // listener removed by another thread at this moment may still be called once more.
            if (listener.event == event)
                fns.push_back(listener.fn);
        }
    }
    for (auto& sink : sinks)
        sink(text);
    if (!fns.empty()) {
        // Only in-process listeners need a tree; the pages get the text as written.
        const Json payload = Json::parse(payload_json, nullptr, /*allow_exceptions=*/false);
        // With exceptions off, malformed text parses to a discarded value instead of throwing, and
        // the listeners are called with that.
        for (auto& fn : fns)
            (*fn)(payload);
    }
    return {};
}

ListenerId AppCore::listen(std::string event, std::function<void(const Json&)> listener) {
    // Listeners of both kinds and pages draw from one counter, so an id is not shared between the
    // maps.
    ListenerId id = next_id_.fetch_add(1);
    std::lock_guard lock(mutex_);
    listeners_.emplace(id, Listener{std::move(event), std::make_shared<std::function<void(const Json&)>>(std::move(listener))});
    return id;
}

ListenerId AppCore::listen_payload(const void* key, std::function<void(const void*)> listener) {
    ListenerId id = next_id_.fetch_add(1);
    std::lock_guard lock(mutex_);
    payload_listeners_.emplace(id, PayloadListener{key, std::make_shared<std::function<void(const void*)>>(std::move(listener))});
    // The count is updated under the mutex with every change to the map; deliver_payload() reads
    // it without the lock.
    payload_listener_count_.store(payload_listeners_.size(), std::memory_order_release);
    return id;
}

// Listeners run on the calling thread before this returns, so the payload pointer need only stay
// valid for the call. Keys match by address, not by content.
void AppCore::deliver_payload(const void* key, const void* payload) {
    if (payload_listener_count_.load(std::memory_order_acquire) == 0)
        return;
    std::vector<std::shared_ptr<std::function<void(const void*)>>> fns;
    {
        std::lock_guard lock(mutex_);
        for (auto& [id, listener] : payload_listeners_) {
            if (listener.key == key)
                fns.push_back(listener.fn);
        }
    }
    for (auto& fn : fns)
        (*fn)(payload);
}

void AppCore::unlisten(ListenerId id) {
    std::lock_guard lock(mutex_);
    // An id lives in at most one of the two maps, so one of these erases finds nothing; an unknown
    // id is harmless.
    listeners_.erase(id);
    payload_listeners_.erase(id);
    payload_listener_count_.store(payload_listeners_.size(), std::memory_order_release);
}

// Several pages may attach to one label, each with its own id. The window check and the insertion
// share one lock, so no page can be added to a window that has just closed.
Result<PageId> AppCore::attach_page(std::string_view label, PageSink sink, std::function<void()> on_close) {
    std::lock_guard lock(mutex_);
    if (!windows_.contains(label))
        return fail("no window with label " + std::string(label));
    PageId id = next_id_.fetch_add(1);
    pages_by_id_.emplace(id, Page{std::string(label), std::move(sink), std::move(on_close)});
    return id;
}

// Does not call on_close, which is kept for a window closing under its page. An id that
// close_window() has already removed is ignored.
void AppCore::detach_page(PageId id) {
    std::lock_guard lock(mutex_);
    pages_by_id_.erase(id);
}

Result<> AppCore::send_to_channel(std::string_view label, std::uint32_t channel, const Json& payload) {
    return send_text_to_channel(label, channel, transport::wire_dump(payload));
}

Result<> AppCore::send_text_to_channel(std::string_view label, std::uint32_t channel, std::string_view payload_json) {
    const std::string text = transport::ipc_channel_text_raw(channel, payload_json);
    std::vector<PageSink> sinks;
    {
        std::lock_guard lock(mutex_);
        // An unknown window is an error, but a known window with no attached page succeeds and
        // sends nothing.
        if (!windows_.contains(label))
            return fail("no window with label " + std::string(label));
        for (auto& [id, page] : pages_by_id_) {
            if (page.label == label)
                sinks.push_back(page.sink);
        }
    }
    for (auto& sink : sinks)
        sink(text);
    return {};
}

// ---- windows

std::vector<WindowInfo> AppCore::windows() const {
    std::lock_guard lock(mutex_);
    std::vector<WindowInfo> out;
    for (auto& [label, record] : windows_)
        out.push_back(record.info);
    return out;
}

std::optional<WindowInfo> AppCore::window(std::string_view label) const {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end())
        return std::nullopt;
    return it->second.info;
}

std::string AppCore::url_for(const WindowRecord& record) const {
    const std::string& page = record.info.url;
    // The token joins an existing query or starts one: "index.html" gets "?token=",
    // "index.html?tab=2" gets "&token=". Callers hold the mutex while the record belongs to the
    // map.
    return "http://127.0.0.1:" + std::to_string(port_) + "/" + page + (page.find('?') == std::string::npos ? "?" : "&") +
           "token=" + record.token;
}

Result<WindowInfo> AppCore::create_window(const WindowConfig& config) {
    if (!valid_label(config.label))
        return fail("invalid window label '" + config.label + "': use letters, digits, '-', '_', '/' and ':'");
    std::string page = TRY(page_path(config.url));
    WindowRecord record;
    // A window starts focused only if it is also visible.
    record.info = WindowInfo{config.label, config.title, std::move(page), config.width, config.height,
                             config.fullscreen, config.visible, config.visible && config.focus};
    record.token = random::hex_token(token_bytes);
    std::string line;
    {
        std::lock_guard lock(mutex_);
        if (windows_.contains(config.label))
            return fail("a window with label " + config.label + " already exists");
        // A window that opens focused takes the flag from all the others.
        if (record.info.focused) {
            for (auto& [label, other] : windows_)
                other.info.focused = false;
        }
        line = "window " + config.label + " " + url_for(record);
        windows_.emplace(config.label, record);
    }
    // The model window is made outside the lock: the desktop sends its messages synchronously.
    const platform::win::Hwnd native = make_native_window(config);
    std::optional<platform::win::Rect> windowed;
    // The rectangle returned here is kept in the record; its presence is what marks the window as
    // full screen.
    if (native && config.fullscreen)
        windowed = cover_monitor(native);
    {
        std::lock_guard lock(mutex_);
        if (auto it = windows_.find(config.label); it != windows_.end()) {
            it->second.native = native;
            it->second.windowed_rect = windowed;
        }
    }
    // A missing native window does not fail the call: the line is still written, Created is still
    // sent, and native_window() reports the problem to those who need the handle.
    if (!native)
        log::warn("window {}: its native window could not be made: {}", config.label,
                     platform::win::describe_error(platform::win::get_last_error()));
    line_sink_(line);
    deliver_window_event(config.label, run_event::WindowEventKind::Created);
    return record.info;
}

Result<platform::win::Hwnd> AppCore::native_window(std::string_view label) const {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end())
        return fail("no window with label " + std::string(label));
    // The handle is also checked with the system, because a stored value can outlive the window it
    // named.
    if (!it->second.native || !platform::win::is_window(it->second.native))
        return fail("window " + std::string(label) + " has no native window");
    return it->second.native;
}

Result<> AppCore::set_native_fullscreen(std::string_view label, bool fullscreen) {
    // native_window() takes the mutex itself, and std::mutex is not recursive, so this must come
    // before the lock below.
    const auto native = TRY(native_window(label));
    std::optional<platform::win::Rect> back;
    {
        std::lock_guard lock(mutex_);
        auto it = windows_.find(label);
        if (it == windows_.end())
            return fail("no window with label " + std::string(label));
        // A stored rectangle means full screen, so a request for the state the window is already
        // in ends here.
        if (fullscreen == it->second.windowed_rect.has_value())
            return {};
        // When leaving full screen the rectangle is known to exist, so dereferencing back below is
        // valid; when entering, there was none and back stays empty.
        back = std::exchange(it->second.windowed_rect, std::nullopt);
    }
    if (!fullscreen)
        return restore_from_cover(native, *back);
    auto windowed = cover_monitor(native);
    std::lock_guard lock(mutex_);
    // The window may have closed while the mutex was free, so it is looked up again.
    if (auto it = windows_.find(label); it != windows_.end())
        it->second.windowed_rect = windowed;
    return {};
}

Result<> AppCore::close_window(std::string_view label) {
    std::vector<std::function<void()>> closers;
    platform::win::Hwnd native = 0;
    bool last = false;
    {
        std::lock_guard lock(mutex_);
        auto it = windows_.find(label);
        if (it == windows_.end())
            return fail("no window with label " + std::string(label));
        native = it->second.native;
        // Once the record is gone its token no longer resolves, so no new page can attach while
        // the old ones are being closed.
        windows_.erase(it);
        for (auto page = pages_by_id_.begin(); page != pages_by_id_.end();) {
            if (page->second.label == label) {
                // The callbacks are moved out and called after the lock is released, so they may
                // call detach_page() without deadlock.
                if (page->second.on_close)
                    closers.push_back(std::move(page->second.on_close));
                page = pages_by_id_.erase(page);
            } else {
                ++page;
            }
        }
        // Decided under the lock that removed the record, so of two windows closing at the same
        // time only one sees an empty map and requests the exit.
        last = windows_.empty();
    }
    for (auto& close : closers)
        close();
    if (native)
        platform::win::destroy_window(native);
    deliver_window_event(std::string(label), run_event::WindowEventKind::Destroyed);
    // Requested after Destroyed has been queued, so the callback hears of the closed window before
    // the exit request.
    if (last)
        exit(std::nullopt);
    return {};
}

Result<> AppCore::update_window(std::string_view label, const std::function<void(WindowInfo&)>& change) {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end())
        return fail("no window with label " + std::string(label));
    // The change runs with the mutex held, so it must not call back into the core, and no window
    // event is sent for it.
    change(it->second.info);
    return {};
}

// Moves focus and also makes the window visible. With A focused, focusing B sends Unfocused for A
// and then Focused for B; focusing B again sends nothing.
Result<> AppCore::set_focus(std::string_view label) {
    std::optional<std::string> lost;
    {
        std::lock_guard lock(mutex_);
        auto it = windows_.find(label);
        if (it == windows_.end())
            return fail("no window with label " + std::string(label));
        if (it->second.info.focused)
            return {};
        for (auto& [other_label, other] : windows_) {
            if (other.info.focused)
                lost = other_label;
            other.info.focused = false;
        }
        it->second.info.focused = true;
        it->second.info.visible = true;
    }
    if (lost)
        deliver_window_event(*lost, run_event::WindowEventKind::Unfocused);
    deliver_window_event(std::string(label), run_event::WindowEventKind::Focused);
    return {};
}

std::optional<std::string> AppCore::page_url(std::string_view label) const {
    std::lock_guard lock(mutex_);
    auto it = windows_.find(label);
    if (it == windows_.end())
        return std::nullopt;
    return url_for(it->second);
}

void AppCore::notify_renderer_terminated(std::string_view label, RendererTermination report) {
    loop_.post([weak = weak_from_this(), label = std::string(label), report = std::move(report)] {
        auto self = weak.lock();
        if (!self || !self->renderer_hook_)
            return;
        // Works on a copy of the window's info taken when the task runs; if the window has closed
        // by then, the report is dropped.
        if (auto info = self->window(label))
            self->renderer_hook_(*info, report);
    });
}

// ---- transport host

HttpAnswer AppCore::serve_page(std::string_view target) {
    if (!pages_)
        return {503, "text/plain; charset=utf-8", "the application is not built", {}};
    return pages_->serve(target);
}

std::optional<std::string> AppCore::label_for_token(std::string_view token) {
    std::lock_guard lock(mutex_);
    std::optional<std::string> found;
    // Every record is compared in constant time, so the answer's timing tells nothing about tokens.
    for (auto& [label, record] : windows_) {
        // The lengths must match first, because CRYPTO_memcmp reads the same number of bytes from
        // both sides.
        if (record.token.size() == token.size() && CRYPTO_memcmp(record.token.data(), token.data(), token.size()) == 0)
            found = label;
    }
    return found;
}

Result<transport::TransportHost::PageBinding> AppCore::attach_page_by_token(std::string_view token, PageSink sink,
                                                                             std::function<void()> on_close) {
    auto label = label_for_token(token);
    if (!label)
        return fail("missing or invalid window token");
    // The window may close between the lookup and the attach; attach_page checks again.
    PageId id = TRY(attach_page(*label, std::move(sink), std::move(on_close)));
    return PageBinding{id, std::move(*label)};
}

void AppCore::invoke(std::string label, std::string command, InvokePayload payload, ReplySink on_reply) {
    // The responder gets its own copy of the command name, since the original is moved into the
    // invocation below.
    Responder responder(command, std::move(on_reply));
    auto ticket = admit_call();
    // Noted before the ticket is moved away; afterwards the pointer is null for admitted calls
    // too.
    const bool refused = !ticket;
    if (ticket)
        responder.hold(std::move(ticket));
    CommandInvocation invocation(handle(), std::move(label), std::move(command), std::move(payload),
                                 std::move(responder));
    if (refused) {
        // Refused where it arrives, in the handler's form when it has one; nothing runs.
        invocation.shutting_down_ = true;
        // A handler that returns true has taken care of the answer; otherwise the plain message is
        // sent.
        if (!invoke_handler_ || !invoke_handler_(invocation))
            invocation.reject(Json(std::string(shutting_down_message)));
        return;
    }
    // Dispatched right here unless the command is one for the main thread and this is another
    // thread.
    if (!main_thread_commands_ || !main_thread_commands_(invocation.command()) || loop_.on_main_thread()) {
        dispatch(std::move(invocation));
        return;
    }
    // The ticket travels with the invocation's responder, so a call waiting in the queue still
    // counts as in flight.
    loop_.post([weak = weak_from_this(), invocation = std::move(invocation)]() mutable {
        if (auto self = weak.lock())
            self->dispatch(std::move(invocation));
    });
}

// Reads only what is fixed once built (access list, plugins, handler), so any thread may run it.
void AppCore::dispatch(CommandInvocation invocation) {
    const std::string& name = invocation.command();
    if (name.starts_with(plugin_prefix)) {
        const std::size_t bar = name.find('|', plugin_prefix.size());
        // For "plugin:fs|read" the prefix is 7 characters and the bar is at 9, giving "fs" and
        // "read". "plugin:|read" has no name and "plugin:fs|" no command, so both are answered as
        // not found.
        if (bar == std::string::npos || bar == plugin_prefix.size() || bar + 1 == name.size()) {
            invocation.reject(Json(command_not_found(name)));
            return;
        }
        auto admitted = check_plugin_access(access_, name, invocation.window_label());
        if (!admitted) {
            invocation.reject(Json(admitted.error().render()));
            return;
        }
        // Stored before a handler runs, so that the plugin can read the scopes it was admitted
        // with.
        invocation.admission_ = std::move(*admitted);
        invocation.plugin_name_ = name.substr(plugin_prefix.size(), bar - plugin_prefix.size());
        invocation.plugin_command_ = name.substr(bar + 1);
        // Plugins sharing the name are tried in order until one returns true; the built-in window
        // commands come after them.
        for (auto& plugin : plugins_) {
            if (plugin.name == invocation.plugin_name_ && plugin.command_handler && plugin.command_handler(invocation))
                return;
        }
        if (serve_window_plugin_command(invocation))
            return;
        invocation.reject(Json("plugin command " + name + " is not available in this build"));
        return;
    }
    // The program's own commands are checked only when the access list asks for it; otherwise they
    // go straight to the handler.
    if (access_.own_commands) {
        if (auto admitted = check_plugin_access(access_, name, invocation.window_label()); !admitted) {
            invocation.reject(Json(admitted.error().render()));
            return;
        }
    }
    if (invoke_handler_ && invoke_handler_(invocation))
        return;
    invocation.reject(Json(command_not_found(name)));
}

} // namespace merivane::framework
