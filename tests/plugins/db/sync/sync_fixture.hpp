#pragma once

#include <gtest/gtest.h>

#include "framework/blocking_pool.hpp"
#include "plugins/db/live/live_events.hpp"
#include "plugins/db/state/sync_read_tick.hpp"
#include "plugins/db/sync/catalogue.hpp"
#include "plugins/db/sync/shape/apply_transaction.hpp"
#include "plugins/db/sync/transport/shape_transport.hpp"
#include "plugins/db/worker/sync_requests.hpp"
#include "../worker_fixture.hpp"
#include "types/db/db_command_records.hpp"

namespace merivane::db::test {

inline constexpr const char* kUser = "11111111-1111-4111-8111-111111111111";
inline constexpr const char* kOtherUser = "22222222-2222-4222-8222-222222222222";
inline constexpr const char* kProfile = "33333333-3333-4333-8333-333333333333";
inline constexpr const char* kContext = "44444444-4444-4444-8444-444444444444";

// A database of its own whose current user is kUser, with the changes the windows are sent
// recorded, and helpers that run statements and apply shape responses through the worker.
// A tick's environment against the peer at `api_url`: every user signed in with `token`, the
// session always current, blocking work on `pool`. A test that ends the session sets
// `auth.matches` again.
DbSyncTickEnvironment peer_tick_environment(std::string api_url, std::string token, framework::BlockingPool& pool);

class SyncDbTest : public WorkerTest {
protected:
    void SetUp() override;

    // Last changes to the state's configuration before it starts.
    virtual void adjust(DbStateConfig&) {}

    Rows sql(const std::string& statement, std::vector<Json> params = {});
    Json one(const std::string& statement, std::vector<Json> params = {});

    static ElectricShapeMessage upsert(Json values, Json headers = Json{{"operation", "insert"}});
    static ElectricShapeMessage remove(const std::string& id, Json values = nullptr);
    static ElectricShapeMessage control(const std::string& text);
    static ShapeStreamResponse response(std::vector<ElectricShapeMessage> messages, bool up_to_date = true,
                                        std::string offset = "1_0");

    Result<ShapeApplyOutcome> apply(const std::string& key, ShapeStreamResponse r, const std::string& user = kUser);
    ShapeApplyCounts applied(const std::string& key, ShapeStreamResponse r);

    static Json profile_row(const std::string& id = kProfile, const std::string& user = kUser);
    static Json context_row(const std::string& id = kContext, const std::string& user = kUser);
    static Json note_row(const std::string& id, const std::string& content, const std::string& updated = "2026-01-02T00:00:00Z");
    // The profile and context of kUser, as the server sent them.
    void seed_context();
    // An outbox mutation of the user for one row, in `status`, accepted `age_seconds` ago.
    void outbox(const std::string& mutation, const std::string& table_key, const std::string& op, const std::string& row_id,
                const std::string& status, int age_seconds = 0, const std::string& batch = "b-1");
    std::vector<Json> changes();
    // Marks the scheduler running and not halted; its generation, for a tick.
    std::uint64_t scheduler_running();

    std::mutex changes_mutex_;
    std::vector<Json> changes_;
};

// The change sets of two writes name the same pools and contexts in the same order, with the same
// changes, byte for byte as pages receive them.
inline void expect_same_change_sets(const std::vector<DbPoolChangesSet>& got, const std::vector<DbPoolChangesSet>& expected) {
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].name, expected[i].name);
        EXPECT_EQ(got[i].context_id, expected[i].context_id);
        EXPECT_EQ(got[i].changes, expected[i].changes) << got[i].name;
        // A number compares equal to its double: the texts tell them apart.
        EXPECT_EQ(wire::to_text(got[i].changes), wire::to_text(expected[i].changes)) << got[i].name;
    }
}

} // namespace merivane::db::test
