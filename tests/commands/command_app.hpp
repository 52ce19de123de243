#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "commands/command_registry.hpp"
#include "commands/dispatcher.hpp"
#include "framework/invocation.hpp"
#include "framework/test_support.hpp"

namespace merivane::commands::testing {

using framework::testing::JsonReply;

// An application whose command handler is a dispatcher over its own registry, filled by `fill`
// before it starts. Calls go through the framework's in-process invoke path.
class CommandApp {
public:
    explicit CommandApp(const std::function<void(CommandRegistry&)>& fill, std::vector<std::string> windows = {"main"})
        : CommandApp([&fill](CommandRegistry& r, framework::Builder&) { fill(r); }, std::move(windows)) {}
    // `fill` also manages states in the application being built (an install's, say).
    explicit CommandApp(const std::function<void(CommandRegistry&, framework::Builder&)>& fill,
                        std::vector<std::string> windows = {"main"}) {
        registry_ = std::make_shared<CommandRegistry>();
        framework::Builder builder;
        fill(*registry_, builder);
        builder.manage(registry_);
        builder.invoke_handler(command_dispatcher(registry_));
        std::vector<framework::WindowConfig> configs;
        for (auto& label : windows) configs.push_back(framework::testing::window_config(label));
        running_ = framework::testing::RunningApp::start(std::move(builder), framework::testing::make_context({}, configs));
    }

    bool started() const { return running_ != nullptr; }
    framework::AppHandle handle() const { return running_->handle(); }
    framework::testing::RunningApp& running() { return *running_; }

    // The reply, parsed; a call that never answers counts as the rejection "no reply".
    JsonReply call(std::string command, const Json& payload = Json::object(), std::string label = "main") {
        return call_payload(std::move(command), framework::JsonArgs::from_json(payload), std::move(label));
    }
    JsonReply call_payload(std::string command, framework::InvokePayload payload, std::string label = "main") {
        auto reply = framework::testing::invoke_and_wait(handle(), std::move(label), std::move(command), std::move(payload));
        if (!reply) return std::unexpected(Json("no reply"));
        return framework::testing::as_json(*reply);
    }
    // The reply text as the page receives it.
    framework::InvokeReply call_text(std::string command, std::string args_text, std::string label = "main") {
        auto reply = framework::testing::invoke_and_wait(handle(), std::move(label), std::move(command),
                                                        framework::JsonArgs::from_text(std::move(args_text)));
        if (!reply) return std::unexpected(framework::JsonText{"\"no reply\""});
        return *reply;
    }

private:
    std::shared_ptr<CommandRegistry> registry_;
    std::unique_ptr<framework::testing::RunningApp> running_;
};

} // namespace merivane::commands::testing
