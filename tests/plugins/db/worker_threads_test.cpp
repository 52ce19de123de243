// The database's thread rules, checked: what belongs to the worker refuses every other thread,
// and its own thread (or, for an unbound connection, any one thread at a time) is served.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "db_test_server.hpp"
#include "plugins/db/state/active_context_cache.hpp"
#include "plugins/db/worker/mutation_group.hpp"
#include "plugins/db/worker/parallel_readers.hpp"
#include "testing/off_thread.hpp"
#include "worker_fixture.hpp"

namespace merivane::db::test {
namespace {

using merivane::testing::off_thread_message;
using merivane::testing::panic_on_other_thread;

using Operations = std::vector<std::pair<std::string, std::function<void()>>>;

// Runs each operation on a thread of its own choosing nothing about order or setup, and compares
// the whole panic text, so a panic from a different check fails too. The name is that of the check
// expected to fire, which need not be the function called: `executor.db_query` is listed as
// `PgConnection::query`. Names may therefore repeat, which the vector of pairs allows and a map
// would not.
void expect_each_panics_off_thread(const Operations& operations) {
    for (const auto& [name, operation] : operations)
        EXPECT_EQ(panic_on_other_thread(operation), off_thread_message(name)) << name;
}

TEST(DbConnectionThreads, ABoundConnectionRefusesEveryCommandFromAnotherThread) {
    auto conn = fresh_database();
    // Unbound, a connection serves whichever thread has it (the read-only pools hand them on).
    EXPECT_EQ(panic_on_other_thread([&] { EXPECT_TRUE(conn->query("SELECT 1 AS one").has_value()); }), "");
    // Makes the test's thread the owner. It has to follow the unbound query above, which another
    // thread could not run afterwards, and precede the list below, whose refusals depend on it.
    conn->bind_owner_thread();
    ConnectionExecutor executor(*conn);
    // The lambdas capture by reference, so `conn` and `executor` must outlive the list. Results
    // are dropped because a refused call panics before it returns one.
    const Operations operations{
        {"PgConnection::query", [&] { (void)conn->query("SELECT 1"); }},
        {"PgConnection::query_prepared", [&] { (void)conn->query_prepared("SELECT 1"); }},
        {"PgConnection::send_prepared", [&] { (void)conn->send_prepared("SELECT 1"); }},
        {"PgConnection::receive", [&] { (void)conn->receive(); }},
        {"PgConnection::exec_script", [&] { (void)conn->exec_script("SELECT 1; SELECT 2"); }},
        {"PgConnection::query_isolated", [&] { (void)conn->query_isolated("SELECT 1", {}, {}); }},
        {"PgConnection::defer", [&] { conn->defer(PgStep{"SELECT 1", {}}); }},
        {"PgConnection::pipeline", [&] { (void)conn->pipeline({PgStep{"SELECT 1", {}}}); }},
        {"PgConnection::pipeline_outcome", [&] { (void)conn->pipeline_outcome({PgStep{"SELECT 1", {}}}); }},
        {"PgConnection::listen", [&] { (void)conn->listen("merivane_test", [](const std::string&) {}); }},
        {"PgConnection::close", [&] { (void)conn->close(); }},
        // The executors over it, and the free functions that take them, meet the same check.
        {"PgConnection::query", [&] { (void)executor.db_query("SELECT 1"); }},
        {"PgConnection::query_prepared", [&] { (void)executor.db_query_cached("SELECT 1"); }},
        {"PgConnection::exec_script", [&] { (void)executor.db_exec_batch("SELECT 1"); }},
        {"PgConnection::exec_script", [&] { (void)DbTransaction::begin(*conn); }},
    };
    expect_each_panics_off_thread(operations);
    // The list tried to defer a `SELECT 1`; a thread check placed after the queueing would leave
    // that step pending here.
    EXPECT_FALSE(conn->has_deferred()) << "a refused command changed nothing";
    // The list also tried to close the connection, so an answer here shows that the refused close
    // did not take effect.
    EXPECT_EQ(MUST(executor.db_query("SELECT 2 AS two")).at(0)["two"], 2) << "its own thread is served";
    auto tx = MUST(DbTransaction::begin(*conn));
    EXPECT_EQ(MUST(tx->db_query_optional_text("SELECT 'in' AS v")), "in");
    MUST(tx->commit());
}

TEST(DbWorkerPartsThreads, TheMutationGroupParallelReadersAndCacheWriterRefuseAnotherThread) {
    std::string database;
    // Fills `database` with the name of the new database, which the readers need to reach the same
    // one through their own endpoint.
    auto conn = fresh_migrated_database(&database);
    DbMutationGroup group(*conn, [] {});
    ParallelReaders readers(shared_server().host().endpoint(database), 2);
    ActiveContextCache cache;
    // Only the cache is given its thread by an explicit call here; the group and the readers are
    // expected to refuse other threads without one.
    cache.bind_writer();
    const std::vector<SqlStatement> statements{SqlStatement{"SELECT 1 AS one", {}}};
    const Operations operations{
        {"DbMutationGroup::transaction", [&] { (void)group.transaction(); }},
        {"DbMutationGroup::defer", [&] { group.defer([] {}); }},
        {"DbMutationGroup::commit", [&] { (void)group.commit(); }},
        {"ParallelReaders::query_all", [&] { (void)readers.query_all(statements); }},
        {"ActiveContextCache::set", [&] { (void)cache.set(std::string("c1")); }},
    };
    expect_each_panics_off_thread(operations);
    // The refused call tried to store "c1", so a cache that wrote first and checked afterwards
    // would no longer read as unknown.
    EXPECT_EQ(cache.get().kind, ActiveContextState::Kind::unknown) << "the refused write left the cache";
    EXPECT_EQ(panic_on_other_thread([&] { (void)cache.get(); }), "") << "reads come from any thread";

    // A false result does not mean a failed write: the next line reads "c1" back.
    EXPECT_FALSE(cache.set(std::string("c1")));
    EXPECT_EQ(cache.get().context_id, "c1");
    // The indexes go statement, row, column: the first statement's first row has `one` equal to 1.
    EXPECT_EQ(MUST(readers.query_all(statements)).at(0).at(0)["one"], 1);
    bool ran = false;
    auto* tx = MUST(group.transaction());
    MUST(tx->db_query("SELECT 1"));
    // The callback writes to the local `ran`, which is declared before it is deferred and still
    // alive when the commit runs it.
    group.defer([&] { ran = true; });
    EXPECT_TRUE(group.commit());
    EXPECT_TRUE(ran);
}

// The running worker: its session, the write connection it hands to requests and the cache it
// writes belong to the thread "merivane-db".
class WorkerSessionThreads : public WorkerTest {};

TEST_F(WorkerSessionThreads, TheSessionAndItsConnectionRefuseEveryThreadButTheWorkers) {
    auto c = config();
    // Taken before `c` is moved into `start`; afterwards the config can no longer be relied on to
    // hold it. It is the same cache the worker writes, as the last check shows.
    auto cache = c.worker.active_context;
    auto& state = start(std::move(c));
    DbWorkerSession* session = nullptr;
    PgConnection* connection = nullptr;
    // The callback runs on the worker, the one thread that may call `connection()`, so the
    // addresses have to be collected there. The call returns after the callback is done, so both
    // pointers are set by the time they are checked.
    MUST(db_state_call<void>(state, DbWorkerRequestKind::probe, [&](DbWorkerSession& s) -> Result<> {
        session = &s;
        connection = &s.connection();
        return {};
    }));
    // Stops the test here, since the operations below dereference both pointers.
    ASSERT_TRUE(session && connection);
    // `connection->query` goes around the session through a pointer already obtained, so the
    // connection's own check has to refuse it.
    const Operations operations{
        {"DbWorkerSession::ensure_open", [&] { (void)session->ensure_open(); }},
        {"DbWorkerSession::connection", [&] { (void)session->connection(); }},
        {"DbWorkerSession::executor", [&] { (void)session->executor(); }},
        {"DbWorkerSession::after_commit", [&] { session->after_commit([] {}); }},
        {"DbWorkerSession::readonly_query", [&] { (void)session->readonly_query("SELECT 1", {}); }},
        {"DbWorkerSession::mutation_group", [&] { (void)session->mutation_group(); }},
        {"DbWorkerSession::set_mutation_group", [&] { session->set_mutation_group(nullptr); }},
        {"DbWorkerSession::close", [&] { (void)session->close(); }},
        {"PgConnection::query", [&] { (void)connection->query("SELECT 1"); }},
        {"ActiveContextCache::set", [&] { (void)cache->set(std::nullopt); }},
    };
    // The list includes closing the session and clearing its mutation group; the worker call
    // further down relies on neither having happened.
    expect_each_panics_off_thread(operations);
    // The test's own thread is no worker either.
    EXPECT_THROW((void)session->executor(), Panic);

    // Goes through the worker again after all the refusals, so it also shows that the session
    // still answers queries.
    auto answered = db_state_call<Json>(state, DbWorkerRequestKind::probe, [](DbWorkerSession& s) -> Result<Json> {
        (void)s.environment().active_context->set(std::string("c2"));
        auto rows = TRY(s.executor().db_query("SELECT 3 AS three"));
        return rows.at(0)["three"];
    });
    // An assertion, because the next line dereferences the result; on failure the rendered error
    // is printed.
    ASSERT_TRUE(answered.has_value()) << answered.error().render();
    EXPECT_EQ(*answered, 3) << "the worker's own thread is served";
    // The write came before the answer, so it is visible once the call has returned. The refused
    // write carried `nullopt`, so "c2" can only come from the worker.
    EXPECT_EQ(cache->get().context_id, "c2");
}

} // namespace
} // namespace merivane::db::test
