#include "commands/command_app.hpp"

#include "commands/bindings.hpp"
#include "commands/dispatcher.hpp"
#include "framework/invocation.hpp"

namespace merivane::commands::testing {

CommandApp::CommandApp(const std::function<void(CommandRegistry&)>& fill, std::vector<std::string> windows)
    : CommandApp([&fill](CommandRegistry& r, framework::Builder&) { fill(r); }, std::move(windows)) {}

CommandApp::CommandApp(const std::function<void(CommandRegistry&, framework::Builder&)>& fill,
                       std::vector<std::string> windows) {
    registry_ = std::make_shared<CommandRegistry>();
    framework::Builder builder;
    fill(*registry_, builder);
    builder.manage(registry_);
    // Every listed event named as start-up names them, so that an emit resolves its name.
    TypedBindingsBuilder bindings;
    register_events(bindings);
    auto events = std::make_shared<EventRegistry>();
    events->insert_all(bindings.events());
    builder.manage(std::move(events));
    builder.invoke_handler(command_dispatcher(registry_));
    std::vector<framework::WindowConfig> configs;
    for (auto& label : windows) configs.push_back(framework::testing::window_config(label));
    running_ = framework::testing::RunningApp::start(std::move(builder), framework::testing::make_context({}, configs));
}

framework::AppHandle CommandApp::handle() const { return running_->handle(); }

JsonReply CommandApp::call(std::string command, const Json& payload, std::string label) {
    return call_payload(std::move(command), framework::JsonArgs::from_json(payload), std::move(label));
}

JsonReply CommandApp::call_payload(std::string command, framework::InvokePayload payload, std::string label) {
    auto reply = framework::testing::invoke_and_wait(handle(), std::move(label), std::move(command), std::move(payload));
    if (!reply) return std::unexpected(Json("no reply"));
    return framework::testing::as_json(*reply);
}

framework::InvokeReply CommandApp::call_text(std::string command, std::string args_text, std::string label) {
    auto reply = framework::testing::invoke_and_wait(handle(), std::move(label), std::move(command),
                                                    framework::JsonArgs::from_text(std::move(args_text)));
    if (!reply) return fail(framework::rejection("\"no reply\""));
    return *reply;
}

} // namespace merivane::commands::testing
