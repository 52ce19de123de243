#include "framework/builder.hpp"

#include "framework/app_core.hpp"

namespace merivane::framework {

Builder::Builder() : state_(std::make_shared<StateRegistry>()) {}
Builder::Builder(Builder&&) noexcept = default;
Builder& Builder::operator=(Builder&&) noexcept = default;
Builder::~Builder() = default;

Builder& Builder::engine_settings(platform::engine::EngineSettings settings) {
    thread_->assert_on_owner_or_bind("Builder::engine_settings");
    engine_ = std::move(settings);
    return *this;
}

Builder& Builder::plugin(Plugin plugin) {
    thread_->assert_on_owner_or_bind("Builder::plugin");
    plugins_.push_back(std::move(plugin));
    return *this;
}

Builder& Builder::renderer_terminated_hook(RendererTerminatedHook hook) {
    thread_->assert_on_owner_or_bind("Builder::renderer_terminated_hook");
    renderer_hook_ = std::move(hook);
    return *this;
}

Builder& Builder::invoke_handler(InvokeHandler handler) {
    thread_->assert_on_owner_or_bind("Builder::invoke_handler");
    invoke_handler_ = std::move(handler);
    return *this;
}

Builder& Builder::main_thread_commands(MainThreadCommands needs_main_thread) {
    thread_->assert_on_owner_or_bind("Builder::main_thread_commands");
    main_thread_commands_ = std::move(needs_main_thread);
    return *this;
}

Builder& Builder::setup(SetupHook hook) {
    thread_->assert_on_owner_or_bind("Builder::setup");
    setup_ = std::move(hook);
    return *this;
}

Builder& Builder::window_line_sink(WindowLineSink sink) {
    thread_->assert_on_owner_or_bind("Builder::window_line_sink");
    line_sink_ = std::move(sink);
    return *this;
}

Builder& Builder::stop_step(std::string name, std::function<void()> run) {
    thread_->assert_on_owner_or_bind("Builder::stop_step");
    stop_steps_.push_back(StopStep{std::move(name), std::move(run)});
    return *this;
}

Builder& Builder::runtime_threads(std::size_t workers) {
    thread_->assert_on_owner_or_bind("Builder::runtime_threads");
    runtime_threads_ = workers;
    return *this;
}

Result<App> Builder::build(GeneratedContext context) {
    thread_->assert_on_owner_or_bind("Builder::build");
    auto core = std::make_shared<AppCore>(AppCore::Parts{
        std::move(context),
        std::exchange(state_, std::make_shared<StateRegistry>()),
        std::move(engine_),
        std::move(plugins_),
        std::move(renderer_hook_),
        std::move(invoke_handler_),
        std::move(main_thread_commands_),
        std::move(setup_),
        std::move(line_sink_),
        runtime_threads_,
        std::exchange(stop_steps_, {}),
    });
    App app(core); // shuts the core down again if the build fails
    TRY(core->build());
    return app;
}

} // namespace merivane::framework
