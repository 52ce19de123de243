#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <tuple>

#include "event_catalogue_emit_fixture.hpp"
#include "sample_value.hpp"
#include "types/events/event_types.hpp"

namespace merivane::commands {
namespace {

namespace ev = types::events;

// The assertions of one event, shared by every event type: each type instantiates only its
// sample, its emission and its description. False when nothing was received.
bool received(std::string_view event_name, const std::string& text) {
    bool ok = false;
    [&] {
        ASSERT_NE(text, "<nothing>") << event_name;
        ok = true;
    }();
    return ok;
}

void check_shape(std::string_view event_name, const std::string& text, const Result<catalogue::TypeDescription>& type,
                 const catalogue::TypeCatalogue& types) {
    ASSERT_TRUE(type) << event_name << ": " << type.error().render();
    EXPECT_EQ(shape_check::shape_mismatch(Json::parse(text), *type, types), "") << event_name << ": " << text;
}

// Every listed event, with a payload built from its descriptors (every field filled), is sent
// under its name in the shape of its catalogue type: keys, their order and the kind of every
// value, as the pages' bindings read it. A new event is covered without a sample of its own.
TEST_F(EventCatalogueEmit, EveryListedEventWritesAFilledPayloadInTheShapeOfItsCatalogueType) {
    [&]<class... Es>(std::tuple<Es...>*) {
        auto one = [&]<class E>(E* /*tag*/) {
            const std::string text = emitted(E{testing::sample_value<typename E::Payload>()});
            if (!received(E::event_name, text)) return;
            check_shape(E::event_name, text, wire::describe<E>(types_), types_);
        };
        (one(static_cast<Es*>(nullptr)), ...);
    }(static_cast<ev::AllEventTypes*>(nullptr));
}

} // namespace
} // namespace merivane::commands
