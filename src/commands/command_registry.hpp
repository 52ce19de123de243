#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

#include "commands/command_table.hpp"
#include "framework/state_registry.hpp"

namespace merivane::framework {
class CommandInvocation;
}

namespace merivane::commands {

// The bodies of the commands and the state types they take, owned by the application (never a
// static). Filled while the application is assembled, on one thread: each area calls its own
// `register_commands(CommandRegistry&)`. Read-only afterwards, from any thread.
//
// A command without a body still reads and checks its parameters, then answers that it is not
// available in this build, in its own failure form.
//
// Registering a body (command_wrapper.hpp has `add`): the body is
//   CommandResult<R>(const CommandContext&, <decoded JSON arguments and state objects in row order>)
// and its parameter types are checked against the row at compile time; a state object is taken
// as `S&`, `const S&` or `std::shared_ptr<S>`, and S must be the type registered under the row's
// state name (a mismatch is a panic when the body is added). The body runs on the row's thread
// (command_row.hpp); `add(row.on(...), body)` places it elsewhere.
class CommandRegistry {
public:
    // Runs one call on the current thread: reads the parameters, runs the body and replies once.
    using Runner = std::function<void(const CommandEntry&, framework::CommandInvocation&, const CommandRegistry&)>;

    CommandRegistry();
    ~CommandRegistry();
    CommandRegistry(const CommandRegistry&) = delete;
    CommandRegistry& operator=(const CommandRegistry&) = delete;

    // Registers the managed state type S for the rows that take `Named` (S itself, or the state
    // a stand-in plays). One name registered with two types is a panic.
    template <class S, class Named = S>
    void add_state() {
        add_state_erased(state_type_name<Named>, std::type_index(typeid(S)),
                         [](const framework::StateRegistry& r) { return r.contains<S>(); });
    }

    // Defined in command_wrapper.hpp, which registration files include.
    template <class Row, class Body>
    void add(const Row& row, Body body);

    bool has_body(std::string_view command) const;

    // Whether the state named `type_name` is managed in `states`; an unregistered name is not.
    bool state_present(std::string_view type_name, const framework::StateRegistry& states) const;

    // Runs `entry`'s wrapper on the current thread.
    void run(const CommandEntry& entry, framework::CommandInvocation& invocation) const;

    // Where `entry`'s calls run: the thread of the row its body was added with, or the table's
    // when it has no body.
    Thread thread(const CommandEntry& entry) const;

    // Panics unless `type_name` was registered for `type`; names the command.
    void check_state(std::string_view command, std::string_view type_name, std::type_index type) const;

private:
    using Presence = bool (*)(const framework::StateRegistry&);
    struct StateInfo {
        std::type_index type;
        Presence present;
    };
    void add_state_erased(std::string_view type_name, std::type_index type, Presence present);
    void set_runner(std::string_view command, Thread thread, Runner runner);

    std::map<std::string, StateInfo, std::less<>> states_;
    std::vector<Runner> bodies_;       // by table position; empty: no body
    std::vector<Thread> threads_;      // by table position: where the body runs
    std::vector<Runner> unavailable_;  // by table position: reads the parameters, then "not available"
};

} // namespace merivane::commands
