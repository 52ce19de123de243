/*
 * Feeds hand-built rows to the sync apply and compares the outcome with the exact error text of a
 * table's rules. The fixture seeds a context first, since the groups and events built here refer
 * to it. Rejections are read as rendered text, waiting rows through the applied and skipped
 * counts. Rows stay in the database for the length of a test, so the order of the calls is part of
 * what is tested.
 */
#include "sync_fixture.hpp"

namespace merivane::db::test {
namespace {

constexpr const char* kRuleGroup = "88888888-8888-4888-8888-888888888888";
constexpr const char* kRuleNote = "55555555-5555-4555-8555-555555555555";
constexpr const char* kRuleEvent = "dddddddd-dddd-4ddd-8ddd-dddddddddddd";

class TableRulesTest : public SyncDbTest {
protected:
    void SetUp() override {
        SyncDbTest::SetUp();
        seed_context();
    }
    Json group(const std::string& color, const std::string& context = kContext) {
        return Json{{"id", kRuleGroup}, {"context_id", context}, {"color", color}, {"updated_at", "2026-01-02T00:00:00Z"}};
    }
    Json event(Json changes = Json::object()) {
        Json row = {{"id", kRuleEvent},        {"context_id", kContext}, {"entity_type", "context"},
                    {"entity_id", kContext},   {"event_type", "open"},   {"occurred_at", "2026-01-03T00:00:00Z"},
                    {"last_client_mutation_id", "m-event"}};
        // Given fields replace the defaults one by one, so event({{"event_type", "close"}})
        // differs from a valid event in that field alone.
        for (auto it = changes.begin(); it != changes.end(); ++it) row[it.key()] = it.value();
        return row;
    }
    // Folds both outcomes into one string so that a single comparison covers them. "applied" means
    // only that the response did not fail: a skipped row gives it too.
    std::string failure(const std::string& key, Json row) {
        auto outcome = apply(key, response({upsert(std::move(row))}));
        return outcome ? std::string("applied") : outcome.error().render();
    }
};

TEST_F(TableRulesTest, GroupColoursMustBeHexAndGroupsKeepTheirContext) {
    struct Case {
        const char* color;
        bool ok;
    };
    // Six or eight hex digits after the hash pass; five, seven, a missing hash or the digit G do
    // not.
    for (const auto& c : {Case{"#48C2FF", true}, Case{"#48C2FF80", true}, Case{"#48C2F", false}, Case{"#48C2FF8", false},
                          Case{"48C2FF", false}, Case{"#48C2FG", false}}) {
        EXPECT_EQ(failure("canvas_group", group(c.color)), c.ok ? "applied" : "canvas_group color must be a hex color")
            << c.color;
    }
    // Moving the group to another context of the user fails, whatever its colour.
    constexpr const char* kSecondContext = "77777777-7777-4777-8777-777777777777";
    applied("context", response({upsert(context_row(kSecondContext))}, true, "2_0"));
    // "zz" breaks the colour rule as well, so the expected text also shows that the context is
    // checked before the colour.
    EXPECT_EQ(failure("canvas_group", group("zz", kSecondContext)), "canvas_group context_id is immutable");
}

TEST_F(TableRulesTest, MembersWaitForTheirGroupAndMustShareItsContext) {
    auto note = note_row(kRuleNote, "grouped");
    note["group_id"] = kRuleGroup;
    auto counts = applied("canvas_note", response({upsert(note)}));
    EXPECT_EQ(counts.skipped, 1u); // the group has not arrived
    applied("canvas_group", response({upsert(group("#48C2FF"))}));
    // The second response carries no rows, so the one applied row can only be the note held back
    // earlier.
    counts = applied("canvas_note", response({}, true, "2_0"));
    EXPECT_EQ(counts.applied, 1u);
    note["group_id"] = 5;
    EXPECT_EQ(failure("canvas_note", note), "canvas member group_id must be a UUID string or null");
}

TEST_F(TableRulesTest, UsageEventsAreCheckedAndNeverChange) {
    EXPECT_EQ(failure("usage_event", event({{"event_type", "close"}})), "unsupported usage event entity or action");
    EXPECT_EQ(failure("usage_event", event({{"entity_type", "note"}})), "unsupported usage event entity or action");
    EXPECT_EQ(failure("usage_event", event({{"entity_id", "99999999-9999-4999-8999-999999999999"}})),
              "usage event context entity mismatch");
    // PostgreSQL itself accepts 'infinity' as a timestamp, so the rule has to refuse it
    // explicitly.
    EXPECT_EQ(failure("usage_event", event({{"occurred_at", "infinity"}})), "usage history timestamp must be finite");
    EXPECT_EQ(failure("usage_event", event()), "applied");
    EXPECT_EQ(failure("usage_event", event()), "applied"); // the same again passes
    // Same id as the stored event but another time: repeating an event is allowed, altering it is
    // not.
    EXPECT_EQ(failure("usage_event", event({{"occurred_at", "2026-01-04T00:00:00Z"}})), "usage_event event payload is immutable");
}

TEST_F(TableRulesTest, ProfileNameClashesWaitForLocalWorkThenFail) {
    constexpr const char* kLocalProfile = "eeeeeeee-eeee-4eee-8eee-eeeeeeeeeeee";
    // Stored as 'home' while the server sends "Home": the clash ignores case.
    sql("INSERT INTO cef_profile (id, name, user_id) VALUES ($1::uuid, 'home', $2::uuid)", {kLocalProfile, kUser});
    auto incoming = profile_row("ffffffff-ffff-4fff-8fff-ffffffffffff");
    incoming["name"] = "Home";
    // The local profile is new: the server's waits.
    auto counts = applied("cef_profile", response({upsert(incoming)}));
    EXPECT_EQ(counts.skipped, 1u);
    // Once it is settled, the clash fails the response.
    sql("UPDATE cef_profile SET new = false, modified_columns = '{}' WHERE id = $1::uuid", {kLocalProfile});
    EXPECT_EQ(failure("cef_profile", incoming), "cef_profile shape contains unresolved name conflict for Home");
}

} // namespace
} // namespace merivane::db::test
