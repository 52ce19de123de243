/*
 * Runs the sync scheduler on its own thread with a real database, a running rclone process and a
 * local HTTPS server that answers for the backend. The fixture passes the scheduler two services,
 * an inventory query that counts its calls and a change notification the test triggers by hand.
 * The tests then watch from outside, polling for `root.json` files, the job registry, the log or
 * the query count. Starting copies the state and services into the thread, and stopping drops the
 * cancel sender before joining it.
 */
#include <csignal>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "plugins/db/db_test_server.hpp"
#include "plugins/db/queries/cloud_sync_inventory.hpp"
#include "plugins/rclone/sync/scheduler/sync_scheduler.hpp"
#include "plugins/rclone/sync/session_change.hpp"
#include "sync_cycle_fixture.hpp"
#include "testing/http_server.hpp"
#include "testing/log_capture.hpp"
#include "testing/poll.hpp"

namespace merivane::rclone::sync::scheduler_testing {
namespace {

namespace fs = std::filesystem;
using cycle_testing::cycle_write_file;

// The run's shared server is started from the main thread: its parent-death signal follows the
// thread that spawned it.
class SchedulerServerFromMainThread : public ::testing::Environment {
public:
    void SetUp() override { db::test::shared_server(); }
};
// Registered during static initialisation, before the tests run; GoogleTest takes ownership of the
// object, so nothing here deletes it. The variable exists only to make the registration happen.
[[maybe_unused]] ::testing::Environment* const kSchedulerServerEnvironment =
    ::testing::AddGlobalTestEnvironment(new SchedulerServerFromMainThread);

// The daemon, the credentials, the profile row and the state path all use this id; if one
// differed, the scheduler would not find this user's contexts or the tests would look in the wrong
// directory.
constexpr std::string_view kSchedUser = "0b7c9a52-2f31-4c1f-9d55-3f0f1c4c1a01";
constexpr std::string_view kSchedLibrary = "5e1d2c3b-4a59-4687-9a8b-7c6d5e4f3a21";

// Change notifications the test offers; like the database's, at most one is pending.
class ScriptedWake final : public DbChangeWake {
public:
    // Shared between the test, which offers, and each `ScriptedWake` the scheduler subscribes, so
    // an offer made before the scheduler waits is not lost.
    struct Slot {
        std::mutex mutex;
        std::condition_variable cv;
        // A flag and not a counter: ten offers before the next read still make one notification.
        bool pending = false;
        void offer() {
            {
                // The lock ends with this block, so a woken waiter does not run straight into a
                // mutex that is still held.
                std::lock_guard lock(mutex);
                pending = true;
            }
            cv.notify_all();
        }
    };
    explicit ScriptedWake(std::shared_ptr<Slot> slot) : slot_(std::move(slot)) {}
    // The predicate covers both an offer that came before the wait and a spurious wake-up.
    // Returning true uses up the notification; false means the timeout passed with none pending.
    bool wait(std::chrono::milliseconds timeout) override {
        std::unique_lock lock(slot_->mutex);
        if (!slot_->cv.wait_for(lock, timeout, [&] { return slot_->pending; })) return false;
        slot_->pending = false;
        return true;
    }
    // Takes the notification without waiting. Reading and clearing happen under one lock, so an
    // offer made in between cannot be wiped out unseen.
    bool try_take() override {
        std::lock_guard lock(slot_->mutex);
        return std::exchange(slot_->pending, false);
    }

private:
    std::shared_ptr<Slot> slot_;
};

class SyncSchedulerTest : public ::testing::Test {
protected:
    // Builds the parts in the order they depend on each other: directories, backend, state with
    // its daemon, database, services. The scheduler is not started here, so a test can still add
    // contexts or replace a service first.
    void SetUp() override {
        base_ = fs::temp_directory_path() / ("merivane-sync-scheduler-" + random::hex_token(6));
        data_dir_ = base_ / "data";
        remote_dir_ = base_ / "remote";
        fs::create_directories(data_dir_);
        fs::create_directories(remote_dir_);

        // Every request gets the same reply, whatever its path. The library id in it must equal
        // `kSchedLibrary`, because `record_of` looks for the state under that id.
        backend_ = testing::HttpServer::https([](const testing::HttpServer::Received&) {
            testing::HttpServer::Reply reply;
            reply.status = 200;
            reply.body = Json{{"type", "seafile"},
                              {"user", "u@example.com"},
                              {"libraryId", std::string(kSchedLibrary)},
                              {"libraryName", "Lib"},
                              {"url", "https://files.example.com/"}}
                             .dump();
            return reply;
        });
        ::setenv("SSL_CERT_FILE", backend_->ca_file().c_str(), 1);

        auto env = cycle_testing::local_remote_environment(data_dir_, remote_dir_);
        env.connection.api_base_url = [this]() -> Result<std::string> { return backend_->base_url(); };
        state_ = rclone_state_new(std::move(env));
        auto started = start_rclone_process(state_->environment().process, std::string(kSchedUser));
        ASSERT_TRUE(started) << started.error().render();
        // Read before the move below, which leaves `started` without the process. The number is
        // kept apart so that a test can still ask about the process after the state has let go of
        // it.
        daemon_pid_ = (*started)->child.pid();
        state_->process() = std::move(*started);

        db_ = db::test::fresh_migrated_database();
        // Contexts refer to this profile, so it has to exist before `add_context` is called.
        profile_ = db_exec("INSERT INTO cef_profile (name, is_default, user_id) VALUES ('Default', true, $1::uuid) "
                           "RETURNING id::text AS id",
                           {std::string(kSchedUser)})[0]["id"];
        // Runs on the scheduler's thread but uses the test's connection, hence the lock shared
        // with `db_exec`. The count goes up before the query, so a failing query is counted too.
        services_.context_inventory = [this](const std::string& user_id) -> Result<std::vector<Json>> {
            ++queries_;
            std::lock_guard lock(db_mutex_);
            return db_->query(std::string(db::kCloudSyncContextInventorySql), {Json(user_id)});
        };
        // Captures the shared slot and not `this`; each subscription gets a new object over the
        // same flag.
        services_.subscribe_changes = [slot = wake_]() -> std::unique_ptr<DbChangeWake> {
            return std::make_unique<ScriptedWake>(slot);
        };
    }

    // The scheduler has to be joined first, because the inventory service uses this fixture's
    // connection and mutex. Only then is the state released and the directory removed; the
    // `error_code` form keeps a failed removal from throwing.
    void TearDown() override {
        stop_scheduler();
        state_.reset();
        std::error_code ec;
        fs::remove_all(base_, ec);
    }

    std::vector<Json> db_exec(const std::string& sql, std::vector<Json> params = {}) {
        std::lock_guard lock(db_mutex_);
        return MUST(db_->query(sql, params));
    }
    std::string add_context(const std::string& title) {
        return db_exec("INSERT INTO context (title, color, cef_profile_id, user_id) VALUES ($1, '#abcdef', $2::uuid, $3::uuid) "
                       "RETURNING id::text AS id",
                       {title, profile_, std::string(kSchedUser)})[0]["id"];
    }
    void make_active(const std::string& context) {
        db_exec("UPDATE app_state SET active_context_id = $1::uuid WHERE id = 1", {context});
    }

    // The thread gets copies, so a change to `services_` after this call does not reach a running
    // scheduler. The lambda is `mutable` because it moves the credentials and the cancel slot on
    // into the call.
    void start_scheduler() {
        auto [sender, slot] = cancel_channel();
        shutdown_.emplace(std::move(sender));
        SyncCredentials credentials{SecretText("scheduler-test-token"), std::string(kSchedUser), 1};
        scheduler_ = std::thread([state = state_, services = services_, slot = std::move(slot),
                                  credentials = std::move(credentials)]() mutable {
            run_sync_scheduler(state, services, std::string(kSchedUser), std::move(credentials), std::move(slot));
        });
    }
    // Dropping the sender is the stop signal, so it must come before the join, which would
    // otherwise wait without end. The `joinable` check allows a second call, as when a test stops
    // the scheduler itself and `TearDown` follows.
    void stop_scheduler() {
        shutdown_.reset();
        if (scheduler_.joinable()) scheduler_.join();
    }

    // The tests take the appearance of this file as the sign that the context's first cycle got
    // through.
    fs::path record_of(const std::string& context) const {
        return data_dir_ / "rclone/sync/v1" / std::string(kSchedUser) / std::string(kSchedLibrary) / ("context-" + context) /
               "root.json";
    }
    bool job_running() { return !root_job_registry(*state_)->slot_empty(); }

    fs::path base_, data_dir_, remote_dir_;
    std::unique_ptr<testing::HttpServer> backend_;
    std::shared_ptr<RcloneState> state_;
    pid_t daemon_pid_ = -1;
    std::unique_ptr<db::PgConnection> db_;
    std::mutex db_mutex_;
    std::string profile_;
    SchedulerServices services_;
    std::shared_ptr<ScriptedWake::Slot> wake_ = std::make_shared<ScriptedWake::Slot>();
    // Raised on the scheduler's thread and read on the test's, hence atomic.
    std::atomic<int> queries_{0};
    std::optional<CancelSender> shutdown_;
    std::thread scheduler_;
};

TEST_F(SyncSchedulerTest, ActiveRootRunsFirstAndEventsDuringACycleCostOneQuery) {
    auto first = add_context("First");
    auto second = add_context("Second");
    auto active = second < first ? first : second; // the higher id: by id alone it would run last
    auto other = active == first ? second : first;
    make_active(active);
    start_scheduler();

    // Collects contexts as their records first appear, each once, so the final vector gives the
    // order in which the cycles finished.
    std::vector<std::string> order;
    ASSERT_TRUE(testing::poll_until(
        [&] {
            for (const auto& c : {active, other})
                if (std::find(order.begin(), order.end(), c) == order.end() && fs::exists(record_of(c))) order.push_back(c);
            return order.size() == 2;
        },
        std::chrono::seconds(60)));
    EXPECT_EQ(order, (std::vector<std::string>{active, other}));

    // A new context that becomes the active one runs at once; notifications during its cycle
    // are read after it, once.
    auto third = add_context("Third");
    make_active(third);
    // Read before the offer, since the scheduler may run its query the moment it is woken. The new
    // context is already active by then, so that single query sees both changes.
    const int before = queries_.load();
    wake_->offer();
    ASSERT_TRUE(testing::poll_until([&] { return job_running(); }, std::chrono::seconds(30)));
    const int during = queries_.load();
    EXPECT_EQ(during, before + 1);
    for (int i = 0; i < 10; ++i) wake_->offer();
    // Both conditions are needed: the job must have ended, and the notifications held back during
    // it must have led to a query.
    ASSERT_TRUE(testing::poll_until([&] { return !job_running() && queries_.load() > during; }, std::chrono::seconds(60)));
    EXPECT_TRUE(fs::exists(record_of(third)));
    // Stopped before the final count, so no later query can slip in between the check and the end
    // of the test.
    stop_scheduler();
    EXPECT_EQ(queries_.load(), during + 1) << "ten notifications during a cycle, one inventory query";
}

// The inventory's rows are read as the record, by key or in field order; one row that does not
// decode leaves the whole inventory unread, the decoder's text logged, until the next change.
TEST_F(SyncSchedulerTest, InventoryRowsAreReadAsTheRecordAndAMalformedOneStopsTheRefresh) {
    auto context = add_context("Only");
    // Shared and atomic because the service is copied into the scheduler's thread while the test
    // switches the flag from outside.
    auto malformed = std::make_shared<std::atomic<bool>>(true);
    services_.context_inventory = [this, malformed](const std::string& user_id) -> Result<std::vector<Json>> {
        ++queries_;
        std::lock_guard lock(db_mutex_);
        auto rows = TRY(db_->query(std::string(db::kCloudSyncContextInventorySql), {Json(user_id)}));
        std::vector<Json> positional;
        // Turns each keyed row into `[id, active]`, the field order the decoder must also accept.
        for (auto& row : rows) positional.push_back(Json::array({row["id"], row["active"]}));
        // Added after the good row, so a decoder that handed over rows one by one would already
        // have started the valid context.
        if (*malformed) positional.push_back(Json::array({42, true}));
        return positional;
    };
    // Installed before the scheduler starts, so the message of the very first refresh is captured.
    merivane::testing::LogCapture log;
    start_scheduler();
    ASSERT_TRUE(testing::poll_until(
        [&] {
            return log.contains("[rclone] context inventory unavailable: failed to decode context inventory row: invalid type: "
                                "integer `42`, expected a formatted UUID string");
        },
        std::chrono::seconds(30)));
    EXPECT_FALSE(fs::exists(record_of(context))) << "no root of a partly read inventory runs";

    *malformed = false;
    wake_->offer();
    ASSERT_TRUE(testing::poll_until([&] { return fs::exists(record_of(context)); }, std::chrono::seconds(60)))
        << "the inventory in field order is read";
}

TEST_F(SyncSchedulerTest, RetirementDuringACycleAnswersOnlyAfterIt) {
    auto context = add_context("Only");
    // Enough files that the bootstrap takes a moment.
    for (int i = 0; i < 200; ++i) cycle_write_file(data_dir_ / context / ("f" + std::to_string(i) + ".txt"), "x");
    start_scheduler();
    // Retirement has to meet a running job, otherwise it could answer at once and the test would
    // show nothing.
    ASSERT_TRUE(testing::poll_until([&] { return job_running(); }, std::chrono::seconds(30)));
    auto registry = root_job_registry(*state_);
    bool slot_empty_at_answer = false;
    auto retired = retire_context_file_sync(*registry, context);
    // Taken directly after the return and ahead of any assertion, so that it shows the slot as it
    // was when the answer came.
    slot_empty_at_answer = registry->slot_empty();
    ASSERT_TRUE(retired) << retired.error().render();
    EXPECT_TRUE(slot_empty_at_answer) << "answered only after the job was released";
    EXPECT_TRUE(registry->is_retired(*wire::Uuid::parse(context)));
}

TEST_F(SyncSchedulerTest, SignOutStopsTheDaemonAndTheScheduler) {
    add_context("Only");
    // The launch hook stores the threads here instead of letting them run on their own, so the
    // test can count and join them.
    auto joined = std::make_shared<std::vector<std::thread>>();
    SessionChangeOptions options;
    options.launch = [joined](std::function<void()> run) { joined->emplace_back(std::move(run)); };
    // The spaces around the user id check that it is compared in trimmed form; a plain comparison
    // would take this for another user and replace the daemon.
    types::AuthSession signed_in{types::AuthSessionStatus::Authenticated, std::string(" ") + std::string(kSchedUser) + " ", {}};
    apply_rclone_session_change_enabled(state_, services_, signed_in, options);
    ASSERT_EQ(joined->size(), 1u) << "a scheduler started for the running daemon of the user";
    EXPECT_EQ(state_->process()->child.pid(), daemon_pid_) << "the same user keeps the daemon";

    apply_rclone_session_change_enabled(state_, services_, types::AuthSession{}, options);
    EXPECT_EQ(state_->process(), nullptr);
    EXPECT_EQ(joined->size(), 1u) << "no scheduler without a user";
    for (auto& t : *joined) t.join(); // the sign-out cancelled it
    // `kill` sets `errno` only when it fails, so an old value has to be cleared. Signal 0 sends
    // nothing and only asks whether the process exists; a dead but unreaped child would still
    // answer, so `ESRCH` shows that it was also waited for.
    errno = 0;
    EXPECT_NE(::kill(daemon_pid_, 0), 0);
    EXPECT_EQ(errno, ESRCH) << "no daemon is left";
}

} // namespace
} // namespace merivane::rclone::sync::scheduler_testing
