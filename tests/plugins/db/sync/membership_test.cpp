/*
 * Tests how shape messages and a stored membership turn into row changes and a new membership, and
 * how that membership is written to and read from Json. The tests feed the membership from one
 * call into the next, so each step starts from a known state and one state can be continued in two
 * ways. The helpers at the top build the messages. The parameterised suite at the end gives the
 * decoder inputs with more than one possible fault and checks which one it names.
 */
#include "plugins/db/sync/shape/membership.hpp"

#include <gtest/gtest.h>

namespace merivane::db {
namespace {

// The key comes last here although the struct holds it before the value, because few of the
// messages below need one.
ElectricShapeMessage message(Json headers, std::optional<Json> value = std::nullopt, std::optional<Json> key = std::nullopt) {
    return ElectricShapeMessage{std::move(headers), std::move(key), std::move(value)};
}

// Each string in `tags` is one disjunct, its parts separated by slashes and numbered from 0.
// Without `conditions` the header is left out altogether, which is not the same as sending an
// empty list.
ElectricShapeMessage tagged_upsert(const std::string& id, std::vector<std::string> tags,
                                   std::optional<std::vector<bool>> conditions = std::nullopt) {
    Json headers = {{"operation", "insert"}, {"tags", tags}};
    if (conditions) headers["active_conditions"] = *conditions;
    return message(headers, Json{{"id", id}});
}

// Builds an event with a single pattern. The same position and value serve for move-out and
// move-in; only the event name differs.
ElectricShapeMessage move(const char* event, std::uint64_t pos, const std::string& value) {
    return message(Json{{"event", event}, {"patterns", Json::array({Json{{"pos", pos}, {"value", value}}})}});
}

std::vector<std::string> deleted_ids(const std::vector<ShapeChange>& changes) {
    std::vector<std::string> out;
    for (const auto& c : changes)
        if (const auto* d = std::get_if<RowDelete>(&c)) out.push_back(d->id);
    return out;
}

// "a1/b2" fills positions 0 and 1, giving the disjunct {0, 1}. "/c3" is empty at position 0,
// giving {1}. The tags of both strings end up in one set of position and value pairs.
TEST(ShapeMembershipTest, FirstTaggedRowTeachesTheDisjunctPositions) {
    auto first = process_shape_messages({tagged_upsert("r1", {"a1/b2", "/c3"})}, {}, false);
    ASSERT_TRUE(first) << first.error().render();
    EXPECT_EQ(first->membership.disjunct_positions, (std::vector<std::vector<std::uint64_t>>{{0, 1}, {1}}));
    EXPECT_EQ(first->membership.rows.at("r1").tags, (std::set<ShapeTag>{{0, "a1"}, {1, "b2"}, {1, "c3"}}));

    // On its own "z9" would teach {0}; positions that are already known stay as they are.
    auto later = process_shape_messages({tagged_upsert("r2", {"z9"})}, first->membership, false);
    ASSERT_TRUE(later);
    EXPECT_EQ(later->membership.disjunct_positions, first->membership.disjunct_positions);
}

TEST(ShapeMembershipTest, MoveOutTakesOutRowsWhoseTagsOrDisjunctsAreGone) {
    ShapeMembership membership;
    // These rows carry no active conditions, so a row stays for as long as it has a tag left.
    auto seeded = process_shape_messages({tagged_upsert("plain", {"a1"}), tagged_upsert("both", {"a1/b2"})}, membership, false);
    ASSERT_TRUE(seeded);
    auto out = process_shape_messages({move("move-out", 0, "a1")}, seeded->membership, false);
    ASSERT_TRUE(out) << out.error().render();
    // "plain" lost its only tag; "both" keeps (1, b2).
    EXPECT_EQ(deleted_ids(out->changes), std::vector<std::string>{"plain"});
    EXPECT_EQ(out->membership.rows.at("both").tags, (std::set<ShapeTag>{{1, "b2"}}));

    // DNF: [[0], [1]] with both conditions true; the first move-out leaves disjunct [1].
    ShapeMembership dnf;
    dnf.disjunct_positions = {{0}, {1}};
    // The members are the tags, the active conditions, the pending value and the pending delete.
    // With conditions present it is the disjuncts that decide whether the row stays.
    dnf.rows["r"] = ShapeMembershipRow{{{0, "x"}, {1, "y"}}, std::vector<bool>{true, true}, std::nullopt, false};
    auto once = process_shape_messages({move("move-out", 0, "x")}, dnf, false);
    ASSERT_TRUE(once);
    EXPECT_TRUE(deleted_ids(once->changes).empty());
    // The first move left the conditions at {false, true}, so disjunct [1] still held. This one
    // makes them {false, false}, no disjunct holds and the row is deleted.
    auto twice = process_shape_messages({move("move-out", 1, "y")}, once->membership, false);
    ASSERT_TRUE(twice);
    EXPECT_EQ(deleted_ids(twice->changes), std::vector<std::string>{"r"});
    // A move-in turns a condition back on without adding anything.
    auto in = process_shape_messages({move("move-in", 0, "x")}, once->membership, false);
    // Continues from `once`, where the row is still a member, and not from `twice`, where it has
    // been deleted.
    ASSERT_TRUE(in);
    EXPECT_TRUE(in->changes.empty());
    EXPECT_EQ(in->membership.rows.at("r").active_conditions, (std::vector<bool>{true, true}));
}

TEST(ShapeMembershipTest, PendingEntriesAreOfferedAgainAtTheEnd) {
    ShapeMembership membership;
    keep_pending_value(membership, "late", Json{{"id", "late"}, {"content", "x"}});
    keep_pending_delete(membership, "gone");
    auto catching_up = process_shape_messages({}, membership, false);
    ASSERT_TRUE(catching_up);
    // While catching up only the pending value is offered. The pending delete is held back until
    // the call whose last argument is true.
    ASSERT_EQ(catching_up->changes.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<RowUpsert>(catching_up->changes[0]));

    auto live = process_shape_messages({message(Json{{"control", "up-to-date"}})}, membership, true);
    ASSERT_TRUE(live);
    // The message's own change comes first, then the pending delete, then the pending value.
    ASSERT_EQ(live->changes.size(), 3u);
    EXPECT_TRUE(std::holds_alternative<OtherControl>(live->changes[0]));
    EXPECT_EQ(std::get<RowDelete>(live->changes[1]).id, "gone");
    EXPECT_EQ(std::get<RowUpsert>(live->changes[2]).values["id"], "late");

    // The reset drops "late" along with its value but keeps "gone", so a pending delete outlives a
    // restart of the shape.
    reset_shape_membership(membership);
    EXPECT_EQ(membership.rows.size(), 1u);
    EXPECT_TRUE(membership.rows.at("gone").pending_delete);
}

TEST(ShapeMembershipTest, DeletesFindTheirIdInValueOrKey) {
    auto by_value = process_shape_messages(
        {message(Json{{"operation", "delete"}}, Json{{"id", "v"}, {"last_client_mutation_id", "m1"}})}, {}, false);
    ASSERT_TRUE(by_value);
    EXPECT_EQ(std::get<RowDelete>(by_value->changes[0]).last_client_mutation_id, "m1");
    // The value is an empty object, so the id has to come from the key, an array whose one element
    // is the id.
    auto by_key = process_shape_messages({message(Json{{"operation", "delete"}}, Json::object(), Json::array({"k"}))}, {}, false);
    ASSERT_TRUE(by_key);
    EXPECT_EQ(std::get<RowDelete>(by_key->changes[0]).id, "k");
}

TEST(ShapeMembershipTest, MalformedMessagesFailWithTheirFault) {
    struct Case {
        ElectricShapeMessage message;
        const char* error;
    };
    ShapeMembership conditions;
    // Needed by the last case only: the tag sits at position 3 while there are just two
    // conditions, so a move-out matching it points past their end.
    conditions.rows["r"] = ShapeMembershipRow{{{3, "t"}}, std::vector<bool>{true, true}, std::nullopt, false};
    conditions.disjunct_positions = {{0}};
    // The three cases with a bad tags, removed_tags or active_conditions header name no operation
    // either, and the fault expected is still that of the header.
    const std::vector<Case> cases = {
        {message(Json{{"event", "move-sideways"}}), "unsupported shape event move-sideways"},
        {message(Json{{"operation", "upsert"}}, Json{{"id", "x"}}), "unsupported shape operation upsert"},
        {message(Json{{"operation", "delete"}}), "shape delete message is missing id"},
        {message(Json{{"operation", "insert"}}), "missing or invalid string field id"},
        {message(Json{{"operation", "insert"}}, Json("x")), "shape upsert value must be object"},
        {message(Json{{"tags", "a"}}, Json{{"id", "x"}}), "shape tags header must be an array"},
        {message(Json{{"removed_tags", Json::array({1})}}, Json{{"id", "x"}}), "shape removed_tags header must contain strings"},
        {message(Json{{"active_conditions", Json::array({1})}}, Json{{"id", "x"}}),
         "shape active_conditions header must contain booleans"},
        {message(Json{{"event", "move-out"}}), "shape move event is missing patterns"},
        {message(Json{{"event", "move-out"}, {"patterns", Json::array({Json{{"value", "t"}}})}}),
         "shape move event pattern is missing pos"},
        {move("move-out", 3, "t"), "shape active condition position is out of range"},
    };
    for (const auto& c : cases) {
        auto processed = process_shape_messages({c.message}, conditions, false);
        ASSERT_FALSE(processed) << c.error;
        EXPECT_EQ(processed.error().render(), c.error);
    }
}

TEST(ShapeMembershipTest, StoredFormRoundTripsAndAcceptsText) {
    ShapeMembership membership;
    membership.disjunct_positions = {{0, 1}};
    membership.rows["a"] = ShapeMembershipRow{{{0, "t"}}, std::nullopt, Json{{"id", "a"}}, false};
    membership.recovery_deletes["b"] = "m";
    const Json written = write_shape_membership(membership);
    // Absent conditions are written as an explicit null, while an empty recovery_present is left
    // out.
    EXPECT_TRUE(written["rows"]["a"]["active_conditions"].is_null());
    EXPECT_FALSE(written.contains("recovery_present"));
    // Wrapping the dump in Json makes it a string value, so this reads the membership from text
    // and not from an object.
    auto back = decode_shape_membership(Json(written.dump()));
    ASSERT_TRUE(back) << back.error().render();
    EXPECT_EQ(write_shape_membership(*back), written);
    EXPECT_TRUE(decode_shape_membership(Json::object())->rows.empty());
    // Text that does not parse and Json of the wrong shape fail with different messages.
    auto broken = decode_shape_membership(Json("{not json"));
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().message(), "failed to parse stored shape membership");
    auto wrong = decode_shape_membership(Json{{"rows", Json::array()}});
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().message(), "failed to decode shape membership");

    auto recovered = membership;
    // The new list replaces the recovery deletes already there: "b" from above would otherwise be
    // reported too. "x" is marked as present, which leaves "y" alone unmatched.
    reset_shape_membership_for_recovery(recovered, {{"x", "m1"}, {"y", "m2"}});
    recovered.recovery_present.insert("x");
    auto unmatched = unmatched_recovery_deletes(recovered);
    ASSERT_EQ(unmatched.size(), 1u);
    EXPECT_EQ(unmatched[0].id, "y");
}

TEST(ShapeMembershipArrayForm, RowsAndTagsReadByPositionWithTheirDefaults) {
    // A row's tags as arrays and objects, kept ordered by position then value, duplicates merged.
    auto m = shape_membership_from_json_value(Json::parse(R"([[], {"r": [[[1, "a"], {"pos": 1, "value": "a"}, [0, "b"]]]}])"));
    // Read by position, the outer array is the disjunct positions and then the rows, and each
    // row's array starts with its tags. [1, "a"] and its object form are one tag, and (0, "b")
    // sorts ahead of it. The members left off the end take their defaults.
    ASSERT_TRUE(m.has_value()) << m.error().message();
    EXPECT_TRUE(m->disjunct_positions.empty());
    EXPECT_TRUE(m->recovery_deletes.empty());
    EXPECT_TRUE(m->recovery_present.empty());
    ASSERT_EQ(m->rows.size(), 1u);
    const auto& row = m->rows.at("r");
    EXPECT_EQ(row.tags, (std::set<ShapeTag>{{0, "b"}, {1, "a"}}));
    EXPECT_EQ(row.tags.begin()->value, "b");
    EXPECT_FALSE(row.active_conditions.has_value());
    EXPECT_FALSE(row.pending_value.has_value());
    EXPECT_FALSE(row.pending_delete);
    auto empty = shape_membership_from_json_value(Json::parse("[]"));
    ASSERT_TRUE(empty.has_value()) << empty.error().message();
    EXPECT_TRUE(empty->rows.empty());
    // Tags have no such defaults: one without its value, or with a position that is not a number,
    // is refused.
    for (const char* bad : {R"([[], {"r": [[[1]]]}])", R"([[], {"r": [[["x", "a"]]]}])"}) {
        auto refused = shape_membership_from_json_value(Json::parse(bad));
        EXPECT_FALSE(refused.has_value()) << bad;
    }
}

// An input with two faults reports the one met first with the keys in ascending byte order,
// whatever order the input gave them in; a record's missing fields come after its last key.
struct TwoFaults {
    // Becomes part of the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    const char* membership;
    const char* error;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// TwoFaults; without it a failure would show the struct's raw bytes.
void PrintTo(const TwoFaults& c, std::ostream* os) { *os << c.name; }

class ShapeMembershipKeyOrder : public ::testing::TestWithParam<TwoFaults> {};

TEST_P(ShapeMembershipKeyOrder, TheFirstFaultInKeyOrderIsReported) {
    const auto& c = GetParam();
    auto read = shape_membership_from_json_value(Json::parse(c.membership));
    ASSERT_FALSE(read.has_value()) << c.membership;
    EXPECT_EQ(read.error().render(), c.error) << c.membership;
}

// In tag_pos_before_value the input gives value first, yet "pos" sorts before "value", so the -1
// is reported and not the 5. In tag_value_before_missing_pos the wrong value is met while the keys
// are read, ahead of the check for missing fields. In recovery_before_rows "recovery_present"
// sorts before "rows".
const TwoFaults kTwoFaults[] = {
    {"tag_value_before_missing_pos", R"({"rows": {"r": {"tags": [{"value": 5}]}}})",
     "invalid type: integer `5`, expected a string"},
    {"tag_pos_before_value", R"({"rows": {"r": {"tags": [{"value": 5, "pos": -1}]}}})",
     "invalid value: integer `-1`, expected usize"},
    {"tag_fractional_pos", R"({"rows": {"r": {"tags": [{"value": 7, "pos": 1.5}]}}})",
     "invalid type: floating point `1.5`, expected usize"},
    {"tag_missing_pos_then_value", R"({"rows": {"r": {"tags": [{"other": 1}]}}})", "missing field `pos`"},
    {"tag_missing_value", R"({"rows": {"r": {"tags": [{"pos": 1}]}}})", "missing field `value`"},
    {"tag_short_array", R"({"rows": {"r": {"tags": [[1]]}}})",
     "invalid length 1, expected struct ShapeTag with 2 elements"},
    {"tag_not_a_record", R"({"rows": {"r": {"tags": ["x"]}}})",
     R"(invalid type: string "x", expected struct ShapeTag)"},
    {"row_conditions_before_tags", R"({"rows": {"r": {"tags": "t", "active_conditions": [1]}}})",
     "invalid type: integer `1`, expected a boolean"},
    {"row_pending_value_before_tags", R"({"rows": {"r": {"tags": [{"value": 1}], "pending_value": 5}}})",
     "invalid type: integer `5`, expected a map"},
    {"row_pending_delete_null", R"({"rows": {"r": {"tags": 3, "pending_delete": null}}})",
     "invalid type: null, expected a boolean"},
    {"rows_in_key_order", R"({"rows": {"b": {"tags": 1}, "a": {"pending_delete": 2}}})",
     "invalid type: integer `2`, expected a boolean"},
    {"recovery_before_rows", R"({"rows": 5, "recovery_present": [1]})",
     "invalid type: integer `1`, expected a string"},
    {"recovery_deletes_before_present", R"({"recovery_present": 4, "recovery_deletes": {"a": false}})",
     "invalid type: boolean `false`, expected a string"},
    {"positions_before_rows", R"({"rows": [], "disjunct_positions": [[-2]]})",
     "invalid value: integer `-2`, expected usize"},
    {"membership_not_a_record", "7", "invalid type: integer `7`, expected struct ShapeMembership"},
};

INSTANTIATE_TEST_SUITE_P(Faults, ShapeMembershipKeyOrder, ::testing::ValuesIn(kTwoFaults),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace merivane::db
