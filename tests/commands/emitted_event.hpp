#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "commands/bindings.hpp"
#include "commands/event_emitter.hpp"
#include "framework/test_support.hpp"

namespace merivane::commands::testing {

// Registers every declared event with the running application, as start-up does.
inline void mount_event_registry(framework::AppHandle app) {
    TypedBindingsBuilder bindings;
    register_events(bindings);
    auto registry = std::make_shared<EventRegistry>();
    registry->insert_all(bindings.events());
    app.manage(registry);
}

// Runs `send` and returns the payload text an in-process listener of `name` received. Not a
// template: the event tests instantiate only the emitting call per event type.
inline std::string emitted_payload_text(framework::AppHandle app, std::string_view name,
                                        const std::function<Result<>()>& send) {
    std::mutex mutex;
    std::optional<std::string> seen;
    auto id = app.listen(std::string(name), [&](const Json& payload) {
        std::lock_guard lock(mutex);
        seen = payload.dump();
    });
    auto sent = send();
    EXPECT_TRUE(sent) << (sent ? "" : sent.error().render());
    EXPECT_TRUE(framework::testing::wait_until([&] {
        std::lock_guard lock(mutex);
        return seen.has_value();
    }));
    app.unlisten(id);
    std::lock_guard lock(mutex);
    return seen.value_or("<nothing>");
}

// Emits through the typed emitter and returns the payload text an in-process listener received.
template <class E>
std::string emitted_payload(framework::AppHandle app, const E& event) {
    return emitted_payload_text(app, E::event_name, [&] { return emit_event(app, event); });
}

} // namespace merivane::commands::testing
