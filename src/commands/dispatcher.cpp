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

std::vector<CommandDescription> command_type_list() {
    std::vector<CommandDescription> out;
    for (const auto& entry : command_table()) {
        if (!entry.in_bindings) continue;
        CommandDescription d;
        d.name = std::string(entry.name);
        d.is_async = entry.kind == Kind::Async;
        for (const auto& p : entry.params) {
            if (p.source != Param::Source::Json && p.source != Param::Source::OptionalJson) continue;
            auto type = p.type;
            if (p.source == Param::Source::OptionalJson) type += " | null";
            d.args.emplace_back(std::string(p.key), std::move(type));
        }
        d.result_type = std::string(entry.result);
        out.push_back(std::move(d));
    }
    return out;
}

} // namespace merivane::commands
