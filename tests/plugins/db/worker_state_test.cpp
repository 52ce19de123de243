/*
 * Runs a real worker against PostgreSQL to check its life from first request to shutdown: lazy
 * start, migration, refusal when the queue is full or the exit phase is ready, and what callers
 * learn when it panics. Most tests start the fixture's state, send requests through its sender or
 * the client calls, then compare replies, the recorded last error, captured log lines and hook
 * records. Tests that need a busy worker park it inside a request with promises, so the order of
 * events does not depend on timing.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <thread>
#include <set>

#include "plugins/db/commands/status_commands.hpp"
#include "plugins/db/migrations/migration_list.hpp"
#include "plugins/db/state/active_context_cache.hpp"
#include "plugins/db/state/db_client_calls.hpp"
#include "support/env.hpp"
#include "worker_fixture.hpp"

namespace merivane::db {
namespace {

using test::WorkerTest;
namespace fs = std::filesystem;

// The status as the pages receive it.
Json status_json(const DbState& state) { return Json::parse(wire::to_text(MUST(get_db_embedded_status(state)))); }

TEST_F(WorkerTest, FirstRequestCreatesAndMigratesAndRestartReopensWithoutMigrating) {
    // Replaces the fixture's migrated copy with a database that has no tables yet; otherwise the
    // first request would find nothing to migrate and the log count below would be zero.
    auto empty_database = [this] {
        auto c = config();
        c.worker.start_engine = test::shared_server_host_for;
        return c;
    };
    auto& state = start(empty_database());
    // Read before any request, the status has to come from the state alone: the storage path is
    // known, the worker is not running, and the counts of blocked mutations fall back to zero.
    auto status = status_json(state);
    EXPECT_EQ(status["workerRunning"], false);
    EXPECT_EQ(status["storagePath"], (dir_.path() / "db").string());
    EXPECT_TRUE(status["startupError"].is_null());
    EXPECT_EQ(status["sync"]["blockedMutations"], Json::parse(R"({"rejected":0,"failedTerminal":0})"));
    EXPECT_FALSE(state.worker_running()) << "the status never starts the worker";
    EXPECT_EQ(state.config().worker.active_context->get().kind, ActiveContextState::Kind::unknown);

    auto probe = MUST(probe_db_embedded(state));
    EXPECT_NE(probe.version.find("PostgreSQL 15"), std::string::npos) << probe.version;
    EXPECT_EQ(probe.table_count, 32); // 30 workspace tables in public, two in meta
    EXPECT_GT(probe.opened_in_ms, 0u);
    // An equal opening time on the second probe shows that the session was kept: a reopened
    // database would have measured a time of its own.
    EXPECT_EQ(MUST(probe_db_embedded(state)).opened_in_ms, probe.opened_in_ms);
    // One log line is expected for each compiled migration, so the list can grow without changing
    // this test.
    EXPECT_EQ(logs_.count("[db] applied embedded DB migration V"), compiled_migrations().size());
    EXPECT_EQ(toast_tasks_.load(), 1);
    // Opening reports the consent once, and a fresh database has none stored, which arrives as
    // `unknown` instead of no call.
    EXPECT_EQ(consents(), std::vector<StatisticsConsent>{StatisticsConsent::unknown});
    // Opening moves the cache from `unknown`, nothing read yet, to `none`, read and found without
    // an active context.
    EXPECT_EQ(state.config().worker.active_context->get().kind, ActiveContextState::Kind::none);
    EXPECT_EQ(status_json(state)["workerRunning"], true);

    db_state_shutdown(state);
    EXPECT_EQ(status_json(state)["workerRunning"], false);
    EXPECT_FALSE(fs::exists(dir_.path() / "db" / "cluster" / "postmaster.pid")) << "the server stopped in order";

    // The same folder is used again, but the old worker had to be shut down first, since `start`
    // puts the new state in the place of the old one. `state` should not be used from here on.
    auto& again = start(empty_database());
    EXPECT_EQ(MUST(probe_db_embedded(again)).table_count, 32);
    // The log capture spans both runs, so a total still equal to one full set means that the
    // second opening added no line.
    EXPECT_EQ(logs_.count("[db] applied embedded DB migration V"), compiled_migrations().size()) << "nothing migrated on reopen";
}

TEST_F(WorkerTest, ReadOnlyQueryReadsButCannotWriteChangeRoleOrRunPrograms) {
    auto cfg = config();
    // Short enough that the `pg_sleep(5)` case ends after about 300 ms, not five seconds.
    cfg.worker.readonly_statement_timeout = std::chrono::milliseconds(300);
    auto& state = start(std::move(cfg));
    // The parameter travels apart from the SQL and comes back under its alias, which shows binding
    // and the column names of the JSON row at once.
    auto rows = MUST(db_worker_readonly_query(state, "SELECT id, $1::text AS echoed FROM app_state", {"hello"}));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], Json::parse(R"({"echoed":"hello","id":1})"));

    struct Case {
        const char* sql;
        const char* error;
    };
    // Each statement tries another way out: plain writes, a second statement behind a harmless
    // one, a change of role by SET or by `set_config`, programs and server files, a schema outside
    // the granted ones, and sheer time. The expected text names the barrier that has to stop it,
    // so a refusal for some other reason, such as a misspelt table, fails the test.
    const Case refused[] = {
        {"INSERT INTO stage (id, relative_x, relative_y, scale) VALUES (gen_random_uuid(), 0, 0, 1)", "read-only transaction"},
        {"UPDATE app_state SET last_authenticated_user_id = gen_random_uuid()", "read-only transaction"},
        {"SELECT 1; DELETE FROM app_state", "cannot insert multiple commands into a prepared statement"},
        {"SET ROLE merivane", "permission denied"},
        {"SELECT set_config('role', 'merivane', false)", "permission denied"},
        {"SELECT set_config('session_authorization', 'merivane', false)", "permission denied"},
        {"COPY (SELECT 1) TO PROGRAM 'touch /tmp/merivane-should-not-exist'", "pg_execute_server_program"},
        {"SELECT pg_read_file('PG_VERSION')", "permission denied"},
        {"SELECT * FROM meta.schema_migrations", "permission denied"},
        {"SELECT pg_sleep(5)", "statement timeout"},
    };
    for (const auto& c : refused) {
        auto r = db_worker_readonly_query(state, c.sql, {});
        ASSERT_FALSE(r.has_value()) << c.sql;
        EXPECT_NE(r.error().render().find(c.error), std::string::npos) << c.sql << " -> " << r.error().render();
        EXPECT_EQ(state.last_error(), r.error().render()) << "a failed call is recorded";
    }
    // The error text alone would not show that the program never ran; the absent file does.
    EXPECT_FALSE(fs::exists("/tmp/merivane-should-not-exist"));
    MUST(db_worker_readonly_query(state, "SELECT 1 AS one", {}));
    EXPECT_EQ(state.last_error(), std::nullopt) << "a successful call clears the last error";
}

TEST_F(WorkerTest, FullQueueFailsAtOnceAndShutdownAnswersEverythingQueued) {
    auto c = config();
    // Both warnings come after 30 ms here, so the test need not wait long. It is also why the
    // expected log texts say 0 seconds: the limit is printed in whole seconds.
    c.call_options.warn_after = std::chrono::milliseconds(30);
    c.worker_timings.shutdown_warning = std::chrono::milliseconds(30);
    auto& state = start(std::move(c));
    // Opens the database beforehand, so that the blocking request below goes straight to its work.
    MUST(probe_db_embedded(state));

    // Hold the worker inside one request while the queue fills up.
    std::promise<void> entered, release;
    // The blocker's lambda waits on this from the worker's thread; nothing but the explicit
    // release below lets it go on.
    auto release_future = release.get_future().share();
    auto blocker = std::async(std::launch::async, [&] {
        auto sender = MUST(db_state_worker_sender(state));
        return db_worker_call<int>(sender, DbWorkerRequestKind::readonly_query, [&](DbWorkerSession&) -> Result<int> {
            entered.set_value();
            release_future.wait();
            return 7;
        }, state.config().call_options);
    });
    // Once the blocker has entered, it no longer takes a place in the queue, so exactly the full
    // capacity is free for the loop below.
    entered.get_future().wait();

    std::vector<std::future<Result<std::optional<std::string>>>> queued;
    for (std::size_t i = 0; i < kWorkerQueueCapacity; ++i) {
        auto sender = MUST(db_state_worker_sender(state));
        // Offer synchronously so that exactly 128 are queued before the next offer.
        std::promise<Result<std::optional<std::string>>> answer;
        // The future is taken before the promise moves into the request. The shared pointer keeps
        // the promise with the callback, which answers on both paths, session or error, so no
        // future is left waiting.
        queued.push_back(answer.get_future());
        ASSERT_EQ(sender.try_send(DbWorkerRequest{DbWorkerRequestKind::current_user,
                                                  [a = std::make_shared<decltype(answer)>(std::move(answer))](
                                                      Result<DbWorkerSession*> s) mutable {
                                                      if (s) a->set_value(db_worker_current_user(**s));
                                                      else a->set_value(fail(s.error()));
                                                  }}),
                  SendStatus::sent);
    }
    // The read-only query no longer queues once the database is open; another request does.
    auto overflow = db_worker_current_user_query(state);
    ASSERT_FALSE(overflow.has_value());
    EXPECT_EQ(overflow.error().render(), "embedded DB worker queue is unavailable for current user query: sending on a full channel");
    EXPECT_EQ(state.last_error(), overflow.error().render());

    // The shutdown waits for room and is served after all of them.
    std::thread shutdown([&] { db_state_shutdown(state); });
    // The state stops counting the worker as running while the old thread still has its queue to
    // serve.
    ASSERT_TRUE(test::wait_for([&] { return !state.worker_running(); }));
    // Both warnings must be seen before the release. Released earlier, the blocker and the
    // shutdown could finish within 30 ms and neither would be logged.
    EXPECT_TRUE(test::wait_for(
        [&] { return logs_.count("[db] embedded DB worker readonly query has not completed after 0 seconds") == 1; }));
    EXPECT_TRUE(test::wait_for(
        [&] { return logs_.count("[db] shutdown is still waiting for queued operations after 0s") == 1; }));
    release.set_value();
    shutdown.join();
    EXPECT_EQ(logs_.count("[db] shutdown is still waiting for queued operations"), 1u) << "the watchdog warns once";
    EXPECT_EQ(MUST(blocker.get()), 7);
    // The queued requests were served, not dropped: each one holds a value, and that value is
    // empty because nobody is signed in.
    for (auto& f : queued) {
        auto r = f.get();
        ASSERT_TRUE(r.has_value()) << r.error().render();
        EXPECT_EQ(*r, std::nullopt);
    }
    // A shutdown ends one worker, not the state: asking for a sender again starts another.
    auto after = db_state_worker_sender(state);
    ASSERT_TRUE(after.has_value()) << "a new worker starts for later requests";
}

TEST_F(WorkerTest, WorkerThatPanicsClosesItsQueueAndCallersLearnIt) {
    auto& state = start();
    // Taken once and kept, so that both callers use the queue of the worker that is going to end.
    auto sender = MUST(db_state_worker_sender(state));
    std::promise<void> entered, release;
    auto release_future = release.get_future().share();
    auto panicking = std::async(std::launch::async, [&] {
        return db_worker_call<int>(sender, DbWorkerRequestKind::probe, [&](DbWorkerSession&) -> Result<int> {
            entered.set_value();
            release_future.wait();
            panic("broken invariant in a request");
        });
    });
    entered.get_future().wait();
    auto behind = std::async(std::launch::async, [&] {
        return db_worker_call<std::optional<std::string>>(sender, DbWorkerRequestKind::current_user, db_worker_current_user);
    });
    ASSERT_TRUE(test::wait_for([&] { return behind.wait_for(std::chrono::seconds(0)) != std::future_status::ready; }));
    release.set_value();
    // The panic leaves the request without a result; destroying it unanswered is what gives the
    // caller this text instead of an endless wait.
    EXPECT_EQ(panicking.get().error().render(), "embedded DB worker stopped before probe response");
    auto second = behind.get();
    ASSERT_FALSE(second.has_value());
    // Queued before or after the worker ended: either way the caller is told at once.
    const std::string text = second.error().render();
    EXPECT_TRUE(text == "embedded DB worker stopped before current user query response" ||
                text == "embedded DB worker queue is unavailable for current user query: sending on a closed channel")
        << text;
    // The state still holds the sender of the ended worker and does not start another by itself,
    // so later calls meet the closed queue until a shutdown clears it.
    auto later = db_worker_current_user_query(state);
    EXPECT_EQ(later.error().render(), "embedded DB worker queue is unavailable for current user query: sending on a closed channel");
    db_state_shutdown(state);
    // The panic is reported by the shutdown, and shutting down after one must neither throw nor
    // hang.
    EXPECT_EQ(logs_.count("[db] embedded DB worker thread panicked during shutdown"), 1u);
}

TEST_F(WorkerTest, UsageStatsNotificationReachesOnlyTheMainWindow) {
    auto& state = start();
    auto sender = MUST(db_state_worker_sender(state));
    // The app needs a context and the context needs a profile, so the context is derived from the
    // profile row already there, and its generated id is handed back for comparison with the
    // event.
    auto context_id = MUST(db_worker_call<std::string>(sender, DbWorkerRequestKind::mutation, [](DbWorkerSession& s) -> Result<std::string> {
        auto& sql = s.executor();
        auto ctx = TRY(sql.db_query_optional_text(
            "INSERT INTO context (title, color, cef_profile_id) SELECT 'Work', '#112233', id FROM cef_profile "
            "RETURNING id::text AS id"));
        TRY(sql.db_execute("INSERT INTO canvas_app (context_id, name, position_x, position_y, url) "
                           "VALUES ($1::uuid, 'Mail', 0, 0, 'https://mail.example')",
                           {*ctx}));
        return *ctx;
    }));
    // Read without polling: the test relies on the hook having run by the time the reply reaches
    // the caller. Two inserts in the request still make one event.
    auto events = emitted();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].label, "main");
    EXPECT_EQ(events[0].event, "canvas-app-usage-stats-invalidated-event");
    EXPECT_EQ(events[0].payload, Json({{"contextId", context_id}}));
}

TEST_F(WorkerTest, ReadingRequestsFollowTheSignedInUser) {
    auto& state = start();
    auto sender = MUST(db_state_worker_sender(state));
    // Both rounds insert the same four mutations, so the batch deletes the old ones first; only
    // the signed-in user differs. Users ending in 1 own a, b and c, and the user ending in 2 owns
    // d.
    auto setup = [&](bool sign_in) {
        return db_worker_call<bool>(sender, DbWorkerRequestKind::mutation, [sign_in](DbWorkerSession& s) -> Result<bool> {
            auto& sql = s.executor();
            TRY(sql.db_exec_batch(
                "DELETE FROM sync_outbox_mutation;"
                "INSERT INTO sync_outbox_mutation (client_mutation_id, user_id, table_key, op, pk_json, pk_hash, status) VALUES "
                "('a', '11111111-1111-1111-1111-111111111111', 'context', 'insert', '{}', 'h', 'rejected'),"
                "('b', '11111111-1111-1111-1111-111111111111', 'context', 'insert', '{}', 'h', 'rejected'),"
                "('c', '11111111-1111-1111-1111-111111111111', 'context', 'insert', '{}', 'h', 'failed_terminal'),"
                "('d', '22222222-2222-2222-2222-222222222222', 'context', 'insert', '{}', 'h', 'rejected')"));
            TRY(sql.db_execute("UPDATE app_state SET last_authenticated_user_id = $1::uuid",
                               {sign_in ? Json("11111111-1111-1111-1111-111111111111") : Json(nullptr)}));
            return true;
        });
    };
    MUST(setup(false));
    // Four blocked rows exist, yet the counts are zero, as they belong to users and nobody is
    // signed in.
    EXPECT_EQ(status_json(state)["sync"]["blockedMutations"], Json::parse(R"({"rejected":0,"failedTerminal":0})"));
    MUST(setup(true));
    // For the signed-in user, a and b give 2 rejected and c gives 1 failed; d is rejected too but
    // belongs to the other user, so a count of 3 would mean the filter is missing.
    EXPECT_EQ(status_json(state)["sync"]["blockedMutations"], Json::parse(R"({"rejected":2,"failedTerminal":1})"));
    EXPECT_EQ(MUST(db_worker_current_user_query(state)), "11111111-1111-1111-1111-111111111111");

    // Sort preferences: device folders always, context folders of the signed-in user's live contexts.
    MUST(db_worker_call<bool>(sender, DbWorkerRequestKind::mutation, [](DbWorkerSession& s) -> Result<bool> {
        // Three folders cover the cases: `os:/home` has no context, `aaaaaaaa` belongs to the
        // signed-in user, and `bbbbbbbb` hangs on the profile without a user. Only the last must
        // be left out of the answer.
        auto& sql = s.executor();
        TRY(sql.db_exec_batch(
            "INSERT INTO cef_profile (name, is_default, user_id) VALUES ('Mine', true, '11111111-1111-1111-1111-111111111111');"
            "INSERT INTO context (id, title, color, user_id, cef_profile_id) SELECT "
            "'aaaaaaaa-aaaa-aaaa-aaaa-aaaaaaaaaaaa', 'Mine', '#112233', user_id, id FROM cef_profile WHERE name = 'Mine';"
            "INSERT INTO context (id, title, color, cef_profile_id) SELECT "
            "'bbbbbbbb-bbbb-bbbb-bbbb-bbbbbbbbbbbb', 'Anonymous', '#112233', id FROM cef_profile WHERE user_id IS NULL;"
            "INSERT INTO file_browser_sort_preference VALUES "
            "('os:/home', NULL, 'modified', 'desc'),"
            "('context:aaaaaaaa-aaaa-aaaa-aaaa-aaaaaaaaaaaa/docs', 'aaaaaaaa-aaaa-aaaa-aaaa-aaaaaaaaaaaa', 'name', 'asc'),"
            "('context:bbbbbbbb-bbbb-bbbb-bbbb-bbbbbbbbbbbb/docs', 'bbbbbbbb-bbbb-bbbb-bbbb-bbbbbbbbbbbb', 'type', 'asc')"));
        return true;
    }));
    auto preferences = MUST(db_worker_call<std::vector<FileBrowserSortPreference>>(
        sender, DbWorkerRequestKind::file_browser_sort_preferences, db_worker_file_browser_sort_preferences));
    // A set compares the keys without depending on the order in which the rows come back.
    std::set<std::string> keys;
    for (const auto& p : preferences) keys.insert(p.folder_key);
    EXPECT_EQ(keys, (std::set<std::string>{"os:/home", "context:aaaaaaaa-aaaa-aaaa-aaaa-aaaaaaaaaaaa/docs"}));
}

TEST_F(WorkerTest, StateWithoutStorageReportsTheInitialisationErrorEverywhere) {
    // A regular file stands where the data folder should be, so creating `db` beneath it fails
    // whatever the permissions of the user running the tests.
    const fs::path blocker = dir_.path() / "file";
    std::ofstream(blocker) << "not a folder";
    env::set("APP_DATA_DIR", blocker.string());
    auto& state = start();
    EXPECT_FALSE(state.storage_dir().has_value());
    // Ends in a colon and a space because the system's reason follows. That reason varies between
    // platforms, so only the part before it is compared.
    const auto expected = "failed to create embedded DB data dir: " + (blocker / "db").string() + ": ";
    ASSERT_TRUE(state.last_error().has_value());
    EXPECT_TRUE(state.last_error()->starts_with(expected)) << *state.last_error();
    EXPECT_EQ(logs_.count("[db] failed to initialize embedded DB state: " + expected), 1u);
    auto status = status_json(state);
    EXPECT_TRUE(status["storagePath"].is_null());
    EXPECT_EQ(status["startupError"], *state.last_error());
    auto probe = probe_db_embedded(state);
    ASSERT_FALSE(probe.has_value());
    // The failed start is handed to later callers as it was recorded. `render` joins the whole
    // chain, while `message` gives the outer layer alone, which is how the next checks tell a kept
    // cause from one flattened into the text.
    EXPECT_EQ(probe.error().render(), *state.last_error());
    EXPECT_EQ(probe.error().message(), "failed to create embedded DB data dir: " + (blocker / "db").string())
        << "the initialisation's Error itself, its cause apart";
    ASSERT_NE(probe.error().cause(), nullptr);
    EXPECT_EQ(status_json(state)["startupError"], *state.last_error()) << "never cleared";
}

TEST_F(WorkerTest, StorageFolderComesFromAppDataDirOrTheResolver) {
    struct Case {
        std::optional<std::string> app_data_dir;
        fs::path expected;
    };
    const fs::path resolved = dir_.path() / "resolved";
    const Case cases[] = {
        {std::string(), resolved / "db"},
        {std::nullopt, resolved / "db"},
        {(dir_.path() / "custom").string(), dir_.path() / "custom" / "db"},
    };
    // A path in the variable wins over the resolver: `custom` gives `custom/db`, while the unset
    // variable gives `resolved/db`. The fixture's SetUp has already set the variable, so the unset
    // case must clear it explicitly.
    for (const auto& c : cases) {
        if (c.app_data_dir) env::set("APP_DATA_DIR", *c.app_data_dir);
        else env::unset("APP_DATA_DIR");
        auto cfg = config();
        cfg.local_data_dir = [&]() -> Result<fs::path> { return resolved; };
        // A local state is enough: nothing asks for a sender, so no worker starts and no shutdown
        // is needed. Initialising alone must already create the folder.
        auto state = db_state_init(std::move(cfg));
        ASSERT_TRUE(state.storage_dir().has_value());
        EXPECT_EQ(*state.storage_dir(), c.expected);
        EXPECT_TRUE(fs::is_directory(c.expected));
    }
}

// A state made without the install's calls is whole: its calls answer as a program without those
// neighbours (no resolver, never exiting, no sync transport, the English profile name), and its
// observers have nobody listening.
TEST_F(WorkerTest, AConfigWithoutTheInstallsCallsIsWholeAndAnswersAsNoNeighbour) {
    // The fixture sets this variable, and with it set the missing resolver would never be asked.
    env::unset("APP_DATA_DIR");
    DbStateConfig cfg;
    EXPECT_EQ(unset_member(std::as_const(cfg)), std::nullopt);
    EXPECT_EQ(cfg.worker.default_profile_name(), "Default");
    EXPECT_FALSE(cfg.exit_ready());
    EXPECT_TRUE(cfg.validate_sync_tables());
    auto transport = cfg.build_sync_client(std::chrono::seconds(1));
    // Two levels are checked: the call succeeds, and the pointer inside is null. Having no
    // transport is thus told apart from failing to build one, which would be an Error.
    ASSERT_TRUE(transport);
    EXPECT_EQ(*transport, nullptr);
    EXPECT_TRUE(cfg.worker.on_usage_stats_invalidated("00000000-0000-4000-8000-000000000001"));
    // Nothing is returned to check; an empty `std::function` would throw when called, and that
    // would fail the test.
    cfg.worker.on_engine_status(std::nullopt);
    cfg.on_tick_booked(DbSyncTickTask{});

    auto state = db_state_init(std::move(cfg));
    EXPECT_FALSE(state.storage_dir().has_value());
    EXPECT_EQ(state.last_error(), std::optional<std::string>("failed to resolve app local data dir: no resolver"));
}

TEST_F(WorkerTest, NoSenderOnceTheExitPhaseIsReadyAndConcurrentFirstCallsStartOneWorker) {
    auto& state = start();
    std::vector<std::future<Result<DbWorkerSender>>> calls;
    // Eight threads race for the first sender. Each must get one, and the thread count below shows
    // that they share a single worker.
    for (int i = 0; i < 8; ++i) calls.push_back(std::async(std::launch::async, [&] { return db_state_worker_sender(state); }));
    for (auto& c : calls) ASSERT_TRUE(c.get().has_value());
    // The worker names itself once it runs; wait for that before counting.
    auto count_workers = [] {
        // Threads of this process appear as folders under `/proc/self/task`, and the worker is
        // recognised by name. Linux keeps at most 15 characters of it, which `merivane-db` fits.
        std::size_t n = 0;
        for (const auto& entry : fs::directory_iterator("/proc/self/task"))
            if (test::read_thread_name(entry.path()) == "merivane-db") ++n;
        return n;
    };
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (count_workers() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(count_workers(), 1u);
    // The worker is running and could answer, so the refusal comes from the exit check made before
    // a sender is handed out.
    exit_ready_ = true;
    auto refused = db_worker_readonly_query(state, "SELECT 1", {});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().render(), "Application is shutting down");
    EXPECT_EQ(state.last_error(), std::nullopt) << "a refused sender is not recorded";
}

TEST_F(WorkerTest, FailedSyncClientBuildKeepsTheDatabaseWorking) {
    auto cfg = config();
    // The expectation inside the hook fixes the timeout that the state passes, 35 seconds; the
    // Error it returns must end up in the state, wrapped with its context.
    cfg.build_sync_client = [](std::chrono::seconds timeout) -> Result<std::shared_ptr<DbSyncHttpClient>> {
        EXPECT_EQ(timeout, std::chrono::seconds(35));
        return fail("no TLS backend");
    };
    auto& state = start(std::move(cfg));
    // The transport holds either a client or the Error that prevented it. The failure is stored
    // and logged once, and the probe at the end shows that opening the database does not depend on
    // it.
    ASSERT_TRUE(std::holds_alternative<Error>(state.sync_transport()));
    EXPECT_EQ(std::get<Error>(state.sync_transport()).render(), "failed to build sync HTTP client: no TLS backend");
    EXPECT_EQ(logs_.count("[db-sync] failed to initialize HTTP transport: failed to build sync HTTP client: no TLS backend"), 1u);
    EXPECT_TRUE(probe_db_embedded(state).has_value());
}

} // namespace
} // namespace merivane::db
