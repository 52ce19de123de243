/*
 * These tests drive the write half of the database sync against a scripted peer. Rows are written
 * locally with SQL, a write tick posts them as one batch, and the peer accepts, rejects, fails or
 * stalls as the test told it to. A read tick then brings the accepted rows back as echoes.
 * Progress is judged from sync_outbox_batch, sync_outbox_mutation and the rows' own synced flag.
 * The fixture's session flag and one-shot hook feed the access check that every tick makes through
 * env(), so a test can change the world while a post is out.
 */
#include "sync_fixture.hpp"

#include <functional>
#include <thread>

#include "framework/blocking_pool.hpp"
#include "plugins/db/state/sync_write_tick.hpp"
#include "plugins/db/sync/outbox/write_transport.hpp"
#include "plugins/db/worker/worker_requests.hpp"
#include "write_peer.hpp"

namespace merivane::db::test {
namespace {

constexpr const char* kWriteToken = "write-token-9c1d";
// Fixed ids let a test look up the same row in the local database and at the peer.
constexpr const char* kWriteNote = "56565656-0000-4000-8000-000000000001";
constexpr const char* kWriteProfile = "57575757-0000-4000-8000-000000000001";
constexpr const char* kWriteContext = "57575757-0000-4000-8000-000000000002";

class WriteTickTest : public SyncDbTest {
protected:
    // The factory ignores the timeout it is offered and uses http_timeout_, copied by value when
    // the config is adjusted. A change to the field after that does not reach the clients built
    // from this config.
    void adjust(DbStateConfig& c) override {
        const auto timeout = http_timeout_;
        c.build_sync_client = [timeout](std::chrono::seconds) -> Result<std::shared_ptr<DbSyncHttpClient>> {
            return std::shared_ptr<DbSyncHttpClient>(std::make_shared<SyncHttpClient>(timeout));
        };
    }
    // Builds a fresh environment for each tick. The hook is taken out of on_match_ before it is
    // called, so it runs for one check only, and session_current_ is read after it, so a hook's
    // change to that flag would count in the same check.
    DbSyncTickEnvironment env() {
        auto e = peer_tick_environment(peer_.api_url(), kWriteToken, pool_);
        e.auth.matches = [this](const SyncTickAccess&, const std::string&) {
            if (auto hook = std::exchange(on_match_, nullptr)) hook();
            return session_current_.load();
        };
        return e;
    }
    // ASSERT macros need a void function, so a failed tick is recorded with EXPECT and a default
    // output is returned. The caller carries on and may then report follow-up mismatches.
    DbSyncTickOutput write_tick() {
        auto output = sync_write_tick(db_sync_resolve_timings(std::nullopt, ""), *state_, env(), scheduler_running());
        EXPECT_TRUE(output) << (output ? "" : output.error().render());
        return output ? *output : DbSyncTickOutput{};
    }
    // A failed ASSERT here leaves only this helper; the calling test goes on with its next line.
    void read_tick() {
        auto output = sync_read_tick(db_sync_resolve_timings(std::nullopt, ""), *state_, env(), scheduler_running());
        ASSERT_TRUE(output) << output.error().render();
    }
    // The user's own profile and context, written locally (as after claiming the local data).
    void local_workspace() {
        sql("INSERT INTO cef_profile (id, user_id, name, is_default) VALUES ($1::uuid, $2::uuid, 'Default', true)",
            {kWriteProfile, kUser});
        // The context row carries the profile's id and the note row the context's, so the tests
        // call local_workspace before local_note.
        sql("INSERT INTO context (id, user_id, cef_profile_id, title, color) VALUES ($1::uuid, $2::uuid, $3::uuid, 'Home', "
            "'#112233')",
            {kWriteContext, kUser, kWriteProfile});
    }
    void local_note(const std::string& content) {
        sql("INSERT INTO canvas_note (id, context_id, position_x, position_y, content) VALUES ($1::uuid, $2::uuid, 0, 0, $3)",
            {kWriteNote, kWriteContext, content});
    }
    // Gives a JSON null when nothing has been posted yet, otherwise the newest body parsed again
    // from its text.
    Json last_request() {
        auto posts = writes_.posts();
        return posts.empty() ? Json(nullptr) : MUST(parse_json(posts.back().body));
    }
    // Reads the newest batch. The time left until the retry is worked out by the database's own
    // clock, so a retry set 3 seconds ahead reads as 3000 or a little less, and a batch without a
    // retry time reads as null.
    Json batch_row() {
        return one("SELECT client_batch_id, status, retry_count, last_error, (extract(epoch FROM next_retry_at - now()) * "
                   "1000)::bigint AS due_in_ms FROM sync_outbox_batch ORDER BY created_at DESC LIMIT 1");
    }
    // The statement has to name its result column n.
    std::int64_t count(const std::string& statement, std::vector<Json> params = {}) {
        return one(statement, std::move(params))["n"].get<std::int64_t>();
    }

    std::chrono::milliseconds http_timeout_{35000};
    SyncPeer peer_;
    // Built from peer_, so it must stay declared after it.
    WritePeer writes_{peer_, kUser};
    framework::BlockingPool pool_{"sync-write-test", 0, 16};
    // Atomic because the replay test changes it while a tick runs on another thread.
    std::atomic<bool> session_current_{true};
    // Runs once, on the next check of the tick's access (after a post, before its answer applies).
    std::function<void()> on_match_;
};

// An idle tick asks to be called again after 60000 ms, which is the default write delay.
TEST_F(WriteTickTest, NothingToSendPostsNothing) {
    auto output = write_tick();
    EXPECT_EQ(output.status, DbSyncTickStatus::Idle);
    EXPECT_EQ(output.next_delay_ms, 60000u);
    EXPECT_TRUE(writes_.posts().empty());
}

// Takes one note through insert, update and delete. Each round is a write tick followed by a read
// tick: the post's answer makes the batch 'acked', and only the echo read back makes it 'echoed'
// and marks the surviving row synced.
TEST_F(WriteTickTest, CreateUpdateDeleteLeaveAndTheirEchoesSettleThem) {
    local_workspace();
    local_note("first");
    auto sent = write_tick();
    EXPECT_EQ(sent.status, DbSyncTickStatus::Sent);
    // A tick that sent something asks for the next one after 100 ms instead of the idle minute, so
    // further changes need not wait long.
    EXPECT_EQ(sent.next_delay_ms, 100u);
    // The three are the profile, the context and the note.
    EXPECT_EQ(sent.message, "accepted=3, rejected=0");
    ASSERT_EQ(writes_.posts().size(), 1u);
    const auto post = writes_.posts()[0];
    EXPECT_EQ(post.authorization, std::string("Bearer ") + kWriteToken);
    EXPECT_EQ(post.content_type, "application/json");
    const Json request = last_request();
    ASSERT_EQ(request["mutations"].size(), 3u);
    const auto& profile = request["mutations"][0];
    EXPECT_EQ(profile["table"], "cef_profile");
    EXPECT_EQ(profile["values"]["is_default"], true);
    // Comparing the whole key set also catches an extra column: the local profile row has a
    // user_id, and it must not be in the posted values.
    std::set<std::string> profile_keys;
    for (auto it = profile["values"].begin(); it != profile["values"].end(); ++it) profile_keys.insert(it.key());
    EXPECT_EQ(profile_keys, (std::set<std::string>{"created_at", "id", "is_default", "name"}));
    EXPECT_EQ(request["mutations"][2]["values"].size(), 9u);
    EXPECT_EQ(one("SELECT status FROM sync_outbox_batch")["status"], "acked");

    // The echoes arrive through the shapes and finish mutations and batch.
    read_tick();
    EXPECT_EQ(one("SELECT status FROM sync_outbox_batch")["status"], "echoed");
    EXPECT_EQ(count("SELECT count(*) AS n FROM sync_outbox_mutation WHERE status <> 'echoed'"), 0);
    EXPECT_EQ(one("SELECT synced FROM canvas_note WHERE id = $1::uuid", {kWriteNote})["synced"], true);

    sql("UPDATE canvas_note SET content = 'second' WHERE id = $1::uuid", {kWriteNote});
    EXPECT_EQ(write_tick().status, DbSyncTickStatus::Sent);
    const auto update = last_request()["mutations"];
    ASSERT_EQ(update.size(), 1u);
    // An update carries just the changed column, both in the list of names and in the values, not
    // the full row that an insert sends.
    EXPECT_EQ(update[0]["modified_columns"], Json::array({"content"}));
    EXPECT_EQ(update[0]["values"], Json({{"content", "second"}}));
    EXPECT_EQ(writes_.row("canvas_note", kWriteNote)["content"], "second");
    read_tick();
    EXPECT_EQ(one("SELECT synced FROM canvas_note WHERE id = $1::uuid", {kWriteNote})["synced"], true);

    sql("DELETE FROM canvas_note WHERE id = $1::uuid", {kWriteNote});
    EXPECT_EQ(write_tick().status, DbSyncTickStatus::Sent);
    const auto del = last_request()["mutations"][0];
    EXPECT_EQ(del["op"], "delete");
    // A delete has no values key at all, rather than an empty one.
    EXPECT_FALSE(del.contains("values"));
    EXPECT_FALSE(writes_.has_row("canvas_note", kWriteNote));
    read_tick();
    EXPECT_EQ(count("SELECT count(*) AS n FROM canvas_note WHERE id = $1::uuid", {kWriteNote}), 0);
    EXPECT_EQ(count("SELECT count(*) AS n FROM sync_outbox_batch WHERE status <> 'echoed'"), 0);
    // The streamed message is evaluated only when the check fails, so the first problem is not
    // indexed while the list is empty.
    EXPECT_TRUE(writes_.problems().empty()) << writes_.problems()[0];
    // Nothing left to send.
    EXPECT_EQ(write_tick().status, DbSyncTickStatus::Idle);
    // One post each for insert, update and delete; the idle tick added none.
    EXPECT_EQ(writes_.posts().size(), 3u);
}

TEST_F(WriteTickTest, ARejectionBlocksTheChangeUntilTheRowIsEdited) {
    local_workspace();
    // Sending and settling the profile and context first leaves the note alone in the next batch,
    // which is why the counts below are 0 accepted and 1 rejected.
    EXPECT_EQ(write_tick().status, DbSyncTickStatus::Sent);
    read_tick();
    local_note("refused");
    writes_.script({.mode = WritePeer::Mode::reject, .reason = "note refused"});
    auto output = write_tick();
    EXPECT_EQ(output.status, DbSyncTickStatus::Sent);
    EXPECT_EQ(output.message, "accepted=0, rejected=1");
    const auto batch = batch_row();
    // The post itself succeeded, so the batch counts as answered even though its only mutation was
    // refused. The refusal and its reason are kept on the mutation.
    EXPECT_EQ(batch["status"], "acked_with_rejections");
    EXPECT_EQ(logs_.count("[db-sync] write batch accepted with rejected mutations: clientBatchId=" +
                          batch["client_batch_id"].get<std::string>() + ", accepted=0, rejected=1"),
              1u);
    EXPECT_EQ(one("SELECT status, last_error FROM sync_outbox_mutation WHERE table_key = 'canvas_note'"),
              Json({{"last_error", "note refused"}, {"status", "rejected"}}));
    auto blocked = MUST(db_state_call<DbSyncBlockedMutationsStatus>(
        *state_, DbWorkerRequestKind::sync_blocked_mutations, [](DbWorkerSession& s) { return db_worker_sync_blocked_mutations(s); }));
    EXPECT_EQ(blocked.rejected, 1);
    EXPECT_EQ(blocked.failed_terminal, 0);

    // The rejected row is still unsent, yet an unedited one is not tried again: the post count
    // stays at two, the workspace and the refused note.
    EXPECT_EQ(write_tick().status, DbSyncTickStatus::Idle);
    EXPECT_EQ(writes_.posts().size(), 2u);
    sql("UPDATE canvas_note SET content = 'accepted now' WHERE id = $1::uuid", {kWriteNote});
    EXPECT_EQ(write_tick().status, DbSyncTickStatus::Sent);
    const auto again = last_request()["mutations"][0];
    // The refused insert left the peer without the row, so the edited note goes out as an insert
    // with the new content and not as an update.
    EXPECT_EQ(again["op"], "insert");
    EXPECT_EQ(again["values"]["content"], "accepted now");
}

TEST_F(WriteTickTest, ServerErrorsAreRetriedWithTheSameBytesAfterTheirDelay) {
    local_workspace();
    writes_.script({.mode = WritePeer::Mode::status, .status = 503, .headers = {{"retry-after", "3"}}});
    auto output = write_tick();
    EXPECT_EQ(output.status, DbSyncTickStatus::RetryableFailure);
    // The peer's Retry-After of 3 seconds decides the delay, 3 * 1000 = 3000 ms, in place of the
    // default 30000.
    EXPECT_EQ(output.next_delay_ms, 3000u);
    auto batch = batch_row();
    EXPECT_EQ(batch["status"], "failed_retryable");
    // The batch was due in 3000 ms when it was stored; the lower bound leaves 1500 ms for the time
    // the test takes to get here.
    EXPECT_GT(batch["due_in_ms"].get<std::int64_t>(), 1500);
    EXPECT_LE(batch["due_in_ms"].get<std::int64_t>(), 3000);
    EXPECT_EQ(logs_.count("[db-sync] write transport retryable failure: clientBatchId=" +
                          batch["client_batch_id"].get<std::string>() + ", retryAfterMs=3000, message=Server error"),
              1u);
    // Not yet due: nothing goes, and no new batch either.
    local_note("later");
    EXPECT_EQ(write_tick().status, DbSyncTickStatus::Idle);
    ASSERT_EQ(writes_.posts().size(), 1u);
    // Moving the retry time into the past makes the batch due without sleeping.
    sql("UPDATE sync_outbox_batch SET next_retry_at = now() - interval '1 millisecond'");
    EXPECT_EQ(write_tick().status, DbSyncTickStatus::Sent);
    const auto posts = writes_.posts();
    ASSERT_EQ(posts.size(), 2u);
    // The note written in between is not slipped into the resend: equal bytes mean the batch kept
    // the content it was first sent with.
    EXPECT_EQ(posts[1].body, posts[0].body);
}

// One answer of the peer and what it must lead to: the tick's status, delay and message, and the
// state and retry time of the stored batch.
struct FailureCase {
    const char* name;
    int status;
    DbSyncTickStatus tick;
    std::uint64_t delay;
    const char* batch;
    std::int64_t due_in_ms; // -1: no retry time
    const char* message;
};
// GoogleTest finds this by its name and prints the case's name instead of the struct's raw bytes.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class WriteTickFailureTest : public WriteTickTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(WriteTickFailureTest, EachStatusLeavesTheBatchAsItsKindSays) {
    local_workspace();
    writes_.script({.mode = WritePeer::Mode::status, .status = GetParam().status, .body = "{}"});
    auto output = write_tick();
    EXPECT_EQ(output.status, GetParam().tick);
    EXPECT_EQ(output.next_delay_ms, GetParam().delay);
    EXPECT_EQ(output.message, GetParam().message);
    const auto batch = batch_row();
    EXPECT_EQ(batch["status"], GetParam().batch);
    if (GetParam().due_in_ms < 0) {
        EXPECT_EQ(batch["due_in_ms"], nullptr);
    } else {
        // The window allows 2000 ms of elapsed time, so a case of 30000 accepts anything above
        // 28000 and up to 30000.
        EXPECT_GT(batch["due_in_ms"].get<std::int64_t>(), GetParam().due_in_ms - 2000);
        EXPECT_LE(batch["due_in_ms"].get<std::int64_t>(), GetParam().due_in_ms);
    }
}

// The tick's outcome and the batch's fate are separate. A 401 ends the tick as terminal but keeps
// the batch for a retry in 30 seconds, while a 409 ends both. The 200 case answers with an empty
// object, which has no batch id to match, and that is terminal too. The 500 has no Retry-After, so
// the 30000 ms default applies.
INSTANTIATE_TEST_SUITE_P(
    Statuses, WriteTickFailureTest,
    ::testing::Values(FailureCase{"unauthorized", 401, DbSyncTickStatus::TerminalFailure, 30000, "failed_retryable", 30000, "Unauthorized"},
                      FailureCase{"conflict", 409, DbSyncTickStatus::TerminalFailure, 60000, "failed_terminal", -1, "Conflict"},
                      FailureCase{"bad_answer", 200, DbSyncTickStatus::TerminalFailure, 60000, "failed_terminal", -1,
                                  "sync write response client_batch_id mismatch"},
                      FailureCase{"no_retry_after", 500, DbSyncTickStatus::RetryableFailure, 30000, "failed_retryable", 30000,
                                  "Server error"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WriteTickTest, TheSessionChangingWhileThePostIsOutLeavesTheBatchSending) {
    local_workspace();
    writes_.script({.mode = WritePeer::Mode::status, .status = 503});
    // The access check refuses from the start, and the batch still reaches 'sending'. The 503
    // would normally turn it into 'failed_retryable', so finding it unchanged shows that the
    // answer was dropped before anything was recorded.
    session_current_ = false;
    auto output = write_tick();
    EXPECT_EQ(output.status, DbSyncTickStatus::Aborted);
    EXPECT_EQ(output.message, "Sync auth changed");
    EXPECT_EQ(batch_row()["status"], "sending");
}

// The database user or the scheduler changing while an accepted batch's answer is on its way:
// the answer is not applied, and the batch and its rows stay as sent.
TEST_F(WriteTickTest, AnAnswerIsNotAppliedOnceTheUserOrTheSchedulerChanged) {
    local_workspace();
    // Neither change touches session_current_, so the access check itself still says yes. The tick
    // has to notice the other user id in app_state, or a scheduler generation that no longer
    // equals the one it was called with.
    const std::vector<std::pair<const char*, std::function<void()>>> changes{
        {"user", [this] { sql("UPDATE app_state SET last_authenticated_user_id = $1::uuid WHERE id = 1", {kOtherUser}); }},
        {"scheduler", [this] { state_->with_scheduler([](DbSyncSchedulerState& s) { ++s.generation; }); }},
    };
    for (const auto& [name, change] : changes) {
        SCOPED_TRACE(name);
        on_match_ = change;
        // The generation argument is taken before the tick runs, and the hook raises the stored
        // one during it.
        auto output = sync_write_tick(db_sync_resolve_timings(std::nullopt, ""), *state_, env(), scheduler_running());
        ASSERT_TRUE(output) << output.error().render();
        EXPECT_EQ(output->status, DbSyncTickStatus::Aborted);
        EXPECT_EQ(output->message, "Sync auth changed");
        EXPECT_EQ(batch_row()["status"], "sending");
        EXPECT_EQ(count("SELECT count(*) AS n FROM sync_outbox_mutation WHERE status <> 'sending'"), 0);
        EXPECT_EQ(count("SELECT count(*) AS n FROM sync_outbox_mutation WHERE response_json IS NOT NULL"), 0);
        EXPECT_EQ(count("SELECT count(*) AS n FROM context WHERE sent_to_server"), 0);
        // The next case starts from the same rows, with the user back and no batch.
        sql("UPDATE app_state SET last_authenticated_user_id = $1::uuid WHERE id = 1", {kUser});
        sql("DELETE FROM sync_outbox_mutation");
        sql("DELETE FROM sync_outbox_batch");
    }
    // Both cases did post, so each abort came after the batch had left and not before.
    EXPECT_EQ(writes_.posts().size(), 2u);
}

// The peer applies the batch and never answers: the batch stays 'sending'. After a restart it is
// reclaimed and sent again byte for byte; the peer answers from what it remembers, applying
// nothing twice, and the echo settles it.
class WriteReplayTest : public WriteTickTest {
protected:
    // Set in the constructor so that the short timeout is in place before the fixture's config is
    // adjusted.
    WriteReplayTest() { http_timeout_ = std::chrono::milliseconds(1500); }
};

TEST_F(WriteReplayTest, AnAppliedButUnansweredBatchIsReplayedAndAppliedOnce) {
    local_workspace();
    local_note("kept");
    // Written well before the send, so that a send backdated below stays after the writes.
    for (const char* table : {"cef_profile", "context", "canvas_note"})
        sql(std::string("UPDATE ") + table + " SET updated_at = now() - interval '5 minutes'");
    writes_.script({.mode = WritePeer::Mode::apply_then_stall});
    // Filled by the tick's thread and read only after the join.
    std::optional<Result<DbSyncTickOutput>> first;
    const auto generation = scheduler_running();
    std::thread tick([&] { first = sync_write_tick(db_sync_resolve_timings(std::nullopt, ""), *state_, env(), generation); });
    ASSERT_TRUE(wait_for([&] { return writes_.holding(); }));
    // The program goes away while the peer holds the answer.
    session_current_ = false;
    writes_.release();
    tick.join();
    ASSERT_TRUE(first && *first);
    EXPECT_EQ((*first)->status, DbSyncTickStatus::Aborted);
    // The restart is a shutdown and a new start on a newly adjusted config; the batch is carried
    // over by the database alone.
    db_state_shutdown(*state_);
    auto c = config();
    c.validate_sync_tables = [] { return validate_sync_tables(); };
    adjust(c);
    start(std::move(c));
    session_current_ = true;

    EXPECT_EQ(batch_row()["status"], "sending");
    EXPECT_EQ(write_tick().status, DbSyncTickStatus::Idle) << "in flight until reclaimed";
    // Three minutes since the send is enough for the batch to be reclaimed. The rows were dated
    // five minutes back, so they still count as written before the send and not as edited after
    // it.
    sql("UPDATE sync_outbox_batch SET sent_at = now() - interval '3 minutes'");
    EXPECT_EQ(write_tick().status, DbSyncTickStatus::Sent);
    const auto posts = writes_.posts();
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(posts[1].body, posts[0].body);
    // Each mutation id was posted twice but applied once, which shows the peer recognised the
    // replay by its ids.
    for (const auto& m : MUST(parse_json(posts[0].body))["mutations"])
        EXPECT_EQ(writes_.applied(m["client_mutation_id"].get<std::string>()), 1);
    read_tick();
    EXPECT_EQ(one("SELECT status FROM sync_outbox_batch")["status"], "echoed");
    EXPECT_EQ(one("SELECT content, synced FROM canvas_note WHERE id = $1::uuid", {kWriteNote}),
              Json({{"content", "kept"}, {"synced", true}}));
}

// Keys are sorted at every depth, also inside objects held by an array: the inner {"z":1,"y":2}
// comes out as {"y":2,"z":1}. The same content thus gives the same text, as the resend tests need
// when they compare bodies as strings.
TEST(WriteBodyTest, TheBodyIsCompactWithAscendingKeysWhateverTheStoredOrder) {
    const Json stored = MUST(parse_json(R"({"mutations":[{"values":{"b":1,"a":[{"z":1,"y":2}]},"op":"insert"}],"client_batch_id":"x"})"));
    EXPECT_EQ(sync_write_body(stored),
              R"({"client_batch_id":"x","mutations":[{"op":"insert","values":{"a":[{"y":2,"z":1}],"b":1}}]})");
    EXPECT_EQ(sync_write_url("https://api.test/api"), "https://api.test/api/sync/writes");
}

} // namespace
} // namespace merivane::db::test
