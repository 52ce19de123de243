#pragma once

#include <functional>
#include <optional>
#include <shared_mutex>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "commands/event_list.hpp"

namespace merivane::commands {

// One command as the pages' typed bindings see it.
struct CommandDescription {
    std::string name;
    bool is_async = false;
    std::vector<std::pair<std::string, std::string>> args; // declared name -> type name
    std::string result_type;
    std::string doc;
};

// Holds the command set, its descriptions and the registered events. The running program
// writes no binding files from it; start-up fills it and hands its event list to the registry.
class TypedBindingsBuilder {
public:
    // Takes the command set: describes every command at once.
    void attach_command_set(std::vector<CommandDescription> (*command_type_list)());

    // Adds an event under its name; a name that is already present stops the program with
    // "Another event with name {name} is already registered!".
    void add_event(std::string_view name, std::string_view type_name);

    const std::vector<CommandDescription>& commands() const { return commands_; }
    const std::vector<EventListEntry>& events() const { return events_; }

private:
    std::vector<CommandDescription> commands_;
    std::vector<EventListEntry> events_;
};

// Adds every event of the event list in order.
void register_events(TypedBindingsBuilder& builder);

// Maps an event's payload type name to its registered event name. Filled once by the bootstrap
// setup; read by the typed emitters. Thread-safe.
class EventRegistry {
public:
    void insert_all(const std::vector<EventListEntry>& events);
    std::optional<std::string> name_of(std::string_view type_name) const;
    std::size_t size() const;

private:
    mutable std::shared_mutex mutex_;
    std::map<std::string, std::string, std::less<>> names_;
};

} // namespace merivane::commands
