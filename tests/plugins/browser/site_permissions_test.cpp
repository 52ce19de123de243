/*
 * Checks the permission tables and the pure functions over them, with no engine or threads
 * involved. Keys map to engine types and back, a current value decides which values are offered,
 * and the engine's JSON listing becomes typed records that combine both.
 */
#include <gtest/gtest.h>

#include <set>

#include "plugins/browser/site_permissions.hpp"
#include "support/json/wire.hpp"

namespace merivane::browser {
namespace {

using V = types::SitePermissionValue;

TEST(SitePermissionTables, KeysAndTypesAreUniqueAndRestrictionsNameKnownKeys) {
    std::set<std::string_view> keys;
    std::set<std::int32_t> types_seen;
    for (const auto& row : PERMISSION_KEYS) {
        // The second member of the result is false when the entry was already present, so a repeat
        // is reported with the offending key or type.
        EXPECT_TRUE(keys.insert(row.key).second) << row.key;
        EXPECT_TRUE(types_seen.insert(row.engine_type).second) << row.engine_type;
    }
    // A restriction is tied to its permission by the key text alone, so a misspelt row would apply
    // to no listed permission.
    for (const auto& row : RESTRICTED_VALUES) EXPECT_TRUE(permission_engine_type(row.key)) << row.key;
    EXPECT_EQ(permission_engine_type("geolocation"), 4);
    EXPECT_EQ(permission_engine_type("loopbackNetwork"), 128);
    // The lookup is exact: neither a capital letter nor a trailing space is forgiven, and a miss
    // gives nullopt, not a default type.
    EXPECT_EQ(permission_engine_type("Geolocation"), std::nullopt);
    EXPECT_EQ(permission_engine_type("geolocation "), std::nullopt);
    EXPECT_EQ(permission_key(112), "handTracking");
    EXPECT_EQ(permission_key(200), std::nullopt);
    EXPECT_EQ(engine_setting(V::Allow), 1);
    EXPECT_EQ(engine_setting(V::Ask), 3);
}

struct OfferCase {
    std::string_view key;
    V current;
    std::vector<V> offered;
};

// For images, allow offers allow and block, but a current ask is added so that the present state
// can be shown. For usbGuard a current allow appears first, in the fixed order allow, block, ask,
// and is not appended at the end.
TEST(SitePermissionOffer, RowsNarrowTheOfferButKeepTheCurrentValueInPlace) {
    const OfferCase cases[] = {
        {"geolocation", V::Allow, {V::Allow, V::Block, V::Ask}},
        {"images", V::Allow, {V::Allow, V::Block}},
        {"images", V::Ask, {V::Allow, V::Block, V::Ask}},
        {"usbGuard", V::Block, {V::Block, V::Ask}},
        {"usbGuard", V::Allow, {V::Allow, V::Block, V::Ask}},
        {"automaticFullscreen", V::Block, {V::Allow, V::Block}},
    };
    for (const auto& c : cases) EXPECT_EQ(offered_values(c.key, c.current), c.offered) << c.key;
}

// Three of ten elements survive. Dropped are the values 0 and 4, the types 0, 6 and 200 that have
// no key, the bare string and the element without a type. A flag counts only as a JSON true: the
// text "yes" leaves isEmbargoed false, as does a missing member.
TEST(SitePermissionRecords, EngineElementsBecomeRecordsInOrderAndOthersAreDropped) {
    const Json engine = Json::parse(R"([
        {"type": 4, "value": 1, "is_default": true},
        {"type": 1, "value": 0},
        {"type": 0, "value": 1},
        "not a dictionary",
        {"type": 6, "value": 1},
        {"type": 200, "value": 2},
        {"type": 35, "value": 2, "is_managed": true, "is_embargoed": "yes"},
        {"type": 1, "value": 4},
        {"value": 1},
        {"type": 1, "value": 3, "is_embargoed": true}
    ])");
    auto records = site_permissions_from_engine(engine);
    // Fatal, since the checks below index the records.
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(wire::to_text(records[0]),
              R"({"key":"geolocation","value":"allow","values":["allow","block","ask"],"isDefault":true,"isManaged":false,"isEmbargoed":false})");
    EXPECT_EQ(wire::to_text(records[1]),
              R"({"key":"usbGuard","value":"block","values":["block","ask"],"isDefault":false,"isManaged":true,"isEmbargoed":false})");
    EXPECT_EQ(wire::to_text(records[2]),
              R"({"key":"images","value":"ask","values":["allow","block","ask"],"isDefault":false,"isManaged":false,"isEmbargoed":true})");
    // Input that is no array is treated as an empty listing.
    EXPECT_TRUE(site_permissions_from_engine(Json(nullptr)).empty());
}

} // namespace
} // namespace merivane::browser
