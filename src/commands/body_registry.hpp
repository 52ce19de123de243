#pragma once

#include <string_view>

#include "commands/command_call.hpp"
#include "framework/state_registry.hpp"

namespace merivane::commands {

// The bodies of the commands, by command name. A command whose subsystem has not registered a body
// answers that it is not available in this build, in its own failure form. Subsystems register
// their bodies while the application is assembled; any thread may read.
//
// Sets the body of `name` and returns the one it replaces. An unknown name is a panic.
CommandBody set_command_body(std::string_view name, CommandBody body);
// The body that runs for `name` (the not-available body when none is registered).
CommandBody command_body(std::string_view name);

// The failure of a command whose body is not part of this build.
CommandFailure not_available(const CommandEntry& entry);

// Managed state objects are named in the table; their owners say how to find them. A state type
// that nobody has registered counts as not managed.
using StatePresence = bool (*)(const framework::StateRegistry&);
void register_state_type(std::string_view type_name, StatePresence present);
bool state_present(std::string_view type_name, const framework::StateRegistry& registry);

template <class T>
void register_state_type(std::string_view type_name) {
    register_state_type(type_name, [](const framework::StateRegistry& r) { return r.contains<T>(); });
}

} // namespace merivane::commands
