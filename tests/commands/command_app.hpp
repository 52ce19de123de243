#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "commands/command_registry.hpp"
#include "framework/test_support.hpp"

namespace merivane::commands::testing {

using framework::testing::JsonReply;

// An application whose command handler is a dispatcher over its own registry, filled by `fill`
// before it starts, with the event registry mounted (so `fill` must not manage one). Calls go
// through the framework's in-process invoke path.
class CommandApp {
public:
    explicit CommandApp(const std::function<void(CommandRegistry&)>& fill, std::vector<std::string> windows = {"main"});
    // `fill` also manages states in the application being built (an install's, say).
    explicit CommandApp(const std::function<void(CommandRegistry&, framework::Builder&)>& fill,
                        std::vector<std::string> windows = {"main"});

    bool started() const { return running_ != nullptr; }
    framework::AppHandle handle() const;
    framework::testing::RunningApp& running() { return *running_; }

    // The reply, parsed; a call that never answers counts as the rejection "no reply".
    JsonReply call(std::string command, const Json& payload = Json::object(), std::string label = "main");
    JsonReply call_payload(std::string command, framework::InvokePayload payload, std::string label = "main");
    // The reply text as the page receives it.
    framework::InvokeReply call_text(std::string command, std::string args_text, std::string label = "main");

private:
    std::shared_ptr<CommandRegistry> registry_;
    std::unique_ptr<framework::testing::RunningApp> running_;
};

} // namespace merivane::commands::testing
