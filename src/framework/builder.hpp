#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "framework/app.hpp"
#include "framework/context.hpp"
#include "framework/plugin.hpp"
#include "framework/state_registry.hpp"
#include "framework/window.hpp"
#include "platform/engine/settings.hpp"
#include "support/result.hpp"
#include "support/thread_checker.hpp"

namespace merivane::framework {

class CommandInvocation;

using RendererTerminatedHook = std::function<void(const WindowInfo&, const RendererTermination&)>;
using InvokeHandler = std::function<bool(CommandInvocation&)>;
// True for a command (own or "plugin:<name>|<command>") whose handler must run on the main thread.
using MainThreadCommands = std::function<bool(std::string_view command)>;
using SetupHook = std::function<Result<>(AppHandle&)>;
// Receives each "window <label> <url>" line; standard output (flushed) by default.
using WindowLineSink = std::function<void(std::string_view line)>;

// Collects what the application is made of. Move-only; used on one thread (checked: the first call
// binds it). Nothing runs until
// build(): then the access list is resolved, the loopback transport starts and the plugin
// setups run in registration order.
class Builder {
public:
    Builder();
    Builder(Builder&&) noexcept;
    Builder& operator=(Builder&&) noexcept;
    ~Builder();

    Builder& engine_settings(platform::engine::EngineSettings settings);
    Builder& plugin(Plugin plugin);
    // Replaces an earlier hook.
    Builder& renderer_terminated_hook(RendererTerminatedHook hook);
    // A second manage of one type stops the program, naming the type.
    template <class T>
    Builder& manage(std::shared_ptr<T> value) {
        thread_->assert_on_owner_or_bind("Builder::manage");
        state_->manage<T>(std::move(value));
        return *this;
    }
    // Returns whether it took the call; if not, the caller gets "Command <name> not found".
    // A call is dispatched on the thread that delivers it (the transport's thread for a page; the
    // caller's for AppHandle::invoke), so a handler must not block: blocking work goes to
    // Runtime::spawn_blocking. Commands named by `main_thread_commands` are posted to the main
    // thread first.
    Builder& invoke_handler(InvokeHandler handler);
    // Replaces an earlier predicate. Without one, no command waits for the main thread.
    Builder& main_thread_commands(MainThreadCommands needs_main_thread);
    // Runs once on the main thread when the loop starts, after the configured windows exist.
    Builder& setup(SetupHook hook);
    Builder& window_line_sink(WindowLineSink sink);
    // Adds a step to the orderly stop (StopStep): the assembly lists them in install order.
    Builder& stop_step(std::string name, std::function<void()> run);
    // Worker threads of the asynchronous runtime (0: chosen from the hardware).
    Builder& runtime_threads(std::size_t workers);

    // Consumes the builder's contents. Fails when the transport cannot start or a plugin setup
    // fails (with that setup's error, naming the plugin).
    Result<App> build(GeneratedContext context);

private:
    std::shared_ptr<StateRegistry> state_;
    platform::engine::EngineSettings engine_;
    std::vector<Plugin> plugins_;
    RendererTerminatedHook renderer_hook_;
    InvokeHandler invoke_handler_;
    MainThreadCommands main_thread_commands_;
    SetupHook setup_;
    WindowLineSink line_sink_;
    std::size_t runtime_threads_ = 0;
    std::vector<StopStep> stop_steps_;
    std::unique_ptr<ThreadChecker> thread_ = std::make_unique<ThreadChecker>();
};

} // namespace merivane::framework
