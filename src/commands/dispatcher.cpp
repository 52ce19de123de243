#include "commands/dispatcher.hpp"

#include "commands/command_registry.hpp"
#include "commands/command_table.hpp"
#include "commands/command_wrapper.hpp"
#include "framework/invocation.hpp"
#include "framework/runtime.hpp"

namespace merivane::commands {

namespace {

bool dispatch(const std::shared_ptr<const CommandRegistry>& registry, framework::CommandInvocation& invocation,
              bool bindings_only) {
    const CommandEntry* entry = find_command(invocation.command());
    if (!entry || (bindings_only && !entry->in_bindings)) return false;
    if (invocation.shutting_down()) {
        // Arrived during the stop: refused in the row's form, nothing runs.
        invocation.reject_text(failure_text(detail::shutting_down(*entry)));
        return true;
    }
    auto app = invocation.app();  // a copy: the call may move into a task
    switch (registry->thread(*entry)) {
    case Thread::Transport:
        registry->run(*entry, invocation);
        break;
    case Thread::Main:
        if (app.on_main_thread()) {
            registry->run(*entry, invocation);
            break;
        }
        // A loop that has closed drops the task, and with it the call, which is then rejected.
        app.post([registry, entry, call = std::move(invocation)]() mutable { registry->run(*entry, call); });
        break;
    case Thread::Pool:
        app.runtime().spawn_blocking([registry, entry, call = std::move(invocation)]() mutable { registry->run(*entry, call); });
        break;
    }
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
