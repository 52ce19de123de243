#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "framework/app.hpp"
#include "framework/builder.hpp"
#include "framework/context.hpp"
#include "framework/invocation.hpp"
#include "framework/main_loop.hpp"
#include "framework/page_server.hpp"
#include "framework/runtime.hpp"
#include "framework/transport/loopback_server.hpp"
#include "framework/transport/transport_host.hpp"
#include "platform/win/desktop.hpp"

namespace merivane::framework {

// The shared state behind App and AppHandle. Window records, pages and listeners are guarded by
// one mutex, never held while a page sink, listener or handler runs. Run events and the hooks run
// on the main thread; a command is dispatched on the thread that delivers it unless it is one
// of the main-thread commands.
class AppCore : public transport::TransportHost, public std::enable_shared_from_this<AppCore> {
public:
    struct Parts {
        GeneratedContext context;
        std::shared_ptr<StateRegistry> state;
        platform::engine::EngineSettings engine;
        std::vector<Plugin> plugins;
        RendererTerminatedHook renderer_hook;
        InvokeHandler invoke_handler;
        MainThreadCommands main_thread_commands;
        SetupHook setup_hook;
        WindowLineSink line_sink;
        std::size_t runtime_threads = 0;
        std::vector<StopStep> stop_steps;
    };

    explicit AppCore(Parts parts);
    ~AppCore() override;

    // Resolves the access list, starts the runtime and the transport, runs the plugin setups.
    Result<> build();
    int run(RunEventCallback on_event);
    // The orderly stop (App::stop); the handle stays usable but inert afterwards.
    void stop(std::chrono::milliseconds in_flight_limit);
    // stop() with the default limit.
    void shutdown();
    void add_stop_step(StopStep step);
    bool stopping() const;

    // Events and pages.
    Result<> emit(std::optional<std::string_view> label, std::string_view event, const Json& payload);
    Result<> emit_text(std::optional<std::string_view> label, std::string_view event, std::string_view payload_json);
    ListenerId listen(std::string event, std::function<void(const Json&)> listener);
    // Typed listeners, by the key of their event type (AppHandle::listen<E>), called with the payload.
    ListenerId listen_payload(const void* key, std::function<void(const void*)> listener);
    void deliver_payload(const void* key, const void* payload);
    void unlisten(ListenerId id);
    Result<PageId> attach_page(std::string_view label, PageSink sink, std::function<void()> on_close);
    Result<> send_to_channel(std::string_view label, std::uint32_t channel, const Json& payload);
    Result<> send_text_to_channel(std::string_view label, std::uint32_t channel, std::string_view payload_json);

    // Windows.
    std::vector<WindowInfo> windows() const;
    std::optional<WindowInfo> window(std::string_view label) const;
    Result<WindowInfo> create_window(const WindowConfig& config);
    Result<> close_window(std::string_view label);
    Result<> update_window(std::string_view label, const std::function<void(WindowInfo&)>& change);
    Result<> set_focus(std::string_view label);
    std::optional<std::string> page_url(std::string_view label) const;
    // The model window a window owns (made with its record, destroyed when it closes).
    Result<platform::win::Hwnd> native_window(std::string_view label) const;
    // Full screen on the model: the window covers its monitor and comes back to the rectangle it had.
    Result<> set_native_fullscreen(std::string_view label, bool fullscreen);

    bool post(MainLoop::Task task) { return loop_.post(std::move(task)); }
    bool on_main_thread() const { return loop_.on_main_thread(); }
    const ThreadChecker& main_thread() const { return loop_.checker(); }
    void exit(std::optional<int> code);
    void stop_event_loop(int code);
    void notify_renderer_terminated(std::string_view label, RendererTermination report);

    StateRegistry& state() const { return *state_; }
    const AppConfig& config() const { return context_.config; }
    const platform::engine::EngineSettings& engine_settings() const { return engine_; }
    const AccessList& access_list() const { return access_; }
    Runtime& runtime() const;
    std::uint16_t port() const { return port_; }

    // TransportHost
    HttpAnswer serve_page(std::string_view target) override;
    std::optional<std::string> label_for_token(std::string_view token) override;
    Result<PageBinding> attach_page_by_token(std::string_view token, PageSink sink,
                                             std::function<void()> on_close) override;
    void detach_page(PageId id) override;
    void invoke(std::string label, std::string command, InvokePayload payload, ReplySink on_reply) override;

private:
    struct WindowRecord {
        WindowInfo info;
        std::string token;
        platform::win::Hwnd native = 0;
        std::optional<platform::win::Rect> windowed_rect; // while full screen
    };
    struct Page {
        std::string label;
        PageSink sink;
        std::function<void()> on_close;
    };
    struct Listener {
        std::string event;
        std::shared_ptr<std::function<void(const Json&)>> fn;
    };
    struct PayloadListener {
        const void* key;
        std::shared_ptr<std::function<void(const void*)>> fn;
    };

    AppHandle handle() { return AppHandle(shared_from_this()); }
    void dispatch(CommandInvocation invocation);
    void deliver(RunEvent& event);
    void deliver_window_event(std::string label, run_event::WindowEventKind kind);
    void finish(int code);
    std::string url_for(const WindowRecord& record) const;

    GeneratedContext context_;
    std::shared_ptr<StateRegistry> state_;
    platform::engine::EngineSettings engine_;
    std::vector<Plugin> plugins_;
    RendererTerminatedHook renderer_hook_;
    InvokeHandler invoke_handler_;
    MainThreadCommands main_thread_commands_;
    SetupHook setup_hook_;
    WindowLineSink line_sink_;
    std::size_t runtime_threads_;

    AccessList access_;
    PermissionManifests manifests_;
    std::unique_ptr<Runtime> runtime_;
    std::unique_ptr<PageServer> pages_;
    std::unique_ptr<transport::LoopbackServer> server_;
    std::uint16_t port_ = 0;

    MainLoop loop_;
    RunEventCallback on_event_; // main thread only
    bool ran_ = false;

    mutable std::mutex mutex_;
    std::map<std::string, WindowRecord, std::less<>> windows_;
    std::map<PageId, Page> pages_by_id_;
    std::map<ListenerId, Listener> listeners_;
    std::map<ListenerId, PayloadListener> payload_listeners_;
    std::atomic<std::size_t> payload_listener_count_{0}; // lets a delivery with none skip the lock
    std::atomic<std::uint64_t> next_id_{1};

    // Calls admitted and not yet replied to; closed when the stop begins. Shared with the tickets,
    // which may outlive the core.
    struct CallGate {
        std::mutex mutex;
        std::condition_variable idle;
        bool closed = false;
        std::size_t in_flight = 0;
    };
    std::shared_ptr<CallGate> calls_ = std::make_shared<CallGate>();
    // Held while a ticket is taken: nullptr once the gate has closed.
    std::shared_ptr<void> admit_call();

    std::mutex stop_mutex_; // guards the three below
    std::vector<StopStep> stop_steps_;
    bool stop_begun_ = false;
    bool steps_done_ = false;
};

} // namespace merivane::framework
