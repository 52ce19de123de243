#include <gtest/gtest.h>

#include <set>

#include "commands/bindings.hpp"
#include "support/panic.hpp"
#include "testing/golden_catalogue.hpp"

namespace merivane::commands {
namespace {

// The registered events are the checked-in catalogue's, in its order, each under its type's name.
TEST(EventList, RegistersTheCataloguedEventsInOrder) {
    TypedBindingsBuilder builder;
    register_events(builder);
    const auto& events = builder.events();
    const Json& catalogued = merivane::testing::golden_catalogue()["events"];
    ASSERT_EQ(events.size(), catalogued.size());
    for (std::size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(events[i].name, catalogued[i]["name"].get<std::string>()) << i;
        const std::string identity = catalogued[i]["type"]["identity"].get<std::string>();
        EXPECT_EQ(events[i].type_name, identity.substr(identity.rfind("::") + 2)) << i;
    }
    std::set<std::string_view> names;
    for (const auto& e : events) names.insert(e.name);
    EXPECT_EQ(names.size(), events.size());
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
    EXPECT_EQ(registry.size(), builder.events().size()) << "two events share a type name";
    EXPECT_EQ(registry.name_of("AppExitConfirmRequested").value(), "app-exit-confirm-requested");
    EXPECT_EQ(registry.name_of("DownloadStatus").value(), "download-status");
}

} // namespace
} // namespace merivane::commands
