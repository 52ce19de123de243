/*
 * Keeps three lists indexed by an entry's position in command_table() (bodies, threads, fallback
 * runners) and a map from state names to their types. Registration looks a command up by name,
 * while thread and run index the lists directly, so the entry they get must come from
 * command_table(). A state has to be registered before check_state is asked about it. Mistakes
 * made while registering end in a panic that names the command or the state.
 */
#include "commands/command_registry.hpp"

#include <fmt/format.h>

#include "commands/unavailable_runners.hpp"
#include "framework/invocation.hpp"
#include "support/panic.hpp"

namespace merivane::commands {

// Every body slot starts empty, and each thread starts as the table's own, pushed in table order
// so that its index equals the entry's position.
CommandRegistry::CommandRegistry() : bodies_(command_table().size()), unavailable_(unavailable_runners()) {
    threads_.reserve(command_table().size());
    for (const auto& entry : command_table()) threads_.push_back(entry.thread);
}

CommandRegistry::~CommandRegistry() = default;

void CommandRegistry::add_state_erased(std::string_view type_name, std::type_index type, Presence present) {
    auto it = states_.find(type_name);
    if (it != states_.end()) {
        if (it->second.type != type)
            panic(fmt::format("state name {} is registered for {} and {}", type_name,
                              framework::StateRegistry::type_name(it->second.type), framework::StateRegistry::type_name(type)));
        // Registering the same name and type again changes nothing, so several areas may register
        // a state they share.
        return;
    }
    states_.emplace(std::string(type_name), StateInfo{type, present});
}

void CommandRegistry::check_state(std::string_view command, std::string_view type_name, std::type_index type) const {
    auto it = states_.find(type_name);
    if (it == states_.end())
        panic(fmt::format("command {} takes state {}, which no area has registered", command, type_name));
    if (it->second.type != type)
        panic(fmt::format("command {} takes state {} as {}, but {} is registered for {}", command, type_name,
                          framework::StateRegistry::type_name(type), type_name,
                          framework::StateRegistry::type_name(it->second.type)));
}

bool CommandRegistry::state_present(std::string_view type_name, const framework::StateRegistry& states) const {
    auto it = states_.find(type_name);
    return it != states_.end() && it->second.present(states);
}

void CommandRegistry::set_runner(std::string_view command, Thread thread, Runner runner) {
    const CommandEntry* entry = find_command(command);
    if (!entry) panic(fmt::format("no command named {} to take a body", command));
    if (bodies_[entry->position]) panic(fmt::format("command {} has two bodies", command));
    // Filling the slot is what marks the command as having a body; the thread given here replaces
    // the table's for that command.
    bodies_[entry->position] = std::move(runner);
    threads_[entry->position] = thread;
}

Thread CommandRegistry::thread(const CommandEntry& entry) const { return threads_[entry.position]; }

bool CommandRegistry::has_body(std::string_view command) const {
    const CommandEntry* entry = find_command(command);
    return entry && bodies_[entry->position];
}

void CommandRegistry::run(const CommandEntry& entry, framework::CommandInvocation& invocation) const {
    const Runner& body = bodies_[entry.position];
    if (body) body(entry, invocation, *this);
    else unavailable_[entry.position](entry, invocation, *this);
}

} // namespace merivane::commands
