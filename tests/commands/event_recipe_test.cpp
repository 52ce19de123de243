#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <string>

#include "command_app.hpp"
#include "commands/bindings.hpp"
#include "commands/event_catalogue.hpp"
#include "commands/event_emitter.hpp"
#include "framework/test_support.hpp"
#include "support/json/wire.hpp"
#include "types/events/event.hpp"
#include "types/events/listed_payloads.hpp"

// A labelled event made by the recipe atop types/events/event.hpp, word for word: what an area's
// events header, its codecs file and an emitter hold, here in one file.
namespace merivane::types::events {
struct RecipeShownData {
    std::string tab_id;
    bool is_visible = false;
};
MERIVANE_EVENT_TO(RecipeShownEvent, "side", RecipeShownData);
} // namespace merivane::types::events

namespace merivane::wire {
MERIVANE_DESCRIBE_DEFAULTS("tests::commands::recipe", Rename::CamelCase);
MERIVANE_DESCRIBE_PAYLOAD(types::events::RecipeShownData) {
    static constexpr auto fields = wire::fields(required("tab_id", &T::tab_id), required("is_visible", &T::is_visible));
};
} // namespace merivane::wire

namespace merivane::types::events {
MERIVANE_AREA_EVENTS(RecipeEventTypes, RecipeShownEvent);
} // namespace merivane::types::events

MERIVANE_EVENTS_INSTANTIATE(merivane::types::events::RecipeEventTypes)

namespace merivane::commands {
namespace {

// The event carries its label and emits, its payload written by the list's writer with the
// file's key rule. The event is in no area's list, so the test names it to the registry the
// fixture mounted, as start-up names the listed ones.
TEST(EventRecipe, ALabelledEventDeclaredByTheRecipeEmitsItsPayload) {
    using Shown = types::events::RecipeShownEvent;
    testing::CommandApp app([](CommandRegistry&) {}, {"main", "side"});
    ASSERT_TRUE(app.started());
    auto handle = app.handle();
    handle.state<EventRegistry>()->insert_all({{Shown::event_name, Shown::type_name}});
    EXPECT_EQ(Shown::event_name, "recipe-shown-event");
    EXPECT_EQ(Shown::target, "side");

    std::mutex mutex;
    std::optional<std::string> seen;
    auto id = handle.listen(std::string(Shown::event_name), [&](const Json& payload) {
        std::lock_guard lock(mutex);
        seen = payload.dump();
    });
    auto sent = emit<Shown>(handle, {.tab_id = "tab-7", .is_visible = true});
    ASSERT_TRUE(sent) << sent.error().render();
    EXPECT_TRUE(framework::testing::wait_until([&] {
        std::lock_guard lock(mutex);
        return seen.has_value();
    }));
    handle.unlisten(id);
    std::lock_guard lock(mutex);
    EXPECT_EQ(seen.value_or("<nothing>"), R"({"tabId":"tab-7","isVisible":true})");
}

// The event states no module: its catalogue entry stands in its payload file's module (the file's
// MERIVANE_DESCRIBE_DEFAULTS), where the printed catalogue's checks look for it, not in a
// placeholder module.
TEST(EventRecipe, AnEventWithoutAModuleIsCataloguedUnderItsPayloadFilesModule) {
    catalogue::TypeCatalogue c;
    auto described = wire::describe<types::events::RecipeShownEvent>(c);
    ASSERT_TRUE(described) << described.error().render();
    EXPECT_NE(c.find("merivane_lib::tests::commands::recipe::RecipeShownEvent"), nullptr);
    EXPECT_EQ(c.find("merivane_lib::types::events::RecipeShownEvent"), nullptr);
    EXPECT_NE(c.find("merivane_lib::tests::commands::recipe::RecipeShownData"), nullptr);
}

} // namespace
} // namespace merivane::commands
