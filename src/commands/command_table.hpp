#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "commands/arg_type.hpp"

namespace merivane::commands {

// How a wrapper obtains one parameter of its body.
struct Param {
    enum class Source : std::uint8_t { AppHandle, Webview, Window, State, Json, OptionalJson };
    Source source = Source::Json;
    std::string_view key;         // camelCase; used in rejection texts for every source
    std::string_view state_type;  // Source::State: the managed type's name
    ArgType type{};               // Source::Json / OptionalJson
};

// How a body's failure reaches the page.
enum class Failure : std::uint8_t {
    None,            // the body cannot fail once its parameters are read
    Error,           // the command error record, as a JSON object
    Text,            // a plain text, as a JSON string
    UpdateError,     // the update error's wire name, as a JSON string
    CrashDumpsError, // the crash-dump error's wire name, as a JSON string
};

enum class Kind : std::uint8_t { Sync, Async };

// One row of the command table.
struct CommandEntry {
    std::string_view name;
    Kind kind = Kind::Sync;
    std::vector<Param> params;  // in reading order
    std::string_view result;    // what a successful reply carries, for the typed bindings
    Failure failure = Failure::None;
    bool in_bindings = true;    // part of the typed-bindings command set
};

// Every command the pages may call, in the program's order. Built once; never changes.
std::span<const CommandEntry> command_table();

// Exact, case-sensitive lookup; allocates nothing. nullptr when no command has that name.
const CommandEntry* find_command(std::string_view name);

} // namespace merivane::commands
