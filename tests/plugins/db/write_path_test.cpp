/*
 * Runs writes through a database worker and checks what comes out of them: page events, stored
 * rows, follow-ups, error texts and the number of round trips. In the fixture path a test puts
 * statements in `handler_`, sends a mutation request to the worker, and the worker calls back into
 * `handler_` inside its transaction; page messages are collected under a lock and read after the
 * reply. Other tests call `db_mutation_transaction` directly on the worker's session to inspect
 * the outcome object the fixture path hides. `handler_` has to be set before a request is sent,
 * and a note needs a context row first, so tests usually open with `context()`.
 */
#include <gtest/gtest.h>

#include <fmt/ranges.h>

#include "framework/test_support.hpp"
#include "plugins/db/live/pool_subscriptions.hpp"
#include "plugins/db/mutations/dispatch.hpp"
#include "plugins/db/resource_watcher_state.hpp"
#include "plugins/db/state/db_client_calls.hpp"
#include "plugins/db/worker/after_write.hpp"
#include "support/random.hpp"
#include "testing/event_registry.hpp"
#include "worker_fixture.hpp"

namespace merivane::db {
namespace {

using types::args::ExecuteMutationInput;

// Carries default arguments. The fixture's handler takes just the name from the request and then
// runs `handler_`, so a test can send this with unrelated SQL, and "canvasNote.create" is what
// ends up in `handled_names_`.
MutationRequest note_create() {
    return ExecuteMutationInput(std::in_place_index<ExecuteMutationInput::CanvasNoteCreate>, types::args::CanvasNoteCreateArgs{});
}

// A worker whose application has one window with a page attached: the page's messages are
// recorded in arrival order. Mutations run statements the test gives through the handler seam.
class WritePath : public test::WorkerTest {
protected:
    // The application, its debounce state and its page exist before `start()`, because the
    // worker's configuration holds the application handle and the two callbacks. The configuration
    // is moved into `start()`, so it has to be complete by then.
    void SetUp() override {
        WorkerTest::SetUp();
        running_ = framework::testing::RunningApp::start(framework::Builder{}, framework::testing::make_context());
        // A fatal assertion here leaves SetUp with `running_` null. GoogleTest then skips the test
        // body but still calls TearDown, which is why TearDown tests the pointer before using it.
        ASSERT_TRUE(running_);
        testing::mount_event_registry(app());
        app().manage(std::make_shared<EmbeddingDebounceState>());
        // The callback is invoked while the worker handles a write, and the test reads the same
        // vector from its own thread, so both sides take `page_mutex_`.
        page_ = MUST(app().attach_page("main", [this](const std::string& message) {
            std::lock_guard lock(page_mutex_);
            page_messages_.push_back(Json::parse(message));
        }));
        auto c = config();
        c.worker.app = app();
        // Adds one name per handler run, not per request: a write that is rolled back and run
        // again would add two. Tests use the length of `handled_names_` to show that no second run
        // took place.
        c.worker.mutation_handler = [this](DbSqlExecutor& tx, const MutationRequest& request) -> Result<> {
            handled_names_.push_back(std::string(mutation_request_name(request)));
            return handler_(tx);
        };
        // `mutex_` is inherited from the base fixture, while page messages have a lock of their
        // own. The change is moved into the list, in the order the worker reports it.
        c.worker.on_context_profile_changed = [this](ContextProfileChange change) {
            std::lock_guard lock(mutex_);
            followups_.push_back(std::move(change));
        };
        start(std::move(c));
    }
    // The base is torn down while the page is still attached, and the page goes last. The page
    // callback captures `this`, so it must be detached before the fixture's members are destroyed.
    void TearDown() override {
        WorkerTest::TearDown();
        if (running_) app().detach_page(page_);
    }
    framework::AppHandle app() { return running_->handle(); }
    // Gives the instance SetUp registered with the application, so an entry a test adds here is
    // the one a later write finds, and a removal made by that write shows up here.
    std::shared_ptr<EmbeddingDebounceState> app_debounce() { return app().state<EmbeddingDebounceState>(); }

    // Statements on the worker's connection outside any batch (fixture rows).
    Rows sql(std::string statement, std::vector<Json> params = {}) {
        // The request goes as `readonly_query` even for an INSERT and calls the executor directly,
        // so neither `handler_` nor `handled_names_` is involved. The lambda may capture the
        // arguments by reference because the call waits for its rows before this function returns.
        auto sender = MUST(db_state_worker_sender(*state_));
        return MUST(db_worker_call<Rows>(sender, DbWorkerRequestKind::readonly_query,
                                         [&](DbWorkerSession& s) { return s.executor().db_query(statement, params); }));
    }
    // A script run as the owner role on the worker's database: what the writer role may not do.
    void as_owner(const std::string& script) {
        // The owner's work happens on a second connection opened for this one script. The
        // session's own connection keeps its writer role, so tests can still check what that role
        // is refused.
        auto sender = MUST(db_state_worker_sender(*state_));
        MUST(db_worker_call<bool>(sender, DbWorkerRequestKind::readonly_query, [&](DbWorkerSession& s) -> Result<bool> {
            auto owner = TRY(s.host()->connect(s.host()->workspace_database()));
            TRY(owner->exec_script(script));
            return true;
        }));
    }
    // Returns the new id as text. The INSERT selects from `cef_profile`, so it depends on a
    // default profile being there: without one it would insert nothing and there would be no row 0
    // to read. The default title "Work" is compared literally in the rollback test.
    std::string context(const std::string& title = "Work") {
        return sql("INSERT INTO context (title, color, cef_profile_id) SELECT $1, '#112233', id FROM cef_profile "
                   "WHERE is_default RETURNING id::text AS id",
                   {title})[0]["id"];
    }
    // One mutation whose handler runs `statements` in order, failing with `failure` after them when given.
    Result<bool> mutate(std::vector<std::pair<std::string, std::vector<Json>>> statements,
                        std::optional<std::string> failure = std::nullopt, MutationRequest request = note_create()) {
        // The list and the failure text are captured by value because `handler_` stays set after
        // this function has returned. The first failing statement ends the handler with its own
        // error, and `failure` is returned after the statements have run, so the rollback has rows
        // to undo.
        handler_ = [statements, failure](DbSqlExecutor& tx) -> Result<> {
            for (const auto& [s, p] : statements) TRY(tx.db_execute(s, p));
            if (failure) return fail(*failure);
            return {};
        };
        // The boolean in the answer tells whether the write touched a synchronised table; an error
        // means the handler or the commit failed.
        auto sender = MUST(db_state_worker_sender(*state_));
        return db_worker_mutation(sender, std::move(request));
    }
    // canvasNote.create through the product's dispatch.
    Result<bool> create_note(const std::string& context_id, std::string content, std::string id = random::uuid_v4()) {
        // `position_y` and `scale` keep the defaults of the argument type. A caller that does not
        // pass an id gets a fresh random one, so repeated calls do not collide on the primary key.
        types::args::CanvasNoteCreateArgs args;
        args.id = std::move(id);
        args.context_id = context_id;
        args.position_x = 0.25;
        args.content = std::move(content);
        // `handler_` receives an executor but no request, so the dispatch reads the copy kept in
        // `request_`. The lambda looks at `request_` when it runs, which is why filling it on the
        // next line is early enough.
        handler_ = [this](DbSqlExecutor& tx) { return execute_mutation_dispatch(tx, *request_); };
        // `args` is copied here and moved into the sent request below. Swapping the two would
        // leave the handler with moved-from arguments.
        request_.emplace(ExecuteMutationInput(std::in_place_index<ExecuteMutationInput::CanvasNoteCreate>, args));
        auto sender = MUST(db_state_worker_sender(*state_));
        return db_worker_mutation(sender, ExecuteMutationInput(std::in_place_index<ExecuteMutationInput::CanvasNoteCreate>,
                                                               std::move(args)));
    }
    // Reads the counter of the worker's own connection. Tests take a reading before and after a
    // write and compare the difference, so what was counted while opening the database does not
    // matter.
    std::uint64_t round_trips() {
        auto sender = MUST(db_state_worker_sender(*state_));
        return MUST(db_worker_call<std::uint64_t>(sender, DbWorkerRequestKind::probe, [](DbWorkerSession& s) -> Result<std::uint64_t> {
            return s.connection().round_trips();
        }));
    }
    // Hands out a copy made under the lock, so a caller can index into it freely and a message
    // arriving later does not change what it holds.
    std::vector<Json> page_messages() {
        std::lock_guard lock(page_mutex_);
        return page_messages_;
    }
    // Keeps arrival order. A message without an "event" key yields an empty string instead of
    // throwing, which makes it visible in a comparison of the whole list.
    std::vector<std::string> page_events() {
        std::vector<std::string> out;
        for (const auto& m : page_messages()) out.push_back(m.value("event", ""));
        return out;
    }

    // Null until SetUp has started the application, and still null if that start failed.
    std::unique_ptr<framework::testing::RunningApp> running_;
    framework::PageId page_ = 0;
    std::mutex page_mutex_;
    std::vector<Json> page_messages_;
    // Stays in place until the next assignment. Several tests store a lambda that captures their
    // locals by reference, so no mutation may be sent once those locals are gone.
    std::function<Result<>(DbSqlExecutor&)> handler_;
    // Filled by `create_note` alone; `mutate` leaves it as it was, since its handler does not look
    // at the request.
    std::optional<MutationRequest> request_;
    std::vector<std::string> handled_names_;
    std::vector<ContextProfileChange> followups_;
};

// Checks the decision alone, without a worker or a database. A usage mutation is enough by its
// name with no changed row at all; otherwise one row of a synchronised table is needed.
TEST(SyncedTablesTouched, ByTheUsageMutationsOrByAChangedRowOfASynchronisedTable) {
    struct Case {
        // Absent means that the write has no mutation name, so the tables have to decide.
        std::optional<std::string_view> mutation;
        std::vector<std::string> tables;
        bool touched;
    };
    // `canvasNote.create` with no rows is false, so the name of an ordinary mutation does not
    // count by itself. `stage` appears in a false case and again beside `search_query_history` in
    // a true one: one synchronised table among others settles the answer.
    const std::vector<Case> cases = {
        {"canvasAppUsage.record", {}, true},
        {"searchHistory.record", {}, true},
        {"canvasNote.create", {}, false},
        {std::nullopt, {"app_state", "stage", "context_runtime", "messenger_chat", "ai_chat"}, false},
        {std::nullopt, {"stage", "search_query_history"}, true},
        {"context.update", {"context"}, true},
        {std::nullopt, {"usage_event"}, true},
        {std::nullopt, {"canvas_group"}, true},
        {std::nullopt, {"messenger_added_chat"}, true},
        {std::nullopt, {"cef_profile"}, true},
    };
    for (const auto& c : cases) {
        std::vector<ChangedRowRef> rows;
        // The id, the context and the flag are the same for each row, so a difference between two
        // cases comes from the mutation name or the table name.
        for (const auto& t : c.tables) rows.push_back({t, "id", std::nullopt, false});
        EXPECT_EQ(db_changes_touch_synced_tables(c.mutation, rows), c.touched)
            << c.mutation.value_or("-") << " " << fmt::format("{}", fmt::join(c.tables, ","));
    }
}

// Parameter 1 is the context id as text, parameter 2 the content. The note's own id is left to the
// database, so tests tell such notes apart by their content.
const std::string kNoteSql = "INSERT INTO canvas_note (context_id, position_x, position_y, content, color) "
                             "VALUES ($1::uuid, 0.5, 0.25, $2, '#AABBCC')";

TEST_F(WritePath, CommittedWriteReachesThePageBeforeTheReplySnapshotFirst) {
    const auto ctx = context();
    const int toasts_before = toast_tasks_.load(); // the open primed the cache once
    // Three statements in one write: one changes `app_state`, two add notes to the same context.
    // They should come out as one snapshot, one changes event and one notification event, not as
    // an event per statement.
    auto touched = mutate({{"UPDATE app_state SET active_context_id = $1::uuid WHERE id = 1", {ctx}},
                           {kNoteSql, {ctx, "a"}},
                           {kNoteSql, {ctx, "b"}}});
    ASSERT_TRUE(touched.has_value()) << touched.error().render();
    EXPECT_TRUE(*touched) << "canvas_note is synchronised";
    // The name comes from the request, though the handler ran other SQL. A single entry also shows
    // that the handler ran once.
    EXPECT_EQ(handled_names_, std::vector<std::string>{"canvasNote.create"});
    // No waiting: the events were handed to the page on the worker before it replied.
    auto messages = page_messages();
    // Fatal, because the next lines index messages 0 and 1 and the vector does not check its
    // bounds.
    ASSERT_GE(messages.size(), 2u);
    EXPECT_EQ(messages[0]["event"], "db-pool-snapshot-event");
    EXPECT_EQ(messages[0]["payload"]["name"], "pool.appState");
    EXPECT_EQ(messages[0]["payload"]["rows"][0]["active_context_id"], ctx);
    EXPECT_EQ(messages[1]["event"], "db-pool-changes-event");
    const auto& sets = messages[1]["payload"]["sets"];
    // Both notes belong to the same pool and context, so they are grouped into one set with two
    // changes in the order they were inserted.
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0]["name"], "pool.canvasNote.byContext");
    EXPECT_EQ(sets[0]["contextId"], ctx);
    ASSERT_EQ(sets[0]["changes"].size(), 2u);
    EXPECT_EQ(sets[0]["changes"][0]["content"], "a");
    EXPECT_EQ(sets[0]["changes"][1]["__source__"], "local");
    // The active context changed: the notification pages are told once, after the changes.
    EXPECT_EQ(page_events(), (std::vector<std::string>{"db-pool-snapshot-event", "db-pool-changes-event",
                                                        "notifications-invalidated-event"}));
    // The write adds exactly one toast task, whatever the number of its statements. The comparison
    // is relative because opening the database has already counted one.
    EXPECT_EQ(toast_tasks_.load(), toasts_before + 1);
}

TEST_F(WritePath, ChangeObjectEqualsTheRowASubscriptionGives) {
    const auto ctx = context();
    ASSERT_TRUE(mutate({{kNoteSql, {ctx, "same"}}}).has_value());
    // This write leaves the active context alone, so the changes event is the first message.
    // `at(0)` throws if nothing arrived, where plain indexing would read past the end.
    Json change = page_messages().at(0)["payload"]["sets"][0]["changes"][0];
    // `__source__` is the one key taken out before the comparison. The others stay, `__op__` among
    // them, so the subscription's first answer has to carry the same keys with the same values.
    change.erase("__source__");
    auto initial = MUST(db_subscribe_pool_changes(*state_, {"pool.canvasNote.byContext", ctx}));
    ASSERT_EQ(initial.initial_changes.size(), 1u);
    // The subscription's row is written out as wire text and parsed again, so both sides are
    // compared in the form a page receives, not as in-memory values.
    EXPECT_EQ(change, Json::parse(wire::to_text(initial.initial_changes[0]))) << "timestamps and numbers in one form";
    // A 'T' between date and time shows the ISO form; the database's plain text form has a space
    // there.
    EXPECT_TRUE(change["created_at"].get<std::string>().find('T') != std::string::npos);
}

TEST_F(WritePath, FailedHandlerRollsBackAndSendsNothing) {
    const auto ctx = context();
    // Both statements succeed and the handler fails afterwards, so there is an inserted note, a
    // changed title and log entries to undo. The checks below look for each of these.
    auto r = mutate({{kNoteSql, {ctx, "x"}}, {"UPDATE context SET title = 'changed' WHERE id = $1::uuid", {ctx}}},
                    "name must be a non-empty string");
    ASSERT_FALSE(r.has_value());
    // The handler's text reaches the caller unchanged, with nothing put before or after it.
    EXPECT_EQ(r.error().render(), "name must be a non-empty string");
    EXPECT_TRUE(page_messages().empty());
    EXPECT_EQ(sql("SELECT count(*)::int8 AS n FROM canvas_note")[0]["n"], 0);
    EXPECT_EQ(sql("SELECT title FROM context")[0]["title"], "Work");
    // The change log is written inside the transaction, so a rollback has to clear it too. An
    // entry left behind could turn up among the changes of a later write.
    EXPECT_EQ(sql("SELECT count(*)::int8 AS n FROM meta.pool_change_log")[0]["n"], 0);
    EXPECT_TRUE(followups_.empty());
}

TEST_F(WritePath, FailedCommitSendsNothingAndKeepsNothing) {
    const auto ctx = context();
    // The writer role adds no triggers: the owner puts one in place for this write.
    as_owner("CREATE FUNCTION refuse_at_commit() RETURNS trigger LANGUAGE plpgsql AS "
             "$$BEGIN RAISE EXCEPTION 'refused at commit'; END$$; "
             "CREATE CONSTRAINT TRIGGER refuse_at_commit AFTER INSERT ON canvas_note DEFERRABLE INITIALLY DEFERRED "
             "FOR EACH ROW EXECUTE FUNCTION refuse_at_commit()");
    // The trigger is a constraint trigger that is initially deferred, so the INSERT itself
    // succeeds and the exception comes at COMMIT. The handler has reported success by then, which
    // makes this a different path from a failing handler.
    auto r = mutate({{kNoteSql, {ctx, "x"}}});
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().render().find("refused at commit"), std::string::npos) << r.error().render();
    EXPECT_TRUE(page_messages().empty());
    EXPECT_EQ(sql("SELECT count(*)::int8 AS n FROM canvas_note")[0]["n"], 0);
    // Dropping the trigger is enough to let the next write through; the function stays behind but
    // nothing calls it.
    as_owner("DROP TRIGGER refuse_at_commit ON canvas_note");
    // The connection is usable after the failed COMMIT.
    ASSERT_TRUE(mutate({{kNoteSql, {ctx, "y"}}}).has_value());
    // One event in total: it belongs to the second write, and the refused one added none.
    EXPECT_EQ(page_events().size(), 1u);
}

// The writes run as a role that is no superuser and owns nothing: a fault on the write path can
// neither run a program or read a file of the machine nor change the schema.
TEST_F(WritePath, WritesCanNeitherRunProgramsNorChangeTheSchema) {
    // Asks the worker's own connection who it is. The refusals below prove something about the
    // write path only if this is the role that path uses.
    EXPECT_EQ(sql("SELECT current_user AS name, rolsuper FROM pg_roles WHERE rolname = current_user"),
              (Rows{Json({{"name", kWriterRole}, {"rolsuper", false}})}));
    struct Case {
        const char* statement;
        const char* refusal;
    };
    // Each text is the part of PostgreSQL's message that names the missing privilege, so a
    // statement that fails for another reason, such as a syntax error, does not pass. The trigger
    // case uses a function built into PostgreSQL, so the refusal concerns the table and not an
    // unknown function.
    for (const auto& c : {Case{"COPY (SELECT 1) TO PROGRAM 'true'", "pg_execute_server_program"},
                          Case{"COPY canvas_note (content) FROM '/etc/hostname'", "pg_read_server_files"},
                          Case{"CREATE FUNCTION planted() RETURNS int LANGUAGE sql AS 'SELECT 1'", "permission denied for schema public"},
                          Case{"CREATE TRIGGER planted BEFORE UPDATE ON context FOR EACH ROW "
                               "EXECUTE FUNCTION suppress_redundant_updates_trigger()",
                               "permission denied for table context"},
                          Case{"ALTER TABLE context ADD COLUMN planted int", "must be owner of table context"},
                          Case{"ALTER ROLE CURRENT_USER SUPERUSER", "must be superuser"}}) {
        // Goes through `mutate` and so through the same transaction as an ordinary write. Each
        // refusal aborts its own transaction, and the next case starts a new one on the same
        // connection.
        auto r = mutate({{c.statement, {}}});
        ASSERT_FALSE(r.has_value()) << c.statement;
        EXPECT_NE(r.error().render().find(c.refusal), std::string::npos) << c.statement << ": " << r.error().render();
    }
    // The role still inserts rows after six refused writes, so the refusals come from its limits
    // and not from a broken connection.
    ASSERT_TRUE(mutate({{kNoteSql, {context(), "x"}}}).has_value()) << "rows stay writable";
}

TEST_F(WritePath, WriteOfNoPooledRowSendsNoEventAndTouchesNothing) {
    auto r = mutate({{"UPDATE app_state SET active_context_id = NULL WHERE id = 1", {}}});
    ASSERT_TRUE(r.has_value());
    // The value is false because `app_state` is not a synchronised table, although the statement
    // did change or rewrite a row.
    EXPECT_FALSE(*r);
    // Looks for the changes event alone: other messages, such as a snapshot of the application
    // state, are allowed here. With no messages the loop passes as well.
    for (const auto& e : page_events()) EXPECT_NE(e, "db-pool-changes-event");
}

TEST_F(WritePath, RemovedContextGetsATabFollowUpAndChangedProfileItsProfile) {
    // Two contexts let one write hold both kinds of follow-up at once.
    const auto kept = context("Kept"), removed = context("Removed");
    const auto profile = sql("SELECT cef_profile_id::text AS p FROM context WHERE id = $1::uuid", {kept})[0]["p"];
    ASSERT_TRUE(mutate({{"UPDATE context SET deleted = true WHERE id = $1::uuid", {removed}},
                        {"UPDATE context SET title = 'Renamed' WHERE id = $1::uuid", {kept}}})
                    .has_value());
    // The removed context is reported without a profile. The renamed one carries its current
    // profile, although its title changed and its profile did not: an update of the context row is
    // enough.
    std::vector<ContextProfileChange> expected = {{kept, profile}, {removed, std::nullopt}};
    // Ids are random, so which context comes first differs from run to run. Follow-ups arrive
    // ordered by context id, not by the order of the statements, and the expectation is sorted the
    // same way.
    std::sort(expected.begin(), expected.end(), [](auto& a, auto& b) { return a.context_id < b.context_id; });
    EXPECT_EQ(followups_, expected);

    followups_.clear();
    // The same kind of UPDATE as before, but sent under another request. The statement would give
    // a follow-up, so its absence depends on the type of the request.
    ASSERT_TRUE(mutate({{"UPDATE context SET title = 'Again' WHERE id = $1::uuid", {kept}}}, std::nullopt,
                       SwitchContextCefProfileMutation{kept, profile})
                    .has_value());
    EXPECT_TRUE(followups_.empty()) << "that command closes the tabs itself";
}

TEST_F(WritePath, RemovedAppLosesItsEmbeddingAndItsPendingJob) {
    const auto ctx = context();
    const auto app = sql("INSERT INTO canvas_app (context_id, name, position_x, position_y, url) "
                         "VALUES ($1::uuid, 'Mail', 0, 0, 'u') RETURNING id::text AS id",
                         {ctx})[0]["id"].get<std::string>();
    // Builds a text literal of 1536 zeros for the cast to `vector`: the first round adds "0",
    // later rounds ",0", so there is no leading comma. The values play no part in this test; the
    // row just has to exist.
    std::string vector = "[";
    for (int i = 0; i < 1536; ++i) vector += i ? ",0" : "0";
    vector += "]";
    sql("INSERT INTO agent_resource_embedding (context_id, resource_key, resource_type, embed_vector, content_hash) "
        "VALUES ($1::uuid, $2, 'canvas_app', $3::vector, 'h')",
        {ctx, app, vector});
    auto debounce = app_debounce();
    // The key is built by the product's own function from the removed resource, so the test does
    // not repeat the key's format.
    const auto key = embedding_debounce_key(EmbeddingRemovedResource{ctx, app, AgentResourceType::canvas_app});
    debounce->due_at_ms[key] = 1;
    // An entry for something else, to show that the removal takes out one key and does not empty
    // the map.
    debounce->due_at_ms["resource:other"] = 2;

    // A removal inside a write that fails later keeps the row.
    ASSERT_FALSE(mutate({{"UPDATE canvas_app SET deleted = true WHERE id = $1::uuid", {app}}}, "later failure").has_value());
    EXPECT_EQ(sql("SELECT count(*)::int8 AS n FROM agent_resource_embedding")[0]["n"], 1);
    // The pending job is kept in memory and no rollback would restore it, so it may be dropped
    // only once the write has succeeded.
    EXPECT_TRUE(debounce->due_at_ms.contains(key));

    // The same statement as in the failed attempt. It finds the app still present because that
    // attempt was rolled back, and now both the row and the pending job go.
    ASSERT_TRUE(mutate({{"UPDATE canvas_app SET deleted = true WHERE id = $1::uuid", {app}}}).has_value());
    EXPECT_EQ(sql("SELECT count(*)::int8 AS n FROM agent_resource_embedding")[0]["n"], 0);
    EXPECT_FALSE(debounce->due_at_ms.contains(key));
    EXPECT_TRUE(debounce->due_at_ms.contains("resource:other"));
}

TEST_F(WritePath, ConsentIsHandedOnOnlyWhenItChanges) {
    const auto ctx = context();              // opens the database, which primes the consent once
    const auto before = consents().size();
    const std::string grant = "INSERT INTO statistics_consent (id, user_id, granted) VALUES (gen_random_uuid(), NULL, true)";
    // Three writes: consent given, an unrelated note, consent withdrawn. The middle one must hand
    // on nothing, so two values are expected, granted and then denied.
    ASSERT_TRUE(mutate({{grant, {}}}).has_value());
    ASSERT_TRUE(mutate({{kNoteSql, {ctx, "x"}}}).has_value());
    ASSERT_TRUE(mutate({{"UPDATE statistics_consent SET granted = false", {}}}).has_value());
    auto seen = consents();
    // Skips the values recorded before the first write. With one value from opening the database,
    // `before` is 1 and the comparison starts at the second element.
    EXPECT_EQ(std::vector<StatisticsConsent>(seen.begin() + static_cast<long>(before), seen.end()),
              (std::vector<StatisticsConsent>{StatisticsConsent::granted, StatisticsConsent::denied}));
}

TEST_F(WritePath, SubscriptionFailureIsRecordedAndTheNextSuccessClearsIt) {
    // The name is a valid pool but one that is offered as a snapshot, so asking for its changes is
    // refused. The same name succeeds below through the snapshot call.
    auto bad = db_subscribe_pool_changes(*state_, {"pool.appState", std::nullopt});
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().render(), "unknown DB pool changes subscription: pool.appState");
    EXPECT_EQ(state_->last_error(), "unknown DB pool changes subscription: pool.appState");
    auto snapshot = db_subscribe_pool_snapshot(*state_, {"pool.appState"});
    ASSERT_TRUE(snapshot.has_value());
    // `app_state` holds a single row, the one the other tests address as id 1.
    EXPECT_EQ(snapshot->initial_rows.size(), 1u);
    // The recorded error describes the latest outcome, so a success of another kind of
    // subscription clears it.
    EXPECT_FALSE(state_->last_error().has_value());
}

TEST_F(WritePath, MutationOutcomeIsRecordedAndATouchingWriteAsksForASyncTick) {
    const auto ctx = context();
    // Fails before running a statement, so the recorded text can come from nothing but the
    // handler.
    handler_ = [](DbSqlExecutor&) -> Result<> { return fail("refused"); };
    // Goes through the state and not straight to the worker as `mutate` does. It is this call that
    // records the error and asks for a tick, so `db_worker_mutation` would not exercise either.
    auto r = db_state_execute_mutation(*state_, note_create());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(state_->last_error(), "refused");

    // Started after the failed write, so the booking checked below belongs to the successful one.
    db_sync_scheduler_start(*state_);
    // As after an idle write tick: nothing booked, so that an early write tick can be.
    state_->with_scheduler([](DbSyncSchedulerState& s) {
        s.write.last_status = DbSyncTickStatus::Idle;
        s.write.next_run_at.reset();
        s.write.deadline.reset();
        return 0;
    });
    // Captures `ctx` by reference, which holds because the mutation is sent and answered within
    // this test.
    handler_ = [&](DbSqlExecutor& tx) { return tx.db_execute(kNoteSql, {ctx, "x"}); };
    ASSERT_TRUE(db_state_execute_mutation(*state_, note_create()).has_value());
    EXPECT_FALSE(state_->last_error().has_value());
    // `next_run_at` was emptied above, so a value here was booked after that. The note counts as a
    // touched write because `canvas_note` is synchronised.
    EXPECT_TRUE(state_->with_scheduler([](DbSyncSchedulerState& s) { return s.write.next_run_at.has_value(); }))
        << "the touched write booked a write tick";
    // Stops the scheduler before the fixture takes the worker down, so no booked tick is left to
    // run against it.
    db_sync_scheduler_stop(*state_);
}

TEST_F(WritePath, ListenersSeeTheWriteCommittedFromAnotherConnection) {
    const auto ctx = context();
    std::vector<long> seen; // notes visible to a reader connection when each changes event arrived
    // A reader uses a connection of its own and sees committed rows only, which makes it a witness
    // for the order of commit and event.
    auto readers = state_->config().worker.readonly_readers;
    auto id = app().listen("db-pool-changes-event", [&](const Json&) {
        auto rows = readers->query("SELECT count(*)::int8 AS n FROM canvas_note", {});
        // If events went out before COMMIT, the reader would count 0 and then 1; the expected 1
        // and 2 show that the commit comes first. -1 stands for a reader that gave no rows, so a
        // failed query cannot pass for a count.
        seen.push_back(rows && *rows ? (**rows)[0]["n"].get<long>() : -1);
    });
    ASSERT_TRUE(mutate({{kNoteSql, {ctx, "one"}}}).has_value());
    ASSERT_TRUE(mutate({{kNoteSql, {ctx, "two"}}}).has_value());
    // The listener refers to `seen` and `readers`, so it is removed before they go out of scope.
    app().unlisten(id);
    EXPECT_EQ(seen, (std::vector<long>{1, 2}));
}

TEST_F(WritePath, ContextEntryIsRecordedInItsOwnTransactionAfterActivation) {
    const auto ctx = context();
    // The kind of request matters here although the handler runs plain SQL: the context entry is
    // recorded because an activation was asked for, with the context id taken from the request.
    ExecuteMutationInput set_active(std::in_place_index<ExecuteMutationInput::AppStateSetActive>,
                                    types::args::IdMutationArgs{ctx});
    // The activation commits, then the context entry is recorded in a transaction of its own.
    auto touched = mutate({{"UPDATE app_state SET active_context_id = $1::uuid WHERE id = 1", {ctx}}}, std::nullopt,
                          std::move(set_active));
    ASSERT_TRUE(touched.has_value());
    // The handler's own statement changes `app_state`, which is not synchronised, so true can only
    // come from the usage row added afterwards.
    EXPECT_TRUE(*touched) << "the usage row is synchronised";
    EXPECT_EQ(sql("SELECT count(*)::int8 AS n FROM usage_event WHERE entity_type = 'context' AND context_id = $1::uuid",
                  {ctx})[0]["n"],
              1);
    EXPECT_EQ(logs_.count("[contextUsage] failed to record context entry"), 0u);

    // The transaction itself: a working insert commits its row, a failing one leaves nothing.
    auto sender = MUST(db_state_worker_sender(*state_));
    const UsageEventInserter insert = [](DbSqlExecutor& tx, const std::string& id) {
        return tx.db_execute("INSERT INTO usage_event (id, context_id, entity_type, entity_id, event_type, occurred_at) "
                             "VALUES (gen_random_uuid(), $1::uuid, 'context', $1::uuid, 'open', now())",
                             {id});
    };
    // Fails after its row has been inserted, so the test can tell a rolled back transaction from
    // one that never wrote.
    const UsageEventInserter half_then_fail = [&](DbSqlExecutor& tx, const std::string& id) -> Result<> {
        TRY(insert(tx, id));
        return fail("failed to execute embedded DB mutation SQL");
    };
    // Runs on the worker's session with the connection itself, since `db_context_usage_record`
    // opens and ends its own transaction. No mutation is around it, so the result is that of the
    // record alone.
    auto record = [&](const UsageEventInserter& inserter) {
        return db_worker_call<bool>(sender, DbWorkerRequestKind::mutation, [&](DbWorkerSession& s) -> Result<bool> {
            TRY(db_context_usage_record(s.connection(), ctx, inserter));
            return true;
        });
    };
    ASSERT_TRUE(record(insert).has_value());
    auto failed = record(half_then_fail);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().render(), "failed to execute embedded DB mutation SQL");
    // One row from the activation and one from the working insert make 2. A third would mean that
    // the failing insert had kept its row.
    EXPECT_EQ(sql("SELECT count(*)::int8 AS n FROM usage_event")[0]["n"], 2);
}

// The change log is taken with the write's statements: however many commands a write has, its
// events hold each change once, in the order written; changes undone by the write's own savepoint
// are not sent, and the log is left empty.
TEST_F(WritePath, EveryChangeIsSentOnceInOrderHoweverManyCommandsTheWriteHas) {
    const auto ctx = context();
    // Flattens the changes of the recorded events into one list of contents, keeping the order of
    // events, sets and changes. An entry sent twice or out of order therefore shows up as a
    // different list.
    auto contents_sent = [&] {
        std::vector<std::string> out;
        for (const auto& m : page_messages()) {
            if (m.value("event", "") != "db-pool-changes-event") continue;
            for (const auto& set : m["payload"]["sets"])
                for (const auto& change : set["changes"]) out.push_back(change.value("content", ""));
        }
        return out;
    };
    struct Case {
        std::size_t statements;
        std::vector<std::string> sent;
    };
    // The contents are numbered from 1, so four statements must give exactly "1" to "4".
    for (const auto& c : {Case{1, {"1"}}, Case{4, {"1", "2", "3", "4"}}, Case{7, {"1", "2", "3", "4", "5", "6", "7"}}}) {
        {
            // Forgets the messages of the previous case; otherwise `contents_sent` would return
            // them together with the new ones.
            std::lock_guard lock(page_mutex_);
            page_messages_.clear();
        }
        std::vector<std::pair<std::string, std::vector<Json>>> statements;
        for (std::size_t i = 1; i <= c.statements; ++i) statements.push_back({kNoteSql, {ctx, std::to_string(i)}});
        ASSERT_TRUE(mutate(statements).has_value()) << c.statements;
        EXPECT_EQ(contents_sent(), c.sent) << c.statements << " statements";
        EXPECT_EQ(sql("SELECT count(*)::int8 AS n FROM meta.pool_change_log")[0]["n"], 0);
    }
    {
        std::lock_guard lock(page_mutex_);
        page_messages_.clear();
    }
    // Writes three notes and takes back the middle one. Rolling back to a savepoint keeps the
    // savepoint itself, so releasing it at the end is valid, and "after" stays although it was
    // written while the savepoint was still open.
    handler_ = [&](DbSqlExecutor& tx) -> Result<> {
        TRY(tx.db_execute(kNoteSql, {ctx, "kept"}));
        TRY(tx.db_exec_batch("SAVEPOINT part"));
        TRY(tx.db_execute(kNoteSql, {ctx, "undone"}));
        TRY(tx.db_exec_batch("ROLLBACK TO SAVEPOINT part"));
        TRY(tx.db_execute(kNoteSql, {ctx, "after"}));
        return tx.db_exec_batch("RELEASE SAVEPOINT part");
    };
    // Sent by hand because `mutate` would put its own handler in place of the one above.
    auto sender = MUST(db_state_worker_sender(*state_));
    ASSERT_TRUE(db_worker_mutation(sender, note_create()).has_value());
    EXPECT_EQ(contents_sent(), (std::vector<std::string>{"kept", "after"}));
    EXPECT_EQ(sql("SELECT count(*)::int8 AS n FROM canvas_note WHERE content = 'undone'")[0]["n"], 0);
}

// The embedding check reads a note as the write left it, not as an earlier command of it did.
TEST_F(WritePath, EmbeddingCheckSeesTheNoteAsTheWholeWriteLeftIt) {
    const auto ctx = context();
    const std::string id = merivane::random::uuid_v4();
    auto sender = MUST(db_state_worker_sender(*state_));
    // Calls the transaction directly, since the outcome with its embedding entries and change set
    // is not part of what a mutation answers. The handler is passed in, so `handler_` is not used.
    auto outcome = MUST(db_worker_call<MutationTransactionOutcome>(
        sender, DbWorkerRequestKind::probe, [&](DbWorkerSession& s) {
            return db_mutation_transaction(s.connection(), note_create(), {}, [&](DbSqlExecutor& tx, const MutationRequest&) -> Result<> {
                TRY(tx.db_execute("INSERT INTO canvas_note (id, context_id, position_x, position_y, content, color) "
                                  "VALUES ($1::uuid, $2::uuid, 0, 0, 'first', '#AABBCC')",
                                  {id, ctx}));
                // The second command changes the text the first one stored. A check that kept the
                // text it read after the first command would report 'first'.
                return tx.db_execute("UPDATE canvas_note SET content = 'second' WHERE id = $1::uuid", {id});
            });
        }));
    EXPECT_EQ(outcome.embeddings.dirty,
              (std::vector<EmbeddingDirtyEntry>{EmbeddingDirtyResource{id, ctx, "second", AgentResourceType::canvas_note}}));
    // The insert and the update concern one row, so they are folded into one changed row.
    ASSERT_EQ(outcome.change_set.changed_rows.size(), 1u);
    EXPECT_EQ(outcome.change_set.changed_rows[0].row_id, id);

    // A later command stores the note's embedding, which the change log does not record: the
    // check still sees it, so the note is current.
    const std::string other = merivane::random::uuid_v4();
    std::string vector = "[";
    for (int i = 0; i < 1536; ++i) vector += i ? ",0" : "0";
    vector += "]";
    outcome = MUST(db_worker_call<MutationTransactionOutcome>(sender, DbWorkerRequestKind::probe, [&](DbWorkerSession& s) {
        return db_mutation_transaction(s.connection(), note_create(), {}, [&](DbSqlExecutor& tx, const MutationRequest&) -> Result<> {
            TRY(tx.db_execute("INSERT INTO canvas_note (id, context_id, position_x, position_y, content, color) "
                              "VALUES ($1::uuid, $2::uuid, 0, 0, 'embedded', '#AABBCC')",
                              {other, ctx}));
            // Stores the hash of exactly the text the note has. The check compares hashes, so
            // equal ones mean there is nothing to embed again, and the vector's values do not
            // matter.
            return tx.db_execute("INSERT INTO agent_resource_embedding (context_id, resource_key, resource_type, embed_vector, "
                                 "content_hash) VALUES ($1::uuid, $2, 'canvas_note', $3::vector, $4)",
                                 {ctx, other, vector, agent_resource_content_hash("embedded")});
        });
    }));
    EXPECT_TRUE(outcome.embeddings.dirty.empty());
}

// Round trips of a write on the worker's connection: each command of the handler carries the
// change-log take, COMMIT is one more, and notes written by earlier commands are read again for
// the embedding check together, in one.
TEST_F(WritePath, WriteTakesOneRoundTripPerCommandAndOneForTheCommit) {
    const auto ctx = context();
    auto sender = MUST(db_state_worker_sender(*state_));
    auto round_trips = [&] {
        return MUST(db_worker_call<std::uint64_t>(sender, DbWorkerRequestKind::probe, [](DbWorkerSession& s) -> Result<std::uint64_t> {
            return s.connection().round_trips();
        }));
    };
    // `note` changes a logged table, `read` changes nothing. Together they separate the cost of a
    // command from the cost of reading earlier notes again.
    const std::pair<std::string, std::vector<Json>> note{kNoteSql, {ctx, "n"}}, read{"SELECT 1 AS one", {}};
    ASSERT_TRUE(mutate({note, note}).has_value()) << "prepares the statements, clears stale entries";
    struct Case {
        std::vector<std::pair<std::string, std::vector<Json>>> statements;
        std::uint64_t round_trips;
    };
    // The last command's note needs no second read, an earlier one does. One note: 1 command +
    // COMMIT = 2. A read and then a note: 2 + 1 = 3. Two notes: 2 + 1 for reading the first again
    // + COMMIT = 4. Four notes: 4 + 1 + 1 = 6, since three earlier notes are still read together.
    for (const auto& c : {Case{{note}, 2}, Case{{read, note}, 3}, Case{{note, note}, 4}, Case{{note, note, note, note}, 6}}) {
        const auto before = round_trips();
        ASSERT_TRUE(mutate(c.statements).has_value());
        EXPECT_EQ(round_trips() - before, c.round_trips) << c.statements.size() << " commands";
    }
}

// A note create ending in one round trip reads the active context and the consent as the write
// left them, and its one note's change beside them.
TEST_F(WritePath, NoteCreateInOneRoundTripReadsTheActiveContextAndTheConsent) {
    const auto ctx = context();
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::vector<Json>>> setup;
        std::optional<std::string> active;
        StatisticsConsent consent;
    };
    // The cases build on each other and their order matters: the second inserts the consent row
    // that the third updates, and the first expects that there is none yet.
    const Case cases[] = {
        {"neither", {{"UPDATE app_state SET active_context_id = NULL WHERE id = 1", {}}}, std::nullopt, StatisticsConsent::unknown},
        {"active, granted",
         {{"UPDATE app_state SET active_context_id = $1::uuid WHERE id = 1", {ctx}},
          {"INSERT INTO statistics_consent (id, user_id, granted) VALUES (gen_random_uuid(), NULL, true)", {}}},
         ctx,
         StatisticsConsent::granted},
        {"inactive, denied",
         {{"UPDATE app_state SET active_context_id = NULL WHERE id = 1", {}}, {"UPDATE statistics_consent SET granted = false", {}}},
         std::nullopt,
         StatisticsConsent::denied},
    };
    auto sender = MUST(db_state_worker_sender(*state_));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Runs outside the write under test, so the values have been stored by an earlier
        // statement and the note create has to read them, not merely echo what it changed.
        for (const auto& [statement, params] : c.setup) sql(statement, params);
        types::args::CanvasNoteCreateArgs args;
        args.id = random::uuid_v4();
        args.context_id = ctx;
        args.content = c.name;
        const MutationRequest request = ExecuteMutationInput(std::in_place_index<ExecuteMutationInput::CanvasNoteCreate>, args);
        auto outcome = MUST(db_worker_call<MutationTransactionOutcome>(sender, DbWorkerRequestKind::probe, [&](DbWorkerSession& s) {
            // Uses the real dispatch, because it is the dispatch that leaves the insert for the
            // end of the write and so makes one round trip possible.
            return db_mutation_transaction(s.connection(), request, {}, [](DbSqlExecutor& tx, const MutationRequest& r) {
                return execute_mutation_dispatch(tx, r);
            });
        }));
        EXPECT_EQ(outcome.active_context_id, c.active);
        EXPECT_EQ(outcome.consent, c.consent);
        ASSERT_EQ(outcome.change_set.changed_rows.size(), 1u);
        EXPECT_EQ(outcome.change_set.changed_rows[0].row_id, args.id);
        ASSERT_TRUE(outcome.change_set.change_sets.has_value());
        // The context and the consent are read beside the change log, so this checks that those
        // reads put no additional set or change into the result.
        ASSERT_EQ(outcome.change_set.change_sets->size(), 1u);
        EXPECT_EQ(outcome.change_set.change_sets->front().changes.size(), 1u);
    }
}

// A note create sends its statements, the change-log take, the reads and COMMIT together: one
// round trip, with the same change event and stored row as a write run step by step.
TEST_F(WritePath, NoteCreateTakesOneRoundTrip) {
    const auto ctx = context();
    ASSERT_TRUE(create_note(ctx, "first").has_value()) << "prepares the statements, clears stale entries";
    for (const auto* content : {"second", "third"}) {
        const auto before = round_trips();
        // Counts are compared relative to this point because the messages of earlier notes are
        // still in the list. The active context does not change, so one message per note is
        // expected.
        const auto messages_before = page_messages().size();
        auto touched = create_note(ctx, content);
        ASSERT_TRUE(touched.has_value()) << touched.error().render();
        EXPECT_TRUE(*touched);
        // Covers the insert, the change-log take, the reads and COMMIT. A write that fell back to
        // separate steps would need more than 1.
        EXPECT_EQ(round_trips() - before, 1u) << content;
        const auto messages = page_messages();
        ASSERT_EQ(messages.size(), messages_before + 1);
        const auto& sets = messages.back()["payload"]["sets"];
        ASSERT_EQ(sets.size(), 1u);
        EXPECT_EQ(sets[0]["name"], "pool.canvasNote.byContext");
        EXPECT_EQ(sets[0]["changes"][0]["content"], content);
        EXPECT_EQ(sets[0]["changes"][0]["__op__"], "INSERT");
    }
    EXPECT_EQ(sql("SELECT count(*)::int8 AS n FROM canvas_note")[0]["n"], 3);
    EXPECT_EQ(sql("SELECT count(*)::int8 AS n FROM meta.pool_change_log")[0]["n"], 0);
    // Three notes and three entries: had the single round trip been given up and the write run
    // again, there would be more names than notes.
    EXPECT_EQ(handled_names_.size(), 3u) << "each handler ran once";
}

// Whatever the one round trip cannot settle (a context that is not live, a refused row, a take
// that needs more statements, an entry the reader refuses) is rolled back and the write run again
// step by step, which answers with its own step's text; a refused COMMIT is answered at once.
TEST_F(WritePath, NoteCreateInOneRoundTripAnswersAsStepByStep) {
    const auto ctx = context();
    const auto profile = sql("SELECT cef_profile_id::text AS p FROM context WHERE id = $1::uuid", {ctx})[0]["p"].get<std::string>();
    const std::string missing = random::uuid_v4();
    // Exactly one outcome is expected per case: a whole error text, a part of one, or success when
    // both are empty.
    struct Case {
        const char* name;
        std::string context_id;
        std::string content;
        std::string owner_setup; // undone by `owner_undo` after the write
        std::string owner_undo;
        std::optional<std::string> error; // the whole text, or with `error_part` a part of it
        std::string error_part;
        // 1 when the first attempt settles the write, which includes a refused COMMIT; 2 when that
        // attempt is rolled back and the handler is called again for the step-by-step run.
        int handler_runs;
        std::vector<ContextProfileChange> profile_changes;
        // The valid default. The case that passes -1 breaks the table's scale check, so its row is
        // refused by the database itself.
        double scale = 1;
    };
    // The planted triggers share this opening and the function name `planted`, so the undo script
    // of a case has to drop both before a later case can create them again.
    const std::string trigger_head = "CREATE FUNCTION planted() RETURNS trigger LANGUAGE plpgsql AS $$BEGIN ";
    // Two planted triggers act during the INSERT: one retitles the context, so a profile must be
    // read as well, and one adds a log entry without `row_json`. The last is deferred and fires at
    // COMMIT. The first two of these lead to a second run, the last does not.
    const std::vector<Case> cases = {
        {"plain", ctx, "text", "", "", std::nullopt, "", 1, {}},
        {"context not live", missing, "text", "", "", "context " + missing + " is missing or unavailable", "", 2, {}},
        {"row refused", ctx, "text", "", "", std::nullopt, "canvas_note_scale_check", 2, {}, -1},
        {"take needs the profile read", ctx, "text",
         trigger_head + "UPDATE context SET title = title || '!' WHERE id = NEW.context_id; RETURN NULL; END$$; "
                        "CREATE TRIGGER planted AFTER INSERT ON canvas_note FOR EACH ROW EXECUTE FUNCTION planted()",
         "DROP TRIGGER planted ON canvas_note; DROP FUNCTION planted()", std::nullopt, "", 2, {{ctx, profile}}},
        {"entry the reader refuses", ctx, "text",
         trigger_head + "INSERT INTO meta.pool_change_log (batch_id, table_name, pool_name, op, row_id) VALUES "
                        "(current_setting('merivane.pool_change_batch_id'), 'stage', 'pool.stage', 'INSERT', 'r'); "
                        "RETURN NULL; END$$; "
                        "CREATE TRIGGER planted AFTER INSERT ON canvas_note FOR EACH ROW EXECUTE FUNCTION planted()",
         "DROP TRIGGER planted ON canvas_note; DROP FUNCTION planted()",
         "embedded DB pool change log INSERT is missing row_json", "", 2, {}},
        {"commit refused", ctx, "text",
         trigger_head + "RAISE EXCEPTION 'refused at commit'; END$$; CREATE CONSTRAINT TRIGGER planted AFTER INSERT ON "
                        "canvas_note DEFERRABLE INITIALLY DEFERRED FOR EACH ROW EXECUTE FUNCTION planted()",
         "DROP TRIGGER planted ON canvas_note; DROP FUNCTION planted()", std::nullopt, "refused at commit", 1, {}},
    };
    auto sender = MUST(db_state_worker_sender(*state_));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.owner_setup.empty()) as_owner(c.owner_setup);
        const auto notes_before = sql("SELECT count(*)::int8 AS n FROM canvas_note")[0]["n"].get<std::int64_t>();
        types::args::CanvasNoteCreateArgs args;
        args.id = random::uuid_v4();
        args.context_id = c.context_id;
        args.content = c.content;
        args.scale = c.scale;
        const MutationRequest request = ExecuteMutationInput(std::in_place_index<ExecuteMutationInput::CanvasNoteCreate>, args);
        int runs = 0;
        // The inner result is the write's own, the outer one that of the call to the worker.
        // `MUST` takes off the outer layer, so an expected failure of the write can be examined
        // instead of ending the test.
        auto outcome = MUST(db_worker_call<Result<MutationTransactionOutcome>>(sender, DbWorkerRequestKind::probe, [&](DbWorkerSession& s) {
            return Result<Result<MutationTransactionOutcome>>(db_mutation_transaction(
                s.connection(), request, {}, [&](DbSqlExecutor& tx, const MutationRequest& r) {
                    ++runs;
                    return execute_mutation_dispatch(tx, r);
                }));
        }));
        // Undone before the assertions, because a fatal one leaves the test and would skip the
        // cleanup. The counts below do not depend on the trigger.
        if (!c.owner_undo.empty()) as_owner(c.owner_undo);
        EXPECT_EQ(runs, c.handler_runs);
        EXPECT_EQ(sql("SELECT count(*)::int8 AS n FROM meta.pool_change_log")[0]["n"], 0);
        const auto notes = sql("SELECT count(*)::int8 AS n FROM canvas_note")[0]["n"].get<std::int64_t>();
        // Cases with an error end here. `continue` keeps them away from the success checks, which
        // read the outcome's value.
        if (c.error || !c.error_part.empty()) {
            ASSERT_FALSE(outcome.has_value());
            if (c.error) {
                EXPECT_EQ(outcome.error().render(), *c.error);
            }
            // An empty `error_part` is found at position 0, so this line also holds for a case
            // that gives the whole text.
            EXPECT_NE(outcome.error().render().find(c.error_part), std::string::npos) << outcome.error().render();
            EXPECT_EQ(notes, notes_before) << "nothing of the write stays";
            continue;
        }
        ASSERT_TRUE(outcome.has_value()) << outcome.error().render();
        EXPECT_EQ(notes, notes_before + 1);
        // Expected after a second run too: the entry appears once, so nothing the abandoned first
        // attempt gathered is carried over.
        EXPECT_EQ(outcome->embeddings.dirty,
                  (std::vector<EmbeddingDirtyEntry>{EmbeddingDirtyResource{args.id, ctx, c.content, AgentResourceType::canvas_note}}));
        // Empty except where the trigger retitles the context. There the write reports the context
        // with its profile, though the request itself only asked for a note.
        EXPECT_EQ(outcome->profile_changes, c.profile_changes);
        ASSERT_TRUE(outcome->change_set.change_sets.has_value());
        EXPECT_EQ(outcome->change_set.change_sets->front().name, "pool.canvasNote.byContext");
    }
}

} // namespace
} // namespace merivane::db

namespace merivane::db {
namespace {

// A write that ends in one round trip reads the notes, apps and added chats it changed as a
// write run step by step does: the embedding check reports the same rows, texts and stored hashes.
// A note or app is read from its last change-log entry and its stored embedding alone, so a
// resource function that would fail is not reached for them; an added chat is still read through it.
TEST_F(WritePath, OneRoundTripReadsTheChangedResourcesAsStepByStep) {
    // The cases share this one context, and the lambdas below capture it and the statement texts
    // by reference. They stay in scope until the last write of the test.
    const auto ctx = context();
    std::string vector = "[";
    for (int i = 0; i < 1536; ++i) vector += i ? ",0" : "0";
    vector += "]";
    const std::string note_insert = "INSERT INTO canvas_note (id, context_id, position_x, position_y, content, color) "
                                    "VALUES ($1::uuid, $2::uuid, 0, 0, $3, '#AABBCC')";
    // A note written before the write, its embedding stored for its text.
    const auto embedded_note = [&](const std::string& id) {
        // The text "kept" and the hash of "kept" belong together: the stored embedding is current
        // until a case changes the content.
        sql(note_insert, {id, ctx, "kept"});
        sql("INSERT INTO agent_resource_embedding (context_id, resource_key, resource_type, embed_vector, content_hash) "
            "VALUES ($1::uuid, $2, 'canvas_note', $3::vector, $4)",
            {ctx, id, vector, agent_resource_content_hash("kept")});
    };

    using Statements = std::vector<std::pair<std::string, std::vector<Json>>>;
    using Dirty = std::vector<EmbeddingDirtyEntry>;
    // Both functions take the id as a parameter because a case runs twice, once per way of
    // writing, with a new row each time.
    struct Case {
        const char* name;
        // Given the row's id: what the write sends (after any fixture rows), and what the check reports.
        std::function<Statements(const std::string& id)> statements;
        std::function<Dirty(const std::string& id)> dirty;
    };
    // The closing part of the test picks the new note and the added chat by position, 0 and 5, so
    // inserting or reordering cases means changing those indexes too.
    const std::vector<Case> cases = {
        {"new note",
         [&](const std::string& id) { return Statements{{note_insert, {id, ctx, "first"}}}; },
         [&](const std::string& id) { return Dirty{EmbeddingDirtyResource{id, ctx, "first", AgentResourceType::canvas_note}}; }},
        {"note written twice: its last text",
         [&](const std::string& id) {
             // Two log entries for one note. The expected text is 'second', so the last entry
             // decides.
             return Statements{{note_insert, {id, ctx, "first"}},
                               {"UPDATE canvas_note SET content = 'second' WHERE id = $1::uuid", {id}}};
         },
         [&](const std::string& id) { return Dirty{EmbeddingDirtyResource{id, ctx, "second", AgentResourceType::canvas_note}}; }},
        {"note moved, its stored embedding current",
         [&](const std::string& id) {
             // The fixture rows are stored while the statements are being built, before the write
             // starts. Moving the note leaves its text and so its hash as they were, and nothing
             // is reported.
             embedded_note(id);
             return Statements{{"UPDATE canvas_note SET position_x = 1 WHERE id = $1::uuid", {id}}};
         },
         [&](const std::string&) { return Dirty{}; }},
        {"note whose text left its stored embedding",
         [&](const std::string& id) {
             // Starts from the same fixture as the moved note but changes the text, so the stored
             // hash no longer fits and the note is reported with its new content.
             embedded_note(id);
             return Statements{{"UPDATE canvas_note SET content = 'changed' WHERE id = $1::uuid", {id}}};
         },
         [&](const std::string& id) { return Dirty{EmbeddingDirtyResource{id, ctx, "changed", AgentResourceType::canvas_note}}; }},
        {"new app",
         [&](const std::string& id) {
             // The name has spaces on both sides. The expected text has them trimmed, then one
             // space and the address, so this case covers how an app's text is put together.
             return Statements{{"INSERT INTO canvas_app (id, context_id, name, url, position_x, position_y) "
                                "VALUES ($1::uuid, $2::uuid, ' Docs ', 'https://docs.example', 0, 0)",
                                {id, ctx}}};
         },
         [&](const std::string& id) {
             return Dirty{EmbeddingDirtyResource{id, ctx, "Docs https://docs.example", AgentResourceType::canvas_app}};
         }},
        {"added chat",
         [&](const std::string& id) {
             // The chat takes the addition's id: one chat per id, one addition per chat and context.
             sql("INSERT INTO messenger_chat (id, messenger, auth_id, chat_id, data) VALUES ($1::uuid, 'Telegram', 'a', $1, "
                 "'{\"title\": \" Team \"}')",
                 {id});
             return Statements{{"INSERT INTO messenger_added_chat (id, context_id, chat_ref, messenger, auth_id, chat_id, title) "
                                "VALUES ($1::uuid, $2::uuid, $1::uuid, 'Telegram', 'a', $1, 'Team')",
                                {id, ctx}}};
         },
         [&](const std::string& id) { return Dirty{EmbeddingDirtyResource{id, ctx, "Team", AgentResourceType::messenger_chat}}; }},
    };
    auto sender = MUST(db_state_worker_sender(*state_));
    // The write's statements sent with its end (`last`), or one command each.
    const auto write = [&](const Statements& statements, bool last, int& runs) {
        // `MUST` again takes off just the worker's layer, so the caller can also examine a write
        // that failed.
        return MUST(db_worker_call<Result<MutationTransactionOutcome>>(sender, DbWorkerRequestKind::probe, [&](DbWorkerSession& s) {
            return Result<Result<MutationTransactionOutcome>>(db_mutation_transaction(
                s.connection(), note_create(), {}, [&](DbSqlExecutor& tx, const MutationRequest&) -> Result<> {
                    ++runs;
                    std::vector<PgStep> steps;
                    for (const auto& [statement, params] : statements) steps.push_back(PgStep{statement, params, true});
                    // When the executor accepts the steps they run with the end of the write, and
                    // the handler must not run them itself, so it returns at once. If it declines,
                    // or `last` is false, the loop below sends them one by one; with `last` false
                    // the offer is not even made.
                    if (last && tx.db_defer_last(steps)) return {};
                    for (const auto& [statement, params] : statements) TRY(tx.db_execute(statement, params));
                    return {};
                }));
        }));
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool last : {true, false}) {
            // A new id per run, because the previous run's row is committed and the same id would
            // break the primary key.
            const std::string id = random::uuid_v4();
            int runs = 0;
            auto outcome = write(c.statements(id), last, runs);
            ASSERT_TRUE(outcome.has_value()) << outcome.error().render();
            // With `last` set, a second run would mean that the single round trip had been given
            // up, and the comparison would then be between two step-by-step writes.
            EXPECT_EQ(runs, 1) << (last ? "in one round trip" : "step by step");
            EXPECT_EQ(outcome->embeddings.dirty, c.dirty(id)) << (last ? "in one round trip" : "step by step");
        }
    }

    // Keeps the function's full definition, which `pg_get_functiondef` returns as a CREATE OR
    // REPLACE statement, so it can be run later as it is to put the function back.
    const auto resource_function =
        sql("SELECT pg_get_functiondef('meta.pool_change_resource(text, text, boolean, text)'::regprocedure) AS def")[0]["def"]
            .get<std::string>();
    // Repeats the parameters and OUT columns, because CREATE OR REPLACE refuses to change a
    // function's result type. The body raises an error, which makes a call to it impossible to
    // miss.
    as_owner("CREATE OR REPLACE FUNCTION meta.pool_change_resource(entry_table TEXT, entry_row TEXT, entry_snapshot BOOLEAN, "
             "entry_op TEXT, OUT context_id TEXT, OUT content TEXT, OUT name TEXT, OUT url TEXT, OUT title TEXT, "
             "OUT content_hash TEXT) LANGUAGE plpgsql STABLE AS $$BEGIN RAISE EXCEPTION 'resource function called'; END$$");
    const std::string note = random::uuid_v4(), added = random::uuid_v4();
    int note_runs = 0, added_runs = 0;
    // Both writes run while the function is replaced. Their outcomes are held and examined after
    // it has been restored, so a failed assertion does not leave the replacement in the database.
    auto note_outcome = write(cases[0].statements(note), true, note_runs);
    auto added_outcome = write(cases[5].statements(added), true, added_runs);
    as_owner(resource_function);
    ASSERT_TRUE(note_outcome.has_value()) << note_outcome.error().render();
    // The right answer in one run, with the function raising on each call, shows that the note's
    // text came from elsewhere.
    EXPECT_EQ(note_outcome->embeddings.dirty, cases[0].dirty(note));
    EXPECT_EQ(note_runs, 1);
    ASSERT_FALSE(added_outcome.has_value());
    EXPECT_NE(added_outcome.error().render().find("resource function called"), std::string::npos) << added_outcome.error().render();
    // The first run fails in the single round trip and the second one step by step. Both reach the
    // function, so the error of the second is the answer.
    EXPECT_EQ(added_runs, 2) << "the added chat again step by step";
}

// The statements a handler leaves for the end of the write, as it hands them on.
class DeferRecorder final : public DbSqlExecutor {
public:
    // Holds a reference, so the wrapped executor has to outlive the recorder. The test creates one
    // inside the handler, for the length of a single dispatch.
    explicit DeferRecorder(DbSqlExecutor& inner) : inner_(inner) {}
    Result<Rows> db_query(std::string_view sql, const std::vector<Json>& params) override { return inner_.db_query(sql, params); }
    Result<> db_exec_batch(std::string_view sql) override { return inner_.db_exec_batch(sql); }
    // The copy is taken before the steps are moved on, and whether or not the inner executor
    // accepts them. The inner answer is passed back, so the dispatch takes the same path as
    // without the recorder.
    bool db_defer_last(std::vector<PgStep> steps) override {
        deferred = steps;
        return inner_.db_defer_last(std::move(steps));
    }
    // Holds the steps of the latest call; a further call replaces them and does not append.
    std::vector<PgStep> deferred;

private:
    DbSqlExecutor& inner_;
};

// A note create leaves one statement for the end of its write: the insert, which checks first
// that its context is live and the owner's and fails otherwise, before any row is written.
TEST_F(WritePath, NoteCreateLeavesOneStatementThatChecksItsContext) {
    const auto ctx = context();
    const auto removed = context("Removed");
    // Marks the context as deleted but keeps its row, so the later refusal shows that being live
    // is checked and not just being there.
    sql("UPDATE context SET deleted = true WHERE id = $1::uuid", {removed});
    auto sender = MUST(db_state_worker_sender(*state_));
    // Declared outside the lambda so that the statement captured by the first create can be run
    // again on its own further down.
    std::vector<PgStep> deferred;
    const auto create = [&](const std::string& context_id, const std::string& id) {
        types::args::CanvasNoteCreateArgs args;
        args.id = id;
        args.context_id = context_id;
        // 0.25 and 0.5 have exact binary forms, so the stored values can be compared for equality.
        // Being different, they would also show up swapped columns.
        args.position_x = 0.25;
        args.position_y = 0.5;
        args.content = "text";
        const MutationRequest request = ExecuteMutationInput(std::in_place_index<ExecuteMutationInput::CanvasNoteCreate>, args);
        return MUST(db_worker_call<Result<MutationTransactionOutcome>>(sender, DbWorkerRequestKind::probe, [&](DbWorkerSession& s) {
            return Result<Result<MutationTransactionOutcome>>(db_mutation_transaction(
                s.connection(), request, {}, [&](DbSqlExecutor& tx, const MutationRequest& r) {
                    DeferRecorder recorder(tx);
                    auto out = execute_mutation_dispatch(recorder, r);
                    // The handler may run twice with a new recorder each time. A run that leaves
                    // nothing for the end does not wipe out what an earlier one recorded.
                    if (!recorder.deferred.empty()) deferred = recorder.deferred;
                    return out;
                }));
        }));
    };
    const std::string id = random::uuid_v4();
    auto created = create(ctx, id);
    ASSERT_TRUE(created.has_value()) << created.error().render();
    // Fatal, because `deferred[0]` is used below as the statement to run by itself.
    ASSERT_EQ(deferred.size(), 1u);
    const auto stored = sql("SELECT position_x, position_y, scale, content FROM canvas_note WHERE id = $1::uuid", {id});
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0]["position_x"], 0.25);
    EXPECT_EQ(stored[0]["position_y"], 0.5);
    // The scale was not set in the arguments, so this is their default reaching the row.
    EXPECT_EQ(stored[0]["scale"], 1.0);
    EXPECT_EQ(stored[0]["content"], "text");

    // The left statement itself, on contexts a note may not go into: refused, nothing written.
    for (const auto* kind : {"removed", "missing", "another owner's"}) {
        SCOPED_TRACE(kind);
        // "missing" gets a random id that belongs to no context. "another owner's" gets one here
        // too, but it is replaced just below by the real context.
        std::string context_id = std::string(kind) == "removed" ? removed : random::uuid_v4();
        if (std::string(kind) == "another owner's") {
            context_id = ctx;
            // The context stays as it is and the signed-in user becomes somebody else, so the
            // ownership check is what fails. The change is not taken back, which works because
            // this kind comes last in the list.
            sql("UPDATE app_state SET last_authenticated_user_id = $1::uuid WHERE id = 1", {random::uuid_v4()});
        }
        // A copy, so the recorded statement keeps its parameters for the next kind. Parameter 0 is
        // the note's id and parameter 1 the context's, and a new note id rules out a clash with
        // the note already stored.
        auto step = deferred[0];
        step.params[0] = random::uuid_v4();
        step.params[1] = context_id;
        // Runs the statement alone, outside a write, so its raw refusal can be seen. Inside a
        // write this text leads to the second run and does not reach the caller.
        auto refused = MUST(db_worker_call<Result<Rows>>(sender, DbWorkerRequestKind::probe, [&](DbWorkerSession& s) {
            return Result<Result<Rows>>(s.executor().db_query(step.sql, pg_params_json(step.params)));
        }));
        ASSERT_FALSE(refused.has_value());
        EXPECT_NE(refused.error().render().find("the write needs its statements one command at a time"), std::string::npos)
            << refused.error().render();
        // The count is taken by the note id just tried, so the note created earlier does not
        // disturb it.
        EXPECT_EQ(sql("SELECT count(*)::int8 AS n FROM canvas_note WHERE id = $1::uuid", {step.params[0].text()})[0]["n"], 0);
        // The write itself then answers as step by step.
        auto answered = create(context_id, random::uuid_v4());
        ASSERT_FALSE(answered.has_value());
        // The text names the context and comes from the step-by-step run, the same for a removed,
        // an unknown and a foreign context, so the answer does not tell these apart.
        EXPECT_EQ(answered.error().render(), "context " + context_id + " is missing or unavailable");
    }
}

} // namespace
} // namespace merivane::db
