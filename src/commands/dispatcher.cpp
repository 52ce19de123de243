#include "commands/dispatcher.hpp"

#include "commands/command_table.hpp"
#include "commands/wrapper.hpp"
#include "framework/invocation.hpp"

namespace merivane::commands {

namespace {

bool dispatch(framework::CommandInvocation& invocation, bool bindings_only) {
    const CommandEntry* entry = find_command(invocation.command());
    if (!entry || (bindings_only && !entry->in_bindings)) return false;
    run_command(*entry, std::move(invocation));
    return true;
}

} // namespace

bool command_dispatcher(framework::CommandInvocation& invocation) { return dispatch(invocation, false); }

bool bindings_command_dispatcher(framework::CommandInvocation& invocation) { return dispatch(invocation, true); }

std::vector<CommandDescription> command_type_list() {
    std::vector<CommandDescription> out;
    for (const auto& entry : command_table()) {
        if (!entry.in_bindings) continue;
        CommandDescription d;
        d.name = std::string(entry.name);
        d.is_async = entry.kind == Kind::Async;
        for (const auto& p : entry.params) {
            if (p.source != Param::Source::Json && p.source != Param::Source::OptionalJson) continue;
            auto type = p.type.display();
            if (p.source == Param::Source::OptionalJson) type += " | null";
            d.args.emplace_back(std::string(p.key), std::move(type));
        }
        d.result_type = std::string(entry.result);
        out.push_back(std::move(d));
    }
    return out;
}

} // namespace merivane::commands
