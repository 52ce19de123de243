/*
 * Holds the compile-time tuple of event types and the run-time event list against each other,
 * position by position, so a reordering fails just as a missing entry does. It also pins how area
 * lists are merged into one order, using throwaway local types, and how describing database events
 * fills a catalogue. The tests share no state and start no app: names come from static members of
 * the types, and the last test fills a catalogue of its own.
 */
#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <map>
#include <set>
#include <tuple>
#include <type_traits>

#include "commands/bindings.hpp"
#include "commands/event_catalogue.hpp"
#include "commands/event_emitter.hpp"
#include "types/args/db_live_value.hpp"
#include "types/events/event_types.hpp"
#include "support/ascii.hpp"

namespace merivane::commands {
namespace {

namespace ev = types::events;

// Independent kebab-case of a type name: a capital after the first letter starts a new word.
std::string kebab(std::string_view type) {
    std::string out;
    for (std::size_t i = 0; i < type.size(); ++i) {
        char c = type[i];
        // The cast matters: std::isupper is undefined for a negative char, which a plain char can
        // be.
        if (std::isupper(static_cast<unsigned char>(c))) {
            // DbLiveValue becomes db-live-value. Neighbouring capitals each start a word, so
            // ABTest would become a-b-test.
            if (i > 0) out += '-';
            out += ascii::to_lower(c);
        } else {
            out += c;
        }
    }
    return out;
}

// Each listed event type's names, read from the types themselves.
struct TypeNames {
    std::string_view event_name;
    std::string_view type_name;
};
// The pointer only lets Es be deduced. Callers pass null and it is never read, so no event is
// constructed.
template <class... Es>
constexpr std::array<TypeNames, sizeof...(Es)> names_of(std::tuple<Es...>*) {
    return {TypeNames{Es::event_name, Es::type_name}...};
}

TEST(EventCatalogue, TypesFollowTheListOrderAndNamesAreTheKebabCaseOfTheTypeNames) {
    auto list = event_list();
    constexpr auto types = names_of(static_cast<ev::AllEventTypes*>(nullptr));
    // Fatal on purpose: the loop indexes list by the tuple's size and would run past a shorter
    // list.
    ASSERT_EQ(std::tuple_size_v<ev::AllEventTypes>, list.size());
    std::set<std::string_view> names;
    for (std::size_t i = 0; i < types.size(); ++i) {
        const auto& e = types[i];
        EXPECT_EQ(e.event_name, list[i].name) << i;
        EXPECT_EQ(e.type_name, list[i].type_name) << i;
        EXPECT_EQ(std::string(e.event_name), kebab(e.type_name));
        EXPECT_TRUE(check_event_name(e.event_name).has_value()) << e.event_name;
        names.insert(e.event_name);
    }
    // The set drops repeats, so equal sizes prove that no two events share a name.
    EXPECT_EQ(names.size(), list.size());
}

// Settled events keep their given place across areas; every other one follows, by its area's turn
// and its place in that area's list.
TEST(EventCatalogue, TheOrderIsTheSettledEventsThenEachAreasListInTurn) {
    struct First {};
    struct Second {};
    struct Third {};
    struct Fourth {};
    struct Fifth {};
    using Order = ev::EventsInOrder<std::tuple<Third, First>, std::tuple<First, Second, Fifth>,
                                    std::tuple<Third, Fourth>>::type;
    // Third and First are settled. The first area then adds Second and Fifth, its First being
    // placed already, and the second area adds only Fourth.
    EXPECT_TRUE((std::is_same_v<Order, std::tuple<Third, First, Second, Fifth, Fourth>>));
    using Unsettled = ev::EventsInOrder<std::tuple<>, std::tuple<Second>, std::tuple<First>>::type;
    EXPECT_TRUE((std::is_same_v<Unsettled, std::tuple<Second, First>>));
}

TEST(EventCatalogue, DatabaseEventsRegisterTheirPayloadsTheChangeSetAndTheLiveValueOnce) {
    // One catalogue takes all three descriptions, so a type they share would show up twice if it
    // were registered again.
    catalogue::TypeCatalogue cat;
    ASSERT_TRUE(wire::describe<ev::DbPoolChangesEvent>(cat).has_value());
    ASSERT_TRUE(wire::describe<ev::DbPoolSnapshotEvent>(cat).has_value());
    ASSERT_TRUE(wire::describe<ev::DbProjectionInvalidatedEvent>(cat).has_value());
    // Indexing an absent identity yields 0, so the check for 1 below catches a missing type as
    // well as a repeated one.
    std::map<std::string, int> seen;
    for (const auto& e : cat.entries()) ++seen[e.identity];
    const std::string db = "merivane_lib::plugins::db::types::";
    for (std::string_view name : {"DbPoolChangesEvent", "DbPoolChangesPayload", "DbPoolChangesSet", "DbPoolSnapshotEvent",
                                  "DbPoolSnapshotPayload", "DbProjectionInvalidatedEvent", "DbProjectionInvalidatedPayload",
                                  "DbLiveValue"})
        EXPECT_EQ(seen[db + std::string(name)], 1) << name;
    // Each event record wraps its payload by reference, with no attribute of its own.
    for (std::string_view name : {"DbPoolChangesEvent", "DbPoolSnapshotEvent", "DbProjectionInvalidatedEvent"}) {
        const auto* entry = cat.find(db + std::string(name));
        ASSERT_TRUE(entry && entry->structure) << name;
        EXPECT_EQ(entry->structure->fields.form, catalogue::FieldsForm::Unnamed) << name;
        EXPECT_TRUE(entry->structure->attributes.items().empty()) << name;
    }
}

} // namespace
} // namespace merivane::commands
