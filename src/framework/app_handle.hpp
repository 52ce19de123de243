#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/acl.hpp"
#include "framework/config.hpp"
#include "framework/invoke_types.hpp"
#include "framework/state_registry.hpp"
#include "framework/thread_checker.hpp"
#include "framework/window.hpp"
#include "platform/engine/settings.hpp"
#include "support/json.hpp"
#include "support/result.hpp"

namespace merivane::framework {

class AppCore;
class Runtime;

using ListenerId = std::uint64_t;

namespace detail {
// One address per event type: the key of its typed listeners.
template <class E>
inline constexpr char payload_key = 0;
} // namespace detail

// The text of the refusal a call gets once the application has begun to stop.
inline constexpr std::string_view shutting_down_message = "the application is shutting down";

// One step of the orderly stop (App::stop): the steps run on the stopping thread in reverse
// order of adding, after the transport has stopped taking calls and the calls in flight have
// finished, before the pools and the runtime stop. A step must return: it stops what its area
// started (threads, children, watchers) and joins it.
struct StopStep {
    std::string name;
    std::function<void()> run;
};
using PageId = std::uint64_t;

// Receives the text of each message addressed to one page: {"event":..,"payload":..} or
// {"channel":n,"payload":..}. Called on any thread; must not block.
using PageSink = std::function<void(const std::string& message)>;

// A cheap, copyable handle on the running application. Every member is thread-safe. Window
// operations and event delivery take effect at once on the window records; listeners run on the
// emitting thread. After the application has been destroyed the handle stays valid but inert.
class AppHandle {
public:
    explicit AppHandle(std::shared_ptr<AppCore> core) : core_(std::move(core)) {}

    // Events: to every window's pages and to the in-process listeners of the event.
    Result<> emit(std::string_view event, const Json& payload) const;
    // To the pages of one window (and the in-process listeners). An unknown label reaches no page.
    Result<> emit_to(std::string_view label, std::string_view event, const Json& payload) const;
    // The same with the payload already written as compact JSON text (the wire writer's output): it
    // goes out as it stands; in-process listeners get it parsed.
    Result<> emit_text(std::string_view event, std::string_view payload_json) const;
    Result<> emit_text_to(std::string_view label, std::string_view event, std::string_view payload_json) const;
    ListenerId listen(std::string event, std::function<void(const Json& payload)> listener) const;
    // A listener of event type E (a type with a `Payload`), called with the payload itself before
    // the typed emitter writes it as text (commands::emit), on the emitting thread. An event sent
    // only as text (emit, emit_text) does not reach it. unlisten takes its id too.
    template <class E>
    ListenerId listen(std::function<void(const typename E::Payload& payload)> listener) const {
        return listen_payload(&detail::payload_key<E>, [fn = std::move(listener)](const void* payload) {
            fn(*static_cast<const typename E::Payload*>(payload));
        });
    }
    // Hands `payload` to the listeners of E: the typed emitters call it before they write the text.
    template <class E>
    void deliver(const typename E::Payload& payload) const {
        deliver_payload(&detail::payload_key<E>, &payload);
    }
    void unlisten(ListenerId id) const;

    // Windows, by label.
    std::vector<WindowInfo> windows() const;
    std::optional<WindowInfo> window(std::string_view label) const;
    // Creates a window (fails when the label is taken), gives it a fresh page token and prints
    // its line on standard output.
    Result<WindowInfo> create_window(const WindowConfig& config) const;
    // Closes a window: its token stops working and its pages are disconnected. When the last
    // window closes, the event loop is asked to exit (ExitRequested without a code).
    Result<> close_window(std::string_view label) const;
    Result<> set_title(std::string_view label, std::string title) const;
    Result<> set_size(std::string_view label, double width, double height) const;
    Result<> set_fullscreen(std::string_view label, bool fullscreen) const;
    Result<> set_visible(std::string_view label, bool visible) const;
    // Focuses one window; the window that had the focus loses it.
    Result<> set_focus(std::string_view label) const;
    // The address a browser opens for the window's page, token included; nothing for an unknown label.
    std::optional<std::string> page_url(std::string_view label) const;

    // Values to a page channel: {"channel":id,"payload":value} to the window's pages.
    Result<> send_to_channel(std::string_view label, std::uint32_t channel, const Json& payload) const;
    // The same with the payload already written as compact JSON text.
    Result<> send_text_to_channel(std::string_view label, std::uint32_t channel, std::string_view payload_json) const;

    // In-process pages: the transport attaches each connected page this way; tests do the same.
    // `on_close` runs when the window closes. Fails for an unknown label.
    Result<PageId> attach_page(std::string_view label, PageSink sink, std::function<void()> on_close = {}) const;
    void detach_page(PageId id) const;

    // Calls a command as the page of window `label` would, through the same path as the transport:
    // dispatched on the calling thread unless it is one of the builder's main-thread commands.
    void invoke(std::string label, std::string command, InvokePayload payload, ReplySink on_reply) const;

    // The main thread's task queue. Tasks posted before the loop runs wait for it; tasks left
    // when the loop has ended are dropped. False when the queue refused the task (the loop has
    // ended), which is then dropped at once.
    bool post(std::move_only_function<void()> task) const;
    bool on_main_thread() const;
    // The main thread's checker: bound while the loop runs, unbound (accepting every thread) before.
    const ThreadChecker& main_thread() const;

    // Managed state.
    template <class T>
    std::shared_ptr<T> state() const {
        return state_registry().get<T>();
    }
    // A second manage of one type stops the program.
    template <class T>
    void manage(std::shared_ptr<T> value) const {
        state_registry().manage<T>(std::move(value));
    }
    // The state of type T, created by `make()` on first use (see StateRegistry::get_or_manage):
    // for state that belongs to this application and is reached before anyone installs it.
    template <class T, class Make>
    std::shared_ptr<T> state_or_manage(Make&& make) const {
        return state_registry().get_or_manage<T>(std::forward<Make>(make));
    }
    StateRegistry& state_registry() const;

    // Adds a step to the orderly stop (see StopStep). Once the stop has run the steps, a step
    // added later runs at once.
    void add_stop_step(std::string name, std::function<void()> run) const;
    // True once the stop has begun: calls are refused from then on.
    bool stopping() const;

    // Asks the loop to exit with the code: raises ExitRequested, which the run-event callback may prevent.
    void exit(int code) const;
    // Ends the loop with the code without asking (Exit is still delivered).
    void stop_event_loop(int code) const;

    // The engine reports that a window's renderer process ended; runs the renderer-termination
    // hook on the main thread.
    void notify_renderer_terminated(std::string_view label, RendererTermination report) const;

    const AppConfig& config() const;
    const platform::engine::EngineSettings& engine_settings() const;
    const AccessList& access_list() const;
    Runtime& runtime() const;
    // The loopback transport's port (0 before the application is built).
    std::uint16_t ipc_port() const;

    const std::shared_ptr<AppCore>& core() const { return core_; }

private:
    ListenerId listen_payload(const void* key, std::function<void(const void*)> listener) const;
    void deliver_payload(const void* key, const void* payload) const;

    std::shared_ptr<AppCore> core_;
};

// The process-wide application handle, set once. A second set is a panic.
void set_app_handle(AppHandle handle);
// Nothing until set_app_handle has been called.
const AppHandle* app_handle();

} // namespace merivane::framework
