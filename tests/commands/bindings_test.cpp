#include <gtest/gtest.h>

#include <set>

#include "commands/bindings.hpp"
#include "support/panic.hpp"

namespace merivane::commands {
namespace {

TEST(EventList, RegistersSixtyNineDistinctEventsInOrder) {
    TypedBindingsBuilder builder;
    register_events(builder);
    const auto& events = builder.events();
    ASSERT_EQ(events.size(), 69u);
    EXPECT_EQ(events.front().name, "audio-event");
    EXPECT_EQ(events[39].name, "db-pool-changes-event");
    EXPECT_EQ(events.back().name, "window-activity-changed-event");
    EXPECT_EQ(events.back().type_name, "WindowActivityChangedEvent");
    std::set<std::string_view> names;
    for (const auto& e : events) names.insert(e.name);
    EXPECT_EQ(names.size(), 69u);
}

TEST(EventList, DuplicateNameStopsTheProgram) {
    TypedBindingsBuilder builder;
    register_events(builder);
    try {
        builder.add_event("browser-title-event", "Other");
        FAIL() << "duplicate accepted";
    } catch (const Panic& p) {
        EXPECT_STREQ(p.what(), "Another event with name browser-title-event is already registered!");
    }
}

TEST(EventRegistry, MapsPayloadTypeToEventName) {
    TypedBindingsBuilder builder;
    register_events(builder);
    EventRegistry registry;
    EXPECT_FALSE(registry.name_of("AudioEvent").has_value());
    registry.insert_all(builder.events());
    EXPECT_EQ(registry.size(), 69u);
    EXPECT_EQ(registry.name_of("AppExitConfirmRequested").value(), "app-exit-confirm-requested");
    EXPECT_EQ(registry.name_of("DownloadStatus").value(), "download-status");
}

} // namespace
} // namespace merivane::commands
