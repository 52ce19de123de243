#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "event_catalogue_emit_fixture.hpp"
#include "sample_value.hpp"
#include "types/events/event_types.hpp"

namespace merivane::commands {
namespace {

namespace ev = types::events;

// Every listed event, with a payload built from its descriptors (every field filled), is sent
// under its name in the shape of its catalogue type: keys, their order and the kind of every
// value, as the pages' bindings read it. A new event is covered without a sample of its own.
TEST_F(EventCatalogueEmit, EveryListedEventWritesAFilledPayloadInTheShapeOfItsCatalogueType) {
    [&]<class... Es>(std::tuple<Es...>*) {
        auto one = [&]<class E>(E* /*tag*/) {
            const std::string text = emitted(E{testing::sample_value<typename E::Payload>()});
            ASSERT_NE(text, "<nothing>") << E::event_name;
            auto type = wire::describe<E>(types_);
            ASSERT_TRUE(type) << E::event_name << ": " << type.error().render();
            EXPECT_EQ(shape_check::shape_mismatch(Json::parse(text), *type, types_), "") << E::event_name << ": " << text;
        };
        (one(static_cast<Es*>(nullptr)), ...);
    }(static_cast<ev::AllEventTypes*>(nullptr));
}

} // namespace
} // namespace merivane::commands
