#include "commands/event_emitter.hpp"

#include <cctype>

#include <fmt/format.h>

#include "commands/bindings.hpp"
#include "support/panic.hpp"

namespace merivane::commands {

namespace {
constexpr std::string_view kIllegalEventName = "only alphanumeric, '-', '/', ':', '_' permitted for event names: ";
}

std::string_view resolve_event_name(const framework::AppHandle& app, std::string_view type_name,
                                    std::string_view event_name) {
    auto registry = app.state<EventRegistry>();
    if (!registry) panic("the event registry is missing from the application state: was it mounted?");
    if (!registry->registers(type_name, event_name)) panic(fmt::format("Event {} not found in registry!", event_name));
    return event_name;
}

Result<> check_event_name(std::string_view name) {
    for (unsigned char c : name) {
        // Bytes above ASCII belong to UTF-8 letters and digits; control and punctuation are refused.
        if (c >= 0x80 || std::isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_') continue;
        return fail(fmt::format("{}{}", kIllegalEventName, name));
    }
    return {};
}

} // namespace merivane::commands
