#include <gtest/gtest.h>

#include <future>
#include <map>
#include <set>

#include "framework/test_support.hpp"
#include "plugins/db/resource_watcher_state.hpp"
#include "plugins/db/state/db_client_calls.hpp"
#include "plugins/db/state/db_deferred_call.hpp"
#include "plugins/db/mutations/dispatch.hpp"
#include "plugins/db/worker/after_write.hpp"
#include "support/random.hpp"
#include "testing/event_registry.hpp"
#include "worker_fixture.hpp"

namespace merivane::db {
namespace {

using types::args::ExecuteMutationInput;

// Writes queued while the worker is busy: one page records the change events, the replies are
// recorded beside them in one log, in the order both arrive. Each mutation is a note create
// whose handler inserts the note and then fails when the note's content says "fail".
class WriteGroup : public test::WorkerTest {
protected:
    void SetUp() override {
        WorkerTest::SetUp();
        running_ = framework::testing::RunningApp::start(framework::Builder{}, framework::testing::make_context());
        ASSERT_TRUE(running_);
        testing::mount_event_registry(app());
        app().manage(std::make_shared<EmbeddingDebounceState>());
        page_ = MUST(app().attach_page("main", [this](const std::string& message) {
            const Json m = Json::parse(message);
            if (m.value("event", "") != "db-pool-changes-event") return;
            for (const auto& set : m["payload"]["sets"])
                for (const auto& change : set["changes"]) record("event " + change["id"].get<std::string>());
        }));
        auto c = config();
        c.worker.app = app();
        c.worker.mutation_handler = [this](DbSqlExecutor& tx, const MutationRequest& request) -> Result<> {
            if (dispatch_) return execute_mutation_dispatch(tx, request);
            const auto& args = std::get<ExecuteMutationInput::CanvasNoteCreate>(std::get<ExecuteMutationInput>(request));
            const auto insert = [&] {
                return tx.db_execute("INSERT INTO canvas_note (id, context_id, position_x, position_y, content, color) "
                                     "VALUES ($1::uuid, $2::uuid, 0.5, 0.25, $3, '#AABBCC')",
                                     {args.id, args.context_id, args.content.value_or("")});
            };
            // A text the connection refuses before sending, as the write's first statement.
            if (args.content && args.content->find('\0') != std::string::npos) return insert();
            // The top-level transaction (a savepoint's rows carry an id of their own).
            auto txid = TRY(tx.db_query("SELECT txid_current()::text AS t"));
            {
                std::lock_guard lock(log_mutex_);
                transaction_of_[args.id] = txid.at(0)["t"].get<std::string>();
            }
            TRY(insert());
            if (args.content == "fail") return fail("refused " + args.id);
            return {};
        };
        start(std::move(c));
        sender_ = MUST(db_state_worker_sender(*state_));
        ctx_ = sql("INSERT INTO context (title, color, cef_profile_id) SELECT 'Work', '#112233', id FROM cef_profile "
                   "WHERE is_default RETURNING id::text AS id")[0]["id"];
    }
    void TearDown() override {
        WorkerTest::TearDown();
        if (running_) app().detach_page(page_);
    }
    framework::AppHandle app() { return running_->handle(); }

    Rows sql(std::string statement, std::vector<Json> params = {}) {
        return MUST(db_worker_call<Rows>(sender_, DbWorkerRequestKind::readonly_query,
                                         [&](DbWorkerSession& s) { return s.executor().db_query(statement, params); }));
    }
    void as_owner(const std::string& script) {
        MUST(db_worker_call<bool>(sender_, DbWorkerRequestKind::readonly_query, [&](DbWorkerSession& s) -> Result<bool> {
            auto owner = TRY(s.host()->connect(s.host()->workspace_database()));
            TRY(owner->exec_script(script));
            return true;
        }));
    }
    void record(std::string line) {
        std::lock_guard lock(log_mutex_);
        log_.push_back(std::move(line));
    }
    std::vector<std::string> log() {
        std::lock_guard lock(log_mutex_);
        return log_;
    }

    // Holds the worker until the returned promise is set, so that what is posted meanwhile queues.
    std::promise<void> hold_worker() {
        std::promise<void> release;
        auto held = std::make_shared<std::promise<void>>();
        auto entered = held->get_future();
        db_worker_post<bool>(
            sender_, DbWorkerRequestKind::probe,
            [held, gate = release.get_future().share()](DbWorkerSession&) -> Result<bool> {
                held->set_value();
                gate.wait();
                return true;
            },
            [](Result<bool>) {});
        entered.wait();
        return release;
    }
    // Posts one note create with the given content (into `context`, the fixture's by default); its
    // reply goes to the log.
    std::string post_note(const std::string& content, const std::string& context = "") {
        const std::string id = merivane::random::uuid_v4();
        post(id, ExecuteMutationInput(std::in_place_index<ExecuteMutationInput::CanvasNoteCreate>,
                                      types::args::CanvasNoteCreateArgs{.id = id, .context_id = context.empty() ? ctx_ : context,
                                                                        .content = content}));
        return id;
    }
    // Posts one mutation; its reply goes to the log under `label`.
    void post(const std::string& label, MutationRequest request) {
        db_worker_post<bool>(
            sender_, DbWorkerRequestKind::mutation,
            [request = std::move(request)](DbWorkerSession& s) { return db_worker_write_mutation(s, request); },
            [this, label](Result<bool> r) { record("reply " + label + (r ? " ok" : " " + r.error().render())); });
    }
    std::uint64_t round_trips() {
        return MUST(db_worker_call<std::uint64_t>(sender_, DbWorkerRequestKind::probe, [](DbWorkerSession& s) -> Result<std::uint64_t> {
            return s.connection().round_trips();
        }));
    }
    bool replied(std::size_t count) {
        return test::wait_for([&] {
            std::size_t n = 0;
            for (const auto& line : log()) n += line.starts_with("reply ");
            return n >= count;
        });
    }
    std::vector<std::string> replies() {
        std::vector<std::string> out;
        for (const auto& line : log())
            if (line.starts_with("reply ")) out.push_back(line);
        return out;
    }
    // Each written note's event comes before its reply; a refused note has no event.
    void expect_event_before_reply(const std::string& id, bool written) {
        const auto lines = log();
        const auto event = std::find(lines.begin(), lines.end(), "event " + id);
        const auto reply = std::find_if(lines.begin(), lines.end(), [&](const auto& l) { return l.starts_with("reply " + id); });
        ASSERT_NE(reply, lines.end()) << id;
        if (!written) {
            EXPECT_EQ(event, lines.end()) << id;
            return;
        }
        ASSERT_NE(event, lines.end()) << id;
        EXPECT_LT(event - lines.begin(), reply - lines.begin()) << id;
    }
    // Three writes queued together, the middle one failing with `failure`: it fails alone, the
    // others are written and answered in their order, each event before its reply.
    void expect_middle_write_fails_alone(const std::string& content, const std::string& failure) {
        auto release = hold_worker();
        const auto a = post_note("a");
        const auto b = post_note(content);
        const auto c = post_note("c");
        release.set_value();
        ASSERT_TRUE(replied(3));

        const auto lines = replies();
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_EQ(lines[0], "reply " + a + " ok");
        EXPECT_TRUE(lines[1].starts_with("reply " + b + " ") && lines[1].find(failure) != std::string::npos) << lines[1];
        EXPECT_EQ(lines[2], "reply " + c + " ok");
        expect_event_before_reply(a, true);
        expect_event_before_reply(b, false);
        expect_event_before_reply(c, true);
        EXPECT_EQ(note_ids(), (std::set<std::string>{a, c}));
    }
    std::set<std::string> note_ids() {
        std::set<std::string> out;
        for (const auto& row : sql("SELECT id::text AS id FROM canvas_note")) out.insert(row["id"].get<std::string>());
        return out;
    }

    // The writes go through the program's own mutation dispatch, whose note create holds its last
    // round trip for the group's pipeline.
    bool dispatch_ = false;
    std::unique_ptr<framework::testing::RunningApp> running_;
    framework::PageId page_ = 0;
    DbWorkerSender sender_;
    std::string ctx_;
    std::mutex log_mutex_;
    std::vector<std::string> log_;
    std::map<std::string, std::string> transaction_of_; // note id to the transaction that wrote it
};

TEST_F(WriteGroup, QueuedWritesShareOneCommitAndAFailingOneRollsBackAlone) {
    auto release = hold_worker();
    const auto a = post_note("a");
    const auto b = post_note("fail");
    const auto c = post_note("c");
    const auto d = post_note("d");
    release.set_value();
    ASSERT_TRUE(replied(4));

    // Replies in the order the writes were queued; the failing one with its own failure.
    EXPECT_EQ(replies(), (std::vector<std::string>{"reply " + a + " ok", "reply " + b + " refused " + b, "reply " + c + " ok",
                                                   "reply " + d + " ok"}));
    expect_event_before_reply(a, true);
    expect_event_before_reply(b, false);
    expect_event_before_reply(c, true);
    expect_event_before_reply(d, true);
    EXPECT_EQ(note_ids(), (std::set<std::string>{a, c, d}));
    // One transaction wrote the three notes.
    const auto written_in = [&] {
        std::lock_guard lock(log_mutex_);
        return transaction_of_;
    }();
    ASSERT_TRUE(written_in.contains(a) && written_in.contains(c) && written_in.contains(d));
    EXPECT_EQ(written_in.at(a), written_in.at(c));
    EXPECT_EQ(written_in.at(a), written_in.at(d));
    EXPECT_EQ(sql("SELECT count(*)::int8 AS n FROM meta.pool_change_log")[0]["n"], 0);
}

// A write whose first statement is refused before anything is sent never made its savepoint
// (nor sent the release of the write before it): undoing it must not undo that earlier write.
TEST_F(WriteGroup, WriteRefusedBeforeItsFirstStatementWasSentLeavesTheWriteBeforeIt) {
    expect_middle_write_fails_alone(std::string("nul\0here", 8),
                                    "parameter $3 holds a NUL character (U+0000), which a database text cannot hold");
}

TEST_F(WriteGroup, WriteRefusedAtCommitFailsAloneAndTheOthersAreWritten) {
    as_owner("CREATE FUNCTION refuse_marked() RETURNS trigger LANGUAGE plpgsql AS "
             "$$BEGIN IF NEW.content = 'refuse' THEN RAISE EXCEPTION 'refused at commit'; END IF; RETURN NULL; END$$; "
             "CREATE CONSTRAINT TRIGGER refuse_marked AFTER INSERT ON canvas_note DEFERRABLE INITIALLY DEFERRED "
             "FOR EACH ROW EXECUTE FUNCTION refuse_marked()");
    expect_middle_write_fails_alone("refuse", "refused at commit");
}

TEST_F(WriteGroup, WriteStatementsArePreparedAndStaleEntriesClearedAtMostOnceAMinute) {
    const std::string stale = "INSERT INTO meta.pool_change_log (batch_id, table_name, pool_name, op, row_id, created_at) "
                              "VALUES ('left', 'canvas_note', 'pool.x', 'DELETE', 'r', now() - INTERVAL '2 hours')";
    as_owner(stale);
    auto write = [&](const std::string& content) {
        const auto before = replies().size();
        const auto id = post_note(content);
        return replied(before + 1) ? id : std::string();
    };
    ASSERT_FALSE(write("a").empty());
    EXPECT_EQ(sql("SELECT count(*)::int8 AS n FROM meta.pool_change_log")[0]["n"], 0) << "the first write clears";
    as_owner(stale);
    ASSERT_FALSE(write("b").empty());
    EXPECT_EQ(sql("SELECT count(*)::int8 AS n FROM meta.pool_change_log")[0]["n"], 1) << "not again within the minute";

    std::set<std::string> prepared;
    for (const auto& row : sql("SELECT statement FROM pg_prepared_statements")) prepared.insert(row["statement"]);
    auto has = [&](std::string_view part) {
        return std::any_of(prepared.begin(), prepared.end(), [&](const auto& s) { return s.find(part) != std::string::npos; });
    };
    EXPECT_TRUE(has("set_config($1, $2, true)"));
    EXPECT_TRUE(has("WITH taken AS (DELETE FROM meta.pool_change_log"));
    EXPECT_TRUE(has("LEFT JOIN statistics_consent"));
    EXPECT_TRUE(has("meta.pool_change_resource(taken.table_name"));
}

// Writes queued together: one round trip per command of each (the savepoint, its release and the
// change-log take travel with them) and one COMMIT for all.
TEST_F(WriteGroup, QueuedWritesTakeOneRoundTripPerCommandAndOneCommit) {
    auto round_trips = [&] {
        return MUST(db_worker_call<std::uint64_t>(sender_, DbWorkerRequestKind::probe, [](DbWorkerSession& s) -> Result<std::uint64_t> {
            return s.connection().round_trips();
        }));
    };
    post_note("warm");
    ASSERT_TRUE(replied(1));
    const auto before = round_trips();
    auto release = hold_worker();
    for (const char* content : {"a", "b", "c"}) post_note(content);
    release.set_value();
    ASSERT_TRUE(replied(4));
    EXPECT_EQ(round_trips() - before, 3u * 2u + 1u) << "each write reads its transaction id and inserts";
    EXPECT_EQ(note_ids().size(), 4u);
}

// Note creates of the program's dispatch hold their last round trip: the queued writes go to the
// server in one pipeline, each in its savepoint, with the group's COMMIT at its end; replies in
// order, each after its event.
TEST_F(WriteGroup, HeldWritesGoInOnePipelineAndOneCommit) {
    dispatch_ = true;
    post_note("warm");
    ASSERT_TRUE(replied(1));
    const auto before = round_trips();
    auto release = hold_worker();
    std::vector<std::string> ids;
    for (const char* content : {"a", "b", "c", "d"}) ids.push_back(post_note(content));
    release.set_value();
    ASSERT_TRUE(replied(5));
    EXPECT_EQ(round_trips() - before, 1u) << "the writes and their COMMIT in one pipeline";
    std::vector<std::string> expected;
    for (const auto& id : ids) {
        expected.push_back("reply " + id + " ok");
        expect_event_before_reply(id, true);
    }
    const auto lines = replies();
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()), expected);
    EXPECT_EQ(note_ids().size(), 5u);
    EXPECT_EQ(sql("SELECT count(*)::int8 AS n FROM meta.pool_change_log")[0]["n"], 0);
}

// Every group names its savepoints alike: their statements are prepared on the worker's
// connection by the first group and run by name in the next, whose writes still take one pipeline
// with their COMMIT.
TEST_F(WriteGroup, GroupsPrepareTheirSavepointStatementsOncePerSession) {
    dispatch_ = true;
    post_note("warm");
    ASSERT_TRUE(replied(1));
    const auto savepoint_statements = [&] {
        std::vector<std::string> out;
        for (const auto& row : sql("SELECT statement FROM pg_prepared_statements WHERE NOT from_sql "
                                   "AND statement LIKE '%SAVEPOINT%' ORDER BY statement"))
            out.push_back(row["statement"].get<std::string>());
        return out;
    };
    EXPECT_TRUE(savepoint_statements().empty()) << "a lone write sets no savepoint";
    const std::vector<std::string> expected = {
        "RELEASE SAVEPOINT \"merivane_write_1\"", "RELEASE SAVEPOINT \"merivane_write_2\"",
        "RELEASE SAVEPOINT \"merivane_write_3\"", "SAVEPOINT \"merivane_write_1\"",
        "SAVEPOINT \"merivane_write_2\"",         "SAVEPOINT \"merivane_write_3\""};
    for (int group = 0; group < 2; ++group) {
        const auto before = round_trips();
        const auto answered = replies().size();
        auto release = hold_worker();
        for (const char* content : {"a", "b", "c"}) post_note(content);
        release.set_value();
        ASSERT_TRUE(replied(answered + 3));
        EXPECT_EQ(round_trips() - before, 1u) << "group " << group;
        EXPECT_EQ(savepoint_statements(), expected) << "group " << group;
    }
    EXPECT_EQ(note_ids().size(), 7u);
}

// A context entry records its usage in a transaction of its own, after what came before it; queued
// behind held writes, it waits for them, and the writes after it follow it.
TEST_F(WriteGroup, AContextEntryBehindHeldWritesRunsAfterThemInItsOrder) {
    dispatch_ = true;
    auto release = hold_worker();
    const auto a = post_note("a");
    const auto b = post_note("b");
    post("entry", ExecuteMutationInput(std::in_place_index<ExecuteMutationInput::AppStateSetActive>, types::args::IdMutationArgs{ctx_}));
    const auto c = post_note("c");
    release.set_value();
    ASSERT_TRUE(replied(4));
    EXPECT_EQ(replies(), (std::vector<std::string>{"reply " + a + " ok", "reply " + b + " ok", "reply entry ok", "reply " + c + " ok"}));
    EXPECT_EQ(note_ids(), (std::set<std::string>{a, b, c}));
    EXPECT_EQ(sql("SELECT active_context_id::text AS id FROM app_state WHERE id = 1")[0]["id"], ctx_);
    EXPECT_EQ(sql("SELECT count(*)::int8 AS n FROM usage_event WHERE context_id = $1::uuid", {ctx_})[0]["n"], 1);
}

// A held write that fails, in the middle of five: the writes before it are kept, it alone is undone
// and answered with its own failure, and those after it (skipped by the server) run again.
struct HeldFailure {
    const char* name;
    const char* owner_script; // what makes the write fail, set up first ("" for none)
    std::string content;
    bool missing_context;
    std::string failure; // a part of the failed write's answer ("{context}": the missing context)
};

void PrintTo(const HeldFailure& failure, std::ostream* out) { *out << failure.name; }

class HeldWriteFailure : public WriteGroup, public ::testing::WithParamInterface<HeldFailure> {};

TEST_P(HeldWriteFailure, FailsAloneAndTheOthersAreWrittenInOrder) {
    const auto& failure = GetParam();
    dispatch_ = true;
    if (*failure.owner_script) as_owner(failure.owner_script);
    const std::string missing = merivane::random::uuid_v4();
    auto release = hold_worker();
    std::vector<std::string> ids;
    for (int i = 0; i < 5; ++i)
        ids.push_back(i == 2 ? post_note(failure.content, failure.missing_context ? missing : "") : post_note("n" + std::to_string(i)));
    release.set_value();
    ASSERT_TRUE(replied(5));
    const auto lines = replies();
    ASSERT_EQ(lines.size(), 5u);
    std::string expected = failure.failure;
    if (auto at = expected.find("{context}"); at != std::string::npos) expected.replace(at, 9, missing);
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (i == 2) {
            EXPECT_TRUE(lines[i].starts_with("reply " + ids[i] + " ") && lines[i].find(expected) != std::string::npos) << lines[i];
        } else {
            EXPECT_EQ(lines[i], "reply " + ids[i] + " ok");
        }
        expect_event_before_reply(ids[i], i != 2);
    }
    EXPECT_EQ(note_ids(), (std::set<std::string>{ids[0], ids[1], ids[3], ids[4]}));
    EXPECT_EQ(sql("SELECT count(*)::int8 AS n FROM meta.pool_change_log")[0]["n"], 0);
}

INSTANTIATE_TEST_SUITE_P(
    WriteGroup, HeldWriteFailure,
    ::testing::Values(
        // Its checked insert stops the pipeline; run again step by step, it answers with its step's text.
        HeldFailure{"ContextNotLive", "", "x", true, "context {context} is missing or unavailable"},
        // Refused before anything is sent: the writes before it go alone first.
        HeldFailure{"ParameterRefusedBeforeSending", "", std::string("nul\0here", 8), false,
                    "parameter $7 holds a NUL character (U+0000), which a database text cannot hold"},
        HeldFailure{"RaisedInThePipeline",
                    "CREATE FUNCTION refuse_boom() RETURNS trigger LANGUAGE plpgsql AS "
                    "$$BEGIN IF NEW.content = 'boom' THEN RAISE EXCEPTION 'refused by trigger'; END IF; RETURN NEW; END$$; "
                    "CREATE TRIGGER refuse_boom BEFORE INSERT ON canvas_note FOR EACH ROW EXECUTE FUNCTION refuse_boom()",
                    "boom", false, "refused by trigger"},
        HeldFailure{"RefusedAtCommit",
                    "CREATE FUNCTION refuse_marked() RETURNS trigger LANGUAGE plpgsql AS "
                    "$$BEGIN IF NEW.content = 'refuse' THEN RAISE EXCEPTION 'refused at commit'; END IF; RETURN NULL; END$$; "
                    "CREATE CONSTRAINT TRIGGER refuse_marked AFTER INSERT ON canvas_note DEFERRABLE INITIALLY DEFERRED "
                    "FOR EACH ROW EXECUTE FUNCTION refuse_marked()",
                    "refuse", false, "refused at commit"}),
    [](const ::testing::TestParamInfo<HeldFailure>& info) { return std::string(info.param.name); });

} // namespace
} // namespace merivane::db
