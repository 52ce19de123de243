#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "commands/command_row.hpp"

namespace merivane::commands {

// How a wrapper obtains one parameter of its body: the untyped view of a row's parameter.
struct Param {
    enum class Source : std::uint8_t { AppHandle, Webview, Window, State, Json, OptionalJson };
    Source source = Source::Json;
    std::string_view key;         // camelCase; used in rejection texts for every source
    std::string_view state_type;  // Source::State: the managed type's name
    std::string type;             // Source::Json / OptionalJson: the type name given to the typed bindings
};

// One row of the command table, as described to the dispatcher and the typed bindings.
struct CommandEntry {
    std::string_view name;
    Kind kind = Kind::Sync;
    Thread thread = Thread::Transport;  // as the row declares it
    std::vector<Param> params;  // in reading order
    std::string_view result;    // what a successful reply carries, for the typed bindings
    Failure failure = Failure::None;
    bool in_bindings = true;    // part of the typed-bindings command set
    std::uint32_t position = 0; // index in command_table()
};

// Every command the pages may call, in the program's order, derived from the typed rows. Built
// once; never changes.
std::span<const CommandEntry> command_table();

// Exact, case-sensitive lookup; allocates nothing. nullptr when no command has that name.
const CommandEntry* find_command(std::string_view name);

} // namespace merivane::commands
