#pragma once

#include <memory>

#include "commands/bindings.hpp"
#include "framework/app_handle.hpp"

namespace merivane::testing {

// Mounts the event registry as start-up does, so that the typed emitters can resolve names.
inline void mount_event_registry(const framework::AppHandle& app) {
    commands::TypedBindingsBuilder bindings;
    commands::register_events(bindings);
    auto registry = std::make_shared<commands::EventRegistry>();
    registry->insert_all(bindings.events());
    app.manage(registry);
}

} // namespace merivane::testing
