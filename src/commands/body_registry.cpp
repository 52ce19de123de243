#include "commands/body_registry.hpp"

#include <map>
#include <shared_mutex>

#include <fmt/format.h>

#include "commands/wrapper_bodies.hpp"
#include "support/panic.hpp"

namespace merivane::commands {

namespace {

constexpr std::int32_t kNotAvailableCode = 501;
// Update and crash-dump commands fail with their error kind's wire name.
constexpr std::string_view kUpdateNotAvailable = "unsupported";
constexpr std::string_view kCrashDumpsNotAvailable = "unsupported";

struct Registry {
    std::shared_mutex mutex;
    std::map<std::string, CommandBody, std::less<>> bodies;
    std::map<std::string, StatePresence, std::less<>> states;
};

Registry& registry() {
    // Never destroyed: asynchronous bodies may still run on runtime threads while the process exits.
    static Registry* r = [] {
        auto* reg = new Registry;
        for (auto& [name, body] : wrapper_bodies()) reg->bodies.emplace(std::string(name), std::move(body));
        return reg;
    }();
    return *r;
}

} // namespace

const Json& CommandCall::arg(std::string_view key) const {
    static const Json null_value;
    auto it = args_.find(key);
    return it == args_.end() ? null_value : it->second;
}

DeferredReply CommandCall::defer() {
    if (deferred_ || !responder_) panic(fmt::format("command {} cannot defer its reply here", entry_->name));
    deferred_ = true;
    return DeferredReply(std::move(*responder_));
}

CommandFailure not_available(const CommandEntry& entry) {
    switch (entry.failure) {
    case Failure::Text: return fmt::format("{} is not available in this build", entry.name);
    case Failure::UpdateError: return std::string(kUpdateNotAvailable);
    case Failure::CrashDumpsError: return std::string(kCrashDumpsNotAvailable);
    case Failure::None:
    case Failure::Error: break;
    }
    return types::Error{kNotAvailableCode, fmt::format("{} is not available in this build", entry.name)};
}

CommandBody set_command_body(std::string_view name, CommandBody body) {
    if (!find_command(name)) panic(fmt::format("no command named {} to take a body", name));
    auto& r = registry();
    std::unique_lock lock(r.mutex);
    auto& slot = r.bodies[std::string(name)];
    std::swap(slot, body);
    return body;
}

CommandBody command_body(std::string_view name) {
    auto& r = registry();
    {
        std::shared_lock lock(r.mutex);
        auto it = r.bodies.find(name);
        if (it != r.bodies.end() && it->second) return it->second;
    }
    return [](CommandCall& call) -> CommandOutcome { return std::unexpected(not_available(call.entry())); };
}

void register_state_type(std::string_view type_name, StatePresence present) {
    auto& r = registry();
    std::unique_lock lock(r.mutex);
    r.states[std::string(type_name)] = present;
}

bool state_present(std::string_view type_name, const framework::StateRegistry& states) {
    auto& r = registry();
    StatePresence present = nullptr;
    {
        std::shared_lock lock(r.mutex);
        auto it = r.states.find(type_name);
        if (it != r.states.end()) present = it->second;
    }
    return present && present(states);
}

} // namespace merivane::commands
