#include "commands/dispatcher.hpp"

#include "commands/command_table.hpp"
#include "commands/wrapper.hpp"
#include "framework/invocation.hpp"

namespace merivane::commands {

namespace {

bool dispatch(framework::CommandInvocation& invocation, bool bindings_only) {
    const CommandSpec* spec = find_command(invocation.command());
    if (!spec || (bindings_only && !spec->in_bindings)) return false;
    run_command(*spec, std::move(invocation));
    return true;
}

} // namespace

bool command_dispatcher(framework::CommandInvocation& invocation) { return dispatch(invocation, false); }

bool bindings_command_dispatcher(framework::CommandInvocation& invocation) { return dispatch(invocation, true); }

std::vector<CommandDescription> command_type_list() {
    std::vector<CommandDescription> out;
    for (const auto& spec : command_table()) {
        if (!spec.in_bindings) continue;
        CommandDescription d;
        d.name = std::string(spec.name);
        d.is_async = spec.kind == Kind::Async;
        for (const auto& p : spec.params) {
            if (p.source != Param::Source::Json && p.source != Param::Source::OptionalJson) continue;
            auto type = p.type.display();
            if (p.source == Param::Source::OptionalJson) type += " | null";
            d.args.emplace_back(std::string(p.key), std::move(type));
        }
        d.result_type = std::string(spec.result);
        out.push_back(std::move(d));
    }
    return out;
}

} // namespace merivane::commands
