#pragma once

#include <functional>
#include <optional>
#include <shared_mutex>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "commands/event_list.hpp"
#include "support/catalogue/render.hpp"
#include "support/catalogue/type_catalogue.hpp"
#include "support/result.hpp"

namespace merivane::commands {

// Holds the command set's descriptions, the registered events and the type catalogue they fill.
// The running program writes no binding files from it; start-up fills it (and
// --print-type-catalogue prints it) and hands its event list to the registry. Owned by start-up;
// not thread-safe.
class TypedBindingsBuilder {
public:
    using CommandTypeList = Result<std::vector<catalogue::CommandDescription>> (*)(catalogue::TypeCatalogue&);

    // Takes the command set: describes every command at once into this builder's catalogue. The
    // descriptions come from fixed rows, so a failure is a broken build and stops the program.
    void attach_command_set(CommandTypeList command_type_list);

    // Adds an event under its name; a name that is already present stops the program with
    // "Another event with name {name} is already registered!".
    void add_event(std::string_view name, std::string_view type_name);
    // The same, with the description of its type.
    void add_event(std::string_view name, std::string_view type_name, catalogue::TypeDescription type);

    const std::vector<catalogue::CommandDescription>& commands() const { return commands_; }
    const std::vector<EventListEntry>& events() const { return events_; }
    const std::vector<catalogue::EventDescription>& event_descriptions() const { return event_descriptions_; }
    catalogue::TypeCatalogue& types() { return types_; }
    const catalogue::TypeCatalogue& types() const { return types_; }

    // The catalogue as one JSON document: commands, events, then named types.
    Json render() const;

private:
    catalogue::TypeCatalogue types_;
    std::vector<catalogue::CommandDescription> commands_;
    std::vector<EventListEntry> events_;
    std::vector<catalogue::EventDescription> event_descriptions_;
};

// Adds every event of the event list in order, each with the description of its type.
void register_events(TypedBindingsBuilder& builder);
// Adds every event of the event list in order by name only: what the event registry needs, without
// describing a type (start-up; the catalogue is built when it is printed).
void register_event_names(TypedBindingsBuilder& builder);

// Maps an event's payload type name to its registered event name. Filled once by the bootstrap
// setup; read by the typed emitters. Thread-safe.
class EventRegistry {
public:
    void insert_all(const std::vector<EventListEntry>& events);
    std::optional<std::string> name_of(std::string_view type_name) const;
    // Whether `type_name` is registered under `event_name`, with nothing copied.
    bool registers(std::string_view type_name, std::string_view event_name) const;
    std::size_t size() const;

private:
    // Looks names up by their view: nothing is copied to find one.
    struct NameHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
    };

    mutable std::shared_mutex mutex_;
    std::unordered_map<std::string, std::string, NameHash, std::equal_to<>> names_;
};

} // namespace merivane::commands
