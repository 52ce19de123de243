#include "commands/dispatcher.hpp"

#include "commands/command_registry.hpp"
#include "commands/command_table.hpp"
#include "framework/invocation.hpp"
#include "framework/runtime.hpp"

namespace merivane::commands {

namespace {

bool dispatch(const std::shared_ptr<const CommandRegistry>& registry, framework::CommandInvocation& invocation,
              bool bindings_only) {
    const CommandEntry* entry = find_command(invocation.command());
    if (!entry || (bindings_only && !entry->in_bindings)) return false;
    if (entry->kind == Kind::Sync) {
        registry->run(*entry, invocation);
        return true;
    }
    auto app = invocation.app();
    app.runtime().spawn_blocking([registry, entry, call = std::move(invocation)]() mutable { registry->run(*entry, call); });
    return true;
}

} // namespace

CommandHandler command_dispatcher(std::shared_ptr<const CommandRegistry> registry) {
    return [registry = std::move(registry)](framework::CommandInvocation& invocation) {
        return dispatch(registry, invocation, false);
    };
}

CommandHandler bindings_command_dispatcher(std::shared_ptr<const CommandRegistry> registry) {
    return [registry = std::move(registry)](framework::CommandInvocation& invocation) {
        return dispatch(registry, invocation, true);
    };
}

} // namespace merivane::commands
