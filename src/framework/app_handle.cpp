#include "framework/app_handle.hpp"

#include <atomic>
#include <cmath>
#include <mutex>

#include "framework/app_core.hpp"
#include "framework/native_windows.hpp"

namespace merivane::framework {

Result<> AppHandle::emit(std::string_view event, const Json& payload) const {
    return core_->emit(std::nullopt, event, payload);
}

Result<> AppHandle::emit_to(std::string_view label, std::string_view event, const Json& payload) const {
    return core_->emit(label, event, payload);
}

Result<> AppHandle::emit_text(std::string_view event, std::string_view payload_json) const {
    return core_->emit_text(std::nullopt, event, payload_json);
}

Result<> AppHandle::emit_text_to(std::string_view label, std::string_view event, std::string_view payload_json) const {
    return core_->emit_text(label, event, payload_json);
}

ListenerId AppHandle::listen(std::string event, std::function<void(const Json&)> listener) const {
    return core_->listen(std::move(event), std::move(listener));
}

ListenerId AppHandle::listen_payload(const void* key, std::function<void(const void*)> listener) const {
    return core_->listen_payload(key, std::move(listener));
}

void AppHandle::deliver_payload(const void* key, const void* payload) const { core_->deliver_payload(key, payload); }

void AppHandle::unlisten(ListenerId id) const { core_->unlisten(id); }

std::vector<WindowInfo> AppHandle::windows() const { return core_->windows(); }

std::optional<WindowInfo> AppHandle::window(std::string_view label) const { return core_->window(label); }

Result<WindowInfo> AppHandle::create_window(const WindowConfig& config) const { return core_->create_window(config); }

Result<> AppHandle::close_window(std::string_view label) const { return core_->close_window(label); }

Result<> AppHandle::set_title(std::string_view label, std::string title) const {
    return core_->update_window(label, [&](WindowInfo& info) { info.title = std::move(title); });
}

// The record changes first; its model window follows (a window without one keeps the record).
Result<> AppHandle::set_size(std::string_view label, double width, double height) const {
    if (!(width > 0) || !(height > 0))
        return fail("a window size must be positive");
    TRY(core_->update_window(label, [&](WindowInfo& info) {
        info.width = width;
        info.height = height;
    }));
    if (auto native = core_->native_window(label)) {
        const auto dpi = platform::win::get_dpi_for_window(*native);
        const double scale = dpi == 0 ? 1.0 : dpi / 96.0;
        platform::win::set_window_pos(*native, 0, 0, 0, static_cast<std::int32_t>(std::lround(width * scale)),
                                      static_cast<std::int32_t>(std::lround(height * scale)),
                                      platform::win::kSwpNoMove | platform::win::kSwpNoZOrder |
                                          platform::win::kSwpNoActivate);
    }
    return {};
}

Result<> AppHandle::set_fullscreen(std::string_view label, bool fullscreen) const {
    TRY(core_->update_window(label, [&](WindowInfo& info) { info.fullscreen = fullscreen; }));
    if (core_->native_window(label))
        TRY(core_->set_native_fullscreen(label, fullscreen));
    return {};
}

Result<> AppHandle::set_visible(std::string_view label, bool visible) const {
    TRY(core_->update_window(label, [&](WindowInfo& info) {
        info.visible = visible;
        if (!visible)
            info.focused = false;
    }));
    if (auto native = core_->native_window(label))
        platform::win::show_window(*native, visible ? platform::win::kSwShow : platform::win::kSwHide);
    return {};
}

// The record's focus, then the model window as the foreground window with the keyboard focus.
Result<> AppHandle::set_focus(std::string_view label) const {
    TRY(core_->set_focus(label));
    if (auto native = core_->native_window(label)) {
        if (!platform::win::set_foreground_window(*native))
            return fail("the desktop refused to bring window " + std::string(label) + " to the foreground");
        platform::win::set_focus(*native);
    }
    return {};
}

std::optional<std::string> AppHandle::page_url(std::string_view label) const { return core_->page_url(label); }

Result<> AppHandle::send_to_channel(std::string_view label, std::uint32_t channel, const Json& payload) const {
    return core_->send_to_channel(label, channel, payload);
}

Result<> AppHandle::send_text_to_channel(std::string_view label, std::uint32_t channel,
                                         std::string_view payload_json) const {
    return core_->send_text_to_channel(label, channel, payload_json);
}

Result<PageId> AppHandle::attach_page(std::string_view label, PageSink sink, std::function<void()> on_close) const {
    return core_->attach_page(label, std::move(sink), std::move(on_close));
}

void AppHandle::detach_page(PageId id) const { core_->detach_page(id); }

void AppHandle::invoke(std::string label, std::string command, InvokePayload payload, ReplySink on_reply) const {
    core_->invoke(std::move(label), std::move(command), std::move(payload), std::move(on_reply));
}

bool AppHandle::post(std::move_only_function<void()> task) const { return core_->post(std::move(task)); }

bool AppHandle::on_main_thread() const { return core_->on_main_thread(); }
const ThreadChecker& AppHandle::main_thread() const { return core_->main_thread(); }

StateRegistry& AppHandle::state_registry() const { return core_->state(); }

void AppHandle::exit(int code) const { core_->exit(code); }

void AppHandle::stop_event_loop(int code) const { core_->stop_event_loop(code); }

void AppHandle::notify_renderer_terminated(std::string_view label, RendererTermination report) const {
    core_->notify_renderer_terminated(label, std::move(report));
}

void AppHandle::add_stop_step(std::string name, std::function<void()> run) const {
    core_->add_stop_step(StopStep{std::move(name), std::move(run)});
}

bool AppHandle::stopping() const { return core_->stopping(); }

const AppConfig& AppHandle::config() const { return core_->config(); }

const platform::engine::EngineSettings& AppHandle::engine_settings() const { return core_->engine_settings(); }

const AccessList& AppHandle::access_list() const { return core_->access_list(); }

Runtime& AppHandle::runtime() const { return core_->runtime(); }

std::uint16_t AppHandle::ipc_port() const { return core_->port(); }

// APP_HANDLE: the one process-wide application handle the architecture keeps, for callers
// without context (hooks, stand-ins); everything else is reached through it or passed down.
namespace {
std::mutex app_handle_mutex;
std::optional<AppHandle> app_handle_value;
std::atomic<const AppHandle*> app_handle_ptr{nullptr};
} // namespace

void set_app_handle(AppHandle handle) {
    {
        std::lock_guard lock(app_handle_mutex);
        if (!app_handle_value) {
            app_handle_value.emplace(std::move(handle));
            app_handle_ptr.store(&*app_handle_value, std::memory_order_release);
            return;
        }
    }
    panic("APP_HANDLE is already set");
}

const AppHandle* app_handle() { return app_handle_ptr.load(std::memory_order_acquire); }

} // namespace merivane::framework
