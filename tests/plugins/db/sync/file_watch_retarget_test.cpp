/*
 * Checks when the file watch of a context is released as the active context changes. The table
 * cases call file_resource_watch_retarget directly, while the worker cases send mutations through
 * the database worker, whose application holds the same watcher state as the test. In both, a
 * FlagWatcher sits in the slot and raises a shared flag when destroyed, so a release can be seen
 * after the slot is empty.
 */
#include "sync_fixture.hpp"

#include "framework/test_support.hpp"
#include "plugins/db/resource_watcher_state.hpp"
#include "plugins/db/state/db_client_calls.hpp"
#include "testing/event_registry.hpp"

namespace merivane::db::test {
namespace {

// The table cases use these as plain text; the worker fixture also inserts them as context rows.
constexpr const char* kWatchA = "61616161-0000-4000-8000-000000000001";
constexpr const char* kWatchB = "61616161-0000-4000-8000-000000000002";

// A watcher that records its end.
class FlagWatcher final : public FileResourceWatcher {
public:
    explicit FlagWatcher(std::shared_ptr<std::atomic<bool>> stopped) : stopped_(std::move(stopped)) {}
    // Runs when the slot is cleared or overwritten, and also when the state itself goes away.
    ~FlagWatcher() override { *stopped_ = true; }

private:
    // Shared with the test, which reads the flag after this watcher is gone.
    std::shared_ptr<std::atomic<bool>> stopped_;
};

// Fills the slot with a new watch and returns its flag, still false. A watch already in the slot
// is destroyed by the assignment, which raises that watch's own flag.
std::shared_ptr<std::atomic<bool>> open_watch(FileResourceWatcherState& state, const std::string& context_id) {
    auto stopped = std::make_shared<std::atomic<bool>>(false);
    // The worker tests share this state with the worker, so the slot is changed under its mutex.
    std::lock_guard lock(state.mutex);
    state.slot = FileResourceWatch{context_id, std::make_unique<FlagWatcher>(stopped)};
    return stopped;
}

struct RetargetCase {
    const char* name;
    std::optional<std::string> watched; // none: an empty slot
    std::optional<std::string> active;
    // Stays false for an empty slot, where there is nothing to release.
    bool released;
};
// GoogleTest finds this by argument lookup and prints the case name instead of the raw bytes of
// the struct.
void PrintTo(const RetargetCase& c, std::ostream* os) { *os << c.name; }

class RetargetTest : public ::testing::TestWithParam<RetargetCase> {};

TEST_P(RetargetTest, KeepsOnlyTheActiveContextsWatch) {
    FileResourceWatcherState state;
    std::shared_ptr<std::atomic<bool>> stopped;
    if (GetParam().watched) stopped = open_watch(state, *GetParam().watched);
    file_resource_watch_retarget(state, GetParam().active);
    // With A watched and B active, released is true and the slot must be empty; with nothing
    // watched the slot must stay empty whatever is active.
    EXPECT_EQ(state.slot.has_value(), GetParam().watched && !GetParam().released);
    if (stopped) {
        EXPECT_EQ(stopped->load(), GetParam().released);
    }
    if (state.slot) {
        EXPECT_EQ(state.slot->context_id, *GetParam().watched);
    }
}

// The last case adds a trailing space to A's id. Ids are compared as given, so it counts as
// another context and the watch is released. Case names become part of the test names, so they may
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, RetargetTest,
    ::testing::Values(RetargetCase{"empty_slot_with_id", std::nullopt, kWatchA, false},
                      RetargetCase{"empty_slot_without_id", std::nullopt, std::nullopt, false},
                      RetargetCase{"same_context", kWatchA, kWatchA, false},
                      RetargetCase{"other_context", kWatchA, kWatchB, true},
                      RetargetCase{"no_active_context", kWatchA, std::nullopt, true},
                      RetargetCase{"bytes_not_normalised", kWatchA, std::string("61616161-0000-4000-8000-000000000001 "), true}),
    [](const auto& info) { return std::string(info.param.name); });

// A worker whose application holds the watcher state; the test's mutations set the active context.
class RetargetWorkerTest : public SyncDbTest {
protected:
    // The application is started and given its states before the base SetUp, because adjust
    // dereferences running_ to hand the worker its handle.
    void SetUp() override {
        running_ = framework::testing::RunningApp::start(framework::Builder{}, framework::testing::make_context());
        ASSERT_TRUE(running_);
        testing::mount_event_registry(running_->handle());
        running_->handle().manage(std::make_shared<EmbeddingDebounceState>());
        // The application gets the test's own pointer, so the tests look into the very slot the
        // worker releases.
        running_->handle().manage(watch_);
        SyncDbTest::SetUp();
        seed_context();
        sql("INSERT INTO context (id, user_id, cef_profile_id, title, color) VALUES ($1::uuid, $2::uuid, $3::uuid, 'A', "
            "'#112233'), ($4::uuid, $2::uuid, $3::uuid, 'B', '#112233')",
            {kWatchA, kUser, kProfile, kWatchB});
    }
    void adjust(DbStateConfig& c) override {
        c.worker.app = running_->handle();
        c.worker.mutation_handler = [this](DbSqlExecutor& tx, const MutationRequest&) -> Result<> {
            // The request is ignored and next_active_ is written instead. The update comes before
            // the refusal, so a failing mutation has already changed the row inside its
            // transaction when it gives up.
            TRY(tx.db_execute("UPDATE app_state SET active_context_id = $1::uuid WHERE id = 1", {next_active_}));
            if (fail_) return fail("refused by the test");
            return {};
        };
    }
    // One mutation that makes `context` active (none: no context); answers when the worker replied.
    Result<bool> activate(const std::optional<std::string>& context, bool failing = false) {
        // The handler reads next_active_ and fail_ without a lock. They are set before the request
        // is sent and the call waits for the reply, so calls must not overlap.
        next_active_ = context ? Json(*context) : Json(nullptr);
        fail_ = failing;
        auto sender = MUST(db_state_worker_sender(*state_));
        return db_worker_mutation(sender, ExecuteMutationInput(std::in_place_index<ExecuteMutationInput::CanvasNoteCreate>,
                                                               types::args::CanvasNoteCreateArgs{}));
    }
    using ExecuteMutationInput = types::args::ExecuteMutationInput;

    std::unique_ptr<framework::testing::RunningApp> running_;
    std::shared_ptr<FileResourceWatcherState> watch_ = std::make_shared<FileResourceWatcherState>();
    Json next_active_;
    bool fail_ = false;
};

TEST_F(RetargetWorkerTest, AWriteMovingTheActiveContextReleasesTheWatchBeforeItsReply) {
    ASSERT_TRUE(activate(kWatchA));
    auto stopped = open_watch(*watch_, kWatchA);
    ASSERT_TRUE(activate(kWatchA));
    EXPECT_FALSE(stopped->load()) << "its own context is still active";
    // The flag is read right after the reply without waiting, so a release that came later could
    // fail the test.
    ASSERT_TRUE(activate(kWatchB));
    EXPECT_TRUE(stopped->load()) << "released before the write was answered";
    EXPECT_FALSE(watch_->slot);
    // Nothing reopens it when A is active again.
    ASSERT_TRUE(activate(kWatchA));
    EXPECT_FALSE(watch_->slot);

    auto none = open_watch(*watch_, kWatchA);
    ASSERT_TRUE(activate(std::nullopt));
    EXPECT_TRUE(none->load());
}

TEST_F(RetargetWorkerTest, AFailedWriteAndAShapeApplyLeaveTheWatch) {
    ASSERT_TRUE(activate(kWatchA));
    auto stopped = open_watch(*watch_, kWatchA);
    // Tests whether the Result holds an error, not the bool inside it.
    EXPECT_FALSE(activate(kWatchB, true));
    EXPECT_FALSE(stopped->load());
    // The server moves the active context's row; the shape apply does not touch the watch,
    // even though A is no longer the active context after a direct change.
    sql("SELECT set_config('electric.bypass_triggers', 'true', false)");
    // With B stored as active, a retarget during the shape apply would release A's watch, so a
    // flag that stays false shows that none happened.
    sql("UPDATE app_state SET active_context_id = $1::uuid WHERE id = 1", {kWatchB});
    // The setting was made for the whole session, not one transaction, so it has to be turned off
    // again before the apply.
    sql("SELECT set_config('electric.bypass_triggers', 'false', false)");
    auto moved = context_row(kWatchA);
    moved["title"] = "Renamed";
    applied("context", response({upsert(moved, Json{{"operation", "update"}})}));
    EXPECT_FALSE(stopped->load());
    ASSERT_TRUE(watch_->slot);
    EXPECT_EQ(watch_->slot->context_id, kWatchA);
}

} // namespace
} // namespace merivane::db::test
