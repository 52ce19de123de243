#include "commands/bindings.hpp"

#include <algorithm>
#include <mutex>

#include <fmt/format.h>

#include "commands/event_catalogue.hpp"
#include "support/panic.hpp"

namespace merivane::commands {

void TypedBindingsBuilder::attach_command_set(CommandTypeList command_type_list) {
    // Described from constant rows: a failure is a broken build.
    commands_ = MUST(command_type_list(types_));
}

void TypedBindingsBuilder::add_event(std::string_view name, std::string_view type_name) {
    bool present = std::any_of(events_.begin(), events_.end(), [&](const EventListEntry& e) { return e.name == name; });
    if (present) panic(fmt::format("Another event with name {} is already registered!", name));
    events_.push_back({name, type_name});
}

void TypedBindingsBuilder::add_event(std::string_view name, std::string_view type_name, catalogue::TypeDescription type) {
    add_event(name, type_name);
    event_descriptions_.push_back({std::string(name), std::move(type)});
}

Json TypedBindingsBuilder::render() const { return catalogue::render_catalogue(commands_, event_descriptions_, types_); }

void register_events(TypedBindingsBuilder& builder) {
    // Described from the constant event list: a failure is a broken build.
    auto types = MUST(event_type_list(builder.types()));
    std::size_t i = 0;
    for (const auto& e : event_list()) builder.add_event(e.name, e.type_name, std::move(types[i++]));
}

void register_event_names(TypedBindingsBuilder& builder) {
    for (const auto& e : event_list()) builder.add_event(e.name, e.type_name);
}

void EventRegistry::insert_all(const std::vector<EventListEntry>& events) {
    std::unique_lock lock(mutex_);
    for (const auto& e : events) names_.insert_or_assign(std::string(e.type_name), std::string(e.name));
}

std::optional<std::string> EventRegistry::name_of(std::string_view type_name) const {
    std::shared_lock lock(mutex_);
    auto it = names_.find(type_name);
    if (it == names_.end()) return std::nullopt;
    return it->second;
}

bool EventRegistry::registers(std::string_view type_name, std::string_view event_name) const {
    std::shared_lock lock(mutex_);
    auto it = names_.find(type_name);
    return it != names_.end() && it->second == event_name;
}

std::size_t EventRegistry::size() const {
    std::shared_lock lock(mutex_);
    return names_.size();
}

} // namespace merivane::commands
