/*
 * Runs whole read ticks against a local SyncPeer and checks the requests it saw, the rows and
 * shape states stored, and the status and delay returned for the next tick. The fixture's env()
 * supplies address, credentials, session check and fetch threads, and tick() marks the scheduler
 * as running before it calls sync_read_tick with the current generation. Tests steer the outcome
 * through the peer's rows and scripted replies and through two flags for the sign-in and the
 * session. Shape state persists between ticks of one test, so the order of the ticks matters.
 */
#include "sync_fixture.hpp"

#include <set>

#include "framework/blocking_pool.hpp"
#include "plugins/db/state/sync_read_tick.hpp"
#include "plugins/db/sync/catalogue.hpp"
#include "sync_peer.hpp"

namespace merivane::db::test {
namespace {

// Tests search log lines, messages and stored errors for this text, so it must be distinctive
// enough not to turn up there by chance.
constexpr const char* kTickToken = "access-token-7f3e";
constexpr const char* kTickNote = "55555555-5555-4555-8555-555555555555";

class ReadTickTest : public SyncDbTest {
protected:
    DbSyncTickEnvironment env() {
        DbSyncTickEnvironment e;
        // The spaces and the trailing slash are deliberate: the tick has to cope with an untidy
        // base URL and still reach the peer.
        e.api_base_url = [this]() -> Result<std::string> { return " " + peer_.api_url() + "/ "; };
        // The answer is either access data or a finished tick output. The second form ends the
        // tick without any request, with the status and delay given here.
        e.auth.credentials = [this](const std::string& user) -> Result<std::variant<SyncTickAccess, DbSyncTickOutput>> {
            if (!signed_in_) return std::variant<SyncTickAccess, DbSyncTickOutput>(
                DbSyncTickOutput{1000, std::string("Auth identity is not available for sync"), DbSyncTickStatus::Aborted});
            return std::variant<SyncTickAccess, DbSyncTickOutput>(SyncTickAccess{kTickToken, user, 1});
        };
        // Separate from the credentials, so a test can let the tick obtain a token and then have
        // the session no longer match when the answer is to be applied.
        e.auth.matches = [this](const SyncTickAccess&, const std::string&) { return session_current_.load(); };
        e.spawn_blocking = [this](std::move_only_function<void()> task) { pool_.submit(std::move(task)); };
        return e;
    }
    // One read tick under a running scheduler of this generation.
    DbSyncTickOutput tick(std::optional<DbSyncTimingOverride> timing = std::nullopt) {
        // The generation is read under the same scheduler access that sets running and clears
        // halted, so the tick starts with the value that belongs to this state.
        const auto generation = state_->with_scheduler([&](DbSyncSchedulerState& s) {
            s.running = true;
            s.halted = false;
            s.timing_override = timing;
            return s.generation;
        });
        const auto timings = db_sync_resolve_timings(timing, "");
        auto output = sync_read_tick(timings, *state_, env(), generation);
        EXPECT_TRUE(output) << (output ? "" : output.error().render());
        // An error has already failed the test at the expectation above. The empty output only
        // lets the caller go on.
        return output ? *output : DbSyncTickOutput{};
    }
    // The shapes asked for, grouped in the order the peer saw them.
    std::vector<std::string> shapes_seen() {
        std::vector<std::string> out;
        for (const auto& s : peer_.seen()) out.push_back(s.shape);
        return out;
    }

    SyncPeer peer_;
    // Declared after peer_ and therefore destroyed before it, so the peer outlives the pool whose
    // tasks talk to it.
    framework::BlockingPool pool_{"sync-fetch-test", 0, 16};
    bool signed_in_ = true;
    std::atomic<bool> session_current_{true};
};

TEST_F(ReadTickTest, FreshStartReadsLevelByLevelThenGoesLive) {
    // The three rows build on each other: the note refers to the context and the context to the
    // profile. They can only be stored if the levels are applied in order.
    peer_.rows("cef-profile", Json::array({Json{{"headers", {{"operation", "insert"}}}, {"value", profile_row()}}}));
    peer_.rows("context", Json::array({Json{{"headers", {{"operation", "insert"}}}, {"value", context_row()}}}));
    peer_.rows("canvas-note", Json::array({Json{{"headers", {{"operation", "insert"}}}, {"value", note_row(kTickNote, "from server")}}}));

    auto first = tick();
    EXPECT_EQ(first.status, DbSyncTickStatus::Applied);
    EXPECT_EQ(first.next_delay_ms, 1000u);

    const auto seen = peer_.seen();
    ASSERT_EQ(seen.size(), 10u);
    // Level by level: every shape of a level before any of the next.
    const std::vector<std::set<std::string>> levels = {
        {"cef-profile"}, {"context"}, {"messenger-added-chat", "canvas-group", "search-history"},
        {"canvas-app", "canvas-note", "canvas-file"}, {"canvas-split", "usage-event"}};
    // The index runs on through all levels and ends at 10, the size asserted above. Each level is
    // compared as a set, because the order of requests within a level is not fixed.
    std::size_t at = 0;
    for (const auto& level : levels) {
        std::set<std::string> got;
        for (std::size_t i = 0; i < level.size(); ++i) got.insert(seen[at++].shape);
        EXPECT_EQ(got, level);
    }
    for (const auto& s : seen) {
        // Comparing the whole map also rules out a handle, cursor or live parameter on a first
        // request.
        EXPECT_EQ(s.query, (std::map<std::string, std::string>{{"offset", "-1"}})) << s.shape;
        EXPECT_EQ(s.authorization, std::string("Bearer ") + kTickToken);
    }
    EXPECT_EQ(one("SELECT content FROM canvas_note WHERE id = $1::uuid", {kTickNote})["content"], "from server");
    auto states = sql("SELECT shape_key, status, shape_version FROM sync_shape_state WHERE user_id = $1::uuid", {kUser});
    ASSERT_EQ(states.size(), 10u);
    for (const auto& row : states) {
        EXPECT_EQ(row["status"], "live") << row.dump();
        EXPECT_EQ(row["shape_version"], sync_table_definition(row["shape_key"].get<std::string>())->shape_version);
    }

    // Every shape live: one group, continuing with live=true.
    peer_.forget();
    // The peer has no new rows for this round, so the tick ends as Idle instead of Applied.
    auto second = tick();
    EXPECT_EQ(second.status, DbSyncTickStatus::Idle);
    for (const auto& s : peer_.seen()) {
        EXPECT_EQ(s.query.at("live"), "true") << s.shape;
        EXPECT_EQ(s.query.at("handle"), "handle-" + s.shape);
        EXPECT_EQ(s.query.at("offset"), "1_0");
        // The first answers brought no cursor, so none may be sent yet. It appears only in the
        // third tick.
        EXPECT_FALSE(s.query.contains("cursor"));
    }
    EXPECT_EQ(peer_.seen().size(), 10u);
    // The live answers brought cursors, which the next request sends back.
    peer_.forget();
    tick();
    for (const auto& s : peer_.seen()) EXPECT_EQ(s.query.at("cursor"), "cursor-2") << s.shape;
}

TEST_F(ReadTickTest, CatchingUpStopsAfterItsGroupWithAShortDelay) {
    // The last argument false leaves the answer short of up to date. The shape stays in
    // catching_up, and the next level must wait, since its rows could refer to profiles that have
    // not arrived.
    peer_.rows("cef-profile", Json::array({Json{{"headers", {{"operation", "insert"}}}, {"value", profile_row()}}}), false);
    auto output = tick();
    EXPECT_EQ(output.status, DbSyncTickStatus::Applied);
    // More data is known to be waiting, hence 100 ms instead of the 1000 ms after a complete read.
    EXPECT_EQ(output.next_delay_ms, 100u);
    EXPECT_EQ(shapes_seen(), std::vector<std::string>{"cef-profile"});
    EXPECT_EQ(one("SELECT status FROM sync_shape_state WHERE shape_key = 'cef_profile'")["status"], "catching_up");
}

TEST_F(ReadTickTest, TransportFailuresEndTheTickAsTheirKindSays) {
    struct Case {
        testing::HttpServer::Reply reply;
        DbSyncTickStatus status;
        std::uint64_t delay;
        std::string message;
        const char* shape_status; // nullptr: untouched
    };
    // A whole number of seconds in retry-after is used: 2 becomes 2000 ms. The fraction 0.2 is
    // not, and the delay is 30000 ms rather than a clamped 1000. Server errors and rate limits
    // leave the shape idle, a 409 marks it must_refetch, and a 401 or an unreadable body puts it
    // in error.
    const std::vector<Case> cases = {
        {{503, {{"retry-after", "2"}}, ""}, DbSyncTickStatus::RetryableFailure, 2000, "Server error", "idle"},
        {{429, {{"retry-after", "0.2"}}, ""}, DbSyncTickStatus::RetryableFailure, 30000, "Rate limited", "idle"},
        {{409, {}, ""}, DbSyncTickStatus::RetryableFailure, 30000, "Shape offset is no longer valid", "must_refetch"},
        {{401, {}, ""}, DbSyncTickStatus::TerminalFailure, 30000, "Unauthorized", "error"},
        {{200, {{"content-type", "text/plain"}}, "not json"}, DbSyncTickStatus::TerminalFailure, 30000,
         "Invalid shape response: ", "error"},
    };
    for (const auto& c : cases) {
        // cef_profile is alone in the first level, so its failure ends the tick before any other
        // shape is asked for.
        peer_.script("cef-profile", c.reply);
        auto output = tick();
        EXPECT_EQ(output.status, c.status) << c.message;
        EXPECT_EQ(output.next_delay_ms, c.delay) << c.message;
        ASSERT_TRUE(output.message) << c.message;
        EXPECT_TRUE(output.message->starts_with(c.message)) << *output.message;
        auto state = one("SELECT status, last_error FROM sync_shape_state WHERE shape_key = 'cef_profile'");
        EXPECT_EQ(state["status"], c.shape_status) << c.message;
        // Back to a clean shape for the next case.
        sql("UPDATE sync_shape_state SET status = 'idle', last_error = NULL WHERE shape_key = 'cef_profile'");
    }
    EXPECT_EQ(logs_.count("[db-sync] shape transport failed: table=cef_profile, kind=retryable, retryAfterMs=2000, "
                          "message=Server error"),
              1u);
    // Covers the log lines of all cases above, including the refused 401.
    EXPECT_EQ(logs_.count(kTickToken), 0u);
}

TEST_F(ReadTickTest, TerminalFailureKeepsThePositionAndTheNextTickResumesFromIt) {
    peer_.rows("cef-profile", Json::array({Json{{"headers", {{"operation", "insert"}}}, {"value", profile_row()}}}), false);
    tick();
    // The body contains the token, so an error text that quoted the body would carry it into the
    // message and into last_error.
    peer_.script("cef-profile", {200, {{"content-type", "text/plain"}}, "garbage " + std::string(kTickToken)});
    auto failed = tick();
    EXPECT_EQ(failed.status, DbSyncTickStatus::TerminalFailure);
    EXPECT_EQ(failed.message->find(kTickToken), std::string::npos) << *failed.message;
    auto state = one("SELECT status, \"offset\", last_error FROM sync_shape_state WHERE shape_key = 'cef_profile'");
    EXPECT_EQ(state["status"], "error");
    // The first tick stored 1_0 and the failure must not move it.
    EXPECT_EQ(state["offset"], "1_0");
    EXPECT_EQ(state["last_error"].get<std::string>().find(kTickToken), std::string::npos);
    peer_.forget();
    tick();
    // An error status does not block the shape: the next request asks from the stored offset, not
    // from -1.
    EXPECT_EQ(peer_.seen().at(0).query.at("offset"), "1_0");
}

// A backend answering bodies nested far past any row: each is an invalid shape response, and the
// next tick reads on.
struct DeepBodyCase {
    const char* name;
    std::string body;
};

void PrintTo(const DeepBodyCase& c, std::ostream* os) { *os << c.name; }

// Inherits the whole tick fixture, so each body travels through a real request and the normal
// handling of a failed shape.
class DeepShapeResponseTest : public ReadTickTest, public ::testing::WithParamInterface<DeepBodyCase> {};

TEST_P(DeepShapeResponseTest, IsAnInvalidShapeResponseAndTheNextTickAppliesRows) {
    peer_.script("cef-profile", {200, {{"content-type", "application/json"}}, GetParam().body});
    auto failed = tick();
    EXPECT_EQ(failed.status, DbSyncTickStatus::TerminalFailure);
    ASSERT_TRUE(failed.message);
    // The text names the nesting limit, which shows that the depth check stopped the body and not
    // some other parse error.
    EXPECT_TRUE(failed.message->starts_with("Invalid shape response: JSON nesting exceeds 128 levels")) << *failed.message;
    EXPECT_EQ(one("SELECT status FROM sync_shape_state WHERE shape_key = 'cef_profile'")["status"], "error");

    // The same fixture goes on to a normal answer, so the failure must leave neither the worker
    // nor the shape unable to read.
    peer_.rows("cef-profile", Json::array({Json{{"headers", {{"operation", "insert"}}}, {"value", profile_row()}}}));
    tick();
    EXPECT_FALSE(sql("SELECT 1 FROM cef_profile WHERE id = $1::uuid", {kProfile}).empty());
}

// Builds one message whose value is a chain of nested empty arrays. For depth 2 the value is [[]],
// and the enclosing array and message object add two more levels.
std::string deep_value_body(std::size_t depth) {
    return R"([{"headers":{"operation":"insert"},"value":)" + std::string(depth, '[') + std::string(depth, ']') + "}]";
}

// The last case sits right at the limit: 127 arrays plus the outer array and the message object
// make 129 levels, one more than the 128 allowed. The others put the nesting in the whole body,
// the value and the headers, so the limit has to hold wherever it occurs.
INSTANTIATE_TEST_SUITE_P(
    ReadTick, DeepShapeResponseTest,
    ::testing::Values(DeepBodyCase{"whole_body", std::string(200000, '[') + std::string(200000, ']')},
                      DeepBodyCase{"message_value", deep_value_body(200000)},
                      DeepBodyCase{"message_value_20000", deep_value_body(20000)},
                      DeepBodyCase{"headers", R"([{"headers":{"operation":)" + std::string(200000, '[') +
                                                  std::string(200000, ']') + "}}]"},
                      DeepBodyCase{"just_past_the_bound", deep_value_body(127)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ReadTickTest, RetryDelaysOfTheServerAreClamped) {
    // The bounds are in milliseconds: 200 is raised to 1000, and 7200000 is cut to 3600000.
    EXPECT_EQ(sync_clamp_retry_delay(200), 1000u);
    EXPECT_EQ(sync_clamp_retry_delay(7200000), 3600000u);
    // The header counts seconds, so 7200 is converted to 7200000 ms before the upper bound
    // applies.
    peer_.script("cef-profile", {500, {{"retry-after", "7200"}}, ""});
    EXPECT_EQ(tick().next_delay_ms, 3600000u);
}

TEST_F(ReadTickTest, NoUserNoCredentialsOrAChangedSessionDoNotApply) {
    // The output from the credentials callback comes back as the result of the tick, and the peer
    // must not have been asked at all.
    signed_in_ = false;
    auto offline = tick();
    EXPECT_EQ(offline.status, DbSyncTickStatus::Aborted);
    EXPECT_TRUE(peer_.seen().empty());

    signed_in_ = true;
    // Now the credentials are there but the session check fails. The profile row offered by the
    // peer must not reach the database.
    session_current_ = false;
    peer_.rows("cef-profile", Json::array({Json{{"headers", {{"operation", "insert"}}}, {"value", profile_row()}}}));
    auto changed = tick();
    EXPECT_EQ(changed.status, DbSyncTickStatus::Aborted);
    EXPECT_EQ(changed.message, "Sync auth changed");
    EXPECT_TRUE(sql("SELECT 1 FROM cef_profile WHERE id = $1::uuid", {kProfile}).empty());

    // With no stored user there is nothing to sync, which is Idle with the normal 1000 ms delay
    // and not a failure.
    sql("UPDATE app_state SET last_authenticated_user_id = NULL");
    auto idle = tick();
    EXPECT_EQ(idle.status, DbSyncTickStatus::Idle);
    EXPECT_EQ(idle.next_delay_ms, 1000u);
}

TEST_F(ReadTickTest, PlainHttpBackendIsRefused) {
    // tick() builds its own environment, so a different address needs this direct call with a
    // changed copy.
    auto e = env();
    e.api_base_url = [] () -> Result<std::string> { return std::string("http://127.0.0.1"); };
    const auto generation = state_->with_scheduler([](DbSyncSchedulerState& s) {
        s.running = true;
        return s.generation;
    });
    auto output = sync_read_tick(db_sync_resolve_timings(std::nullopt, ""), *state_, e, generation);
    // A refused address is a normal output with a terminal status and the 30000 ms delay, not an
    // error of the call.
    ASSERT_TRUE(output);
    EXPECT_EQ(output->status, DbSyncTickStatus::TerminalFailure);
    EXPECT_EQ(output->message, "backend URL must use HTTPS, except local loopback URLs in debug builds");
    EXPECT_EQ(output->next_delay_ms, 30000u);
}

} // namespace
} // namespace merivane::db::test
