// Database calls that answer from the worker: the outcome texts of a request offered without
// waiting, and command calls queued behind a busy worker holding no pool thread.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <optional>
#include <utility>

#include "commands/command_app.hpp"
#include "commands/rows/wrapper_rows.hpp"
#include "framework/runtime.hpp"
#include "plugins/db/commands/register_commands.hpp"
#include "plugins/db/commands/worker_reply.hpp"
#include "plugins/db/db_rows.hpp"
#include "plugins/db/state/db_deferred_call.hpp"
#include "plugins/db/worker/reply_release.hpp"
#include "testing/poll.hpp"
#include "worker_fixture.hpp"

namespace merivane::db::test {
namespace {

using commands::testing::CommandApp;

// Any listed kind would do for most of these tests; it matters where the expected text is built
// from the kind's own name.
constexpr auto kKind = DbWorkerRequestKind::file_browser_sort_preferences;

// What db_worker_post hands its handler, caught on whichever thread answers.
struct Posted {
    // The handler captures `this`, so a Posted must stay in place and outlive the answer. A
    // promise takes one value only: a second answer would throw from `set_value` instead of
    // passing unnoticed.
    std::promise<Result<int>> promise;
    std::future<Result<int>> future = promise.get_future();
    DbOutcomeHandler<int> handler() {
        return [this](Result<int> r) { promise.set_value(std::move(r)); };
    }
    // The outcome as text, read once and kept.
    std::string error_text() {
        // `future.get()` may be called once, so the text is kept for the second look that several
        // tests take. A timeout returns "no answer" without storing it, which leaves a later call
        // free to wait again.
        if (!text) {
            if (future.wait_for(std::chrono::seconds(5)) != std::future_status::ready) return "no answer";
            auto r = future.get();
            text = r ? "answered " + std::to_string(*r) : r.error().render();
        }
        return *text;
    }
    std::optional<std::string> text;
};

DbWork<int> answer_one() {
    return [](DbWorkerSession&) -> Result<int> { return 1; };
}

TEST(DbWorkerPost, RefusedOffersFailAsAWaitingCallWould) {
    {
        // With the receiver closed before the offer, nothing can be queued. The posted and the
        // blocking call meet the same refusal, and their texts are compared with each other, so
        // the wording has one source; the substring then confirms which refusal it was.
        auto [sender, receiver] = BoundedQueue<DbWorkerRequest>::create(4);
        receiver.close();
        Posted posted;
        db_worker_post<int>(sender, kKind, answer_one(), posted.handler());
        auto called = db_worker_call<int>(sender, kKind, answer_one());
        ASSERT_FALSE(called.has_value());
        EXPECT_EQ(posted.error_text(), called.error().render());
        EXPECT_NE(posted.error_text().find("closed channel"), std::string::npos);
    }
    {
        auto [sender, receiver] = BoundedQueue<DbWorkerRequest>::create(1);
        // One request that does nothing fills a queue of capacity 1, and nobody receives from it.
        // Both later offers therefore find it full, and neither may wait for room.
        ASSERT_EQ(sender.try_send(DbWorkerRequest{kKind, [](Result<DbWorkerSession*>) {}}), SendStatus::sent);
        Posted posted;
        db_worker_post<int>(sender, kKind, answer_one(), posted.handler());
        auto called = db_worker_call<int>(sender, kKind, answer_one());
        ASSERT_FALSE(called.has_value());
        EXPECT_EQ(posted.error_text(), called.error().render());
        EXPECT_NE(posted.error_text().find("full channel"), std::string::npos);
    }
}

TEST(DbWorkerPost, ARequestDroppedUnrunAnswersThatTheWorkerStopped) {
    auto [sender, receiver] = BoundedQueue<DbWorkerRequest>::create(4);
    Posted posted;
    db_worker_post<int>(sender, kKind, answer_one(), posted.handler());
    // A zero wait only looks: the handler must not have been called while the request sits in the
    // queue.
    EXPECT_EQ(posted.future.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout) << "answered while queued";
    receiver.close();
    EXPECT_EQ(posted.error_text(),
              "embedded DB worker stopped before " + std::string(db_worker_request_kind_text(kKind)) + " response");
}

TEST(DbWorkerPost, ASessionThatFailedToOpenAnswersItsText) {
    auto [sender, receiver] = BoundedQueue<DbWorkerRequest>::create(4);
    Posted posted;
    db_worker_post<int>(sender, kKind, answer_one(), posted.handler());
    auto received = receiver.receive();
    ASSERT_TRUE(received.has_value());
    // The test plays the worker here: it takes the request out and runs it with an error where the
    // session would be. The work itself, which would answer 1, must not be reached.
    received->run(Result<DbWorkerSession*>(fail(Error::wrap("open failed", Error("no server")))));
    received.reset();  // run once: dropping it afterwards answers nothing more
    EXPECT_EQ(posted.error_text(), Error::wrap("open failed", Error("no server")).render());
}

// A failure crosses the worker whole: the caller sees the Error the work returned, with its marks,
// codes and causes, not a copy rebuilt from its text.
const ErrorMark kWorkMark{"work mark"};
const ErrorMark kInnerMark{"inner mark"};

// Holding a function instead of an Error gives each test an Error built afresh. The name also
// becomes the suffix of the test's name.
struct CarriedError {
    const char* name;
    Error (*make)();
};

// GoogleTest finds this by argument lookup and prints the case's name in place of the raw bytes of
// the struct.
void PrintTo(const CarriedError& c, std::ostream* os) { *os << c.name; }

// The cases differ in where the mark and code sit: on the outermost layer, on a cause below a
// coded layer, or under a plain context. A copy rebuilt from the text could match the message of
// each and still lose these.
const CarriedError kCarriedErrors[] = {
    {"marked", [] { return Error::marked(kWorkMark, Error("marked text")); }},
    {"coded", [] { return Error::coded(409, "coded text"); }},
    {"coded_over_marked_cause",
     [] { return Error::coded(500, "outer", Error::marked(kInnerMark, Error::coded(7, "inner"))); }},
    {"wrapped_mark_under_context",
     [] { return Error::wrap("context", Error::marked(kWorkMark, Error::wrap("middle", Error("root")))); }},
};

// Each layer of `got` is the layer of `sent`: message, mark and code, cause by cause.
void expect_same_error(const Error& got, const Error& sent) {
    // The rendered text alone would not tell two chains apart when only their marks differ, so the
    // layers are walked as well.
    EXPECT_EQ(got.render(), sent.render());
    EXPECT_EQ(got.code(), sent.code());
    EXPECT_EQ(got.find_mark(), sent.find_mark());
    const Error* g = &got;
    const Error* s = &sent;
    for (; g && s; g = g->cause(), s = s->cause()) {
        EXPECT_EQ(g->message(), s->message());
        EXPECT_EQ(g->mark(), s->mark()) << "layer " << s->message();
    }
    // The loop ends at the shorter chain. Chains of two and three layers leave one pointer null
    // and the other set, which fails here.
    EXPECT_EQ(g == nullptr, s == nullptr) << "the cause chains differ in length";
}

// WorkerTest brings the real worker, and the parameter interface adds the error under test without
// changing that fixture.
class WorkerErrorPathTest : public WorkerTest, public ::testing::WithParamInterface<CarriedError> {};

TEST_P(WorkerErrorPathTest, AFailureOfTheWorkArrivesUnchanged) {
    auto& state = start();
    const Error sent = GetParam().make();
    // Each of the three routes below needs work of its own, so this makes a new one per call. The
    // inner lambda copies `sent`, so the request owns the Error it returns from the worker's
    // thread.
    auto failing = [&sent] { return DbWork<int>([sent](DbWorkerSession&) -> Result<int> { return fail(sent); }); };

    auto waited = db_state_call<int>(state, kKind, failing());
    ASSERT_FALSE(waited.has_value());
    expect_same_error(waited.error(), sent);

    auto sender = MUST(db_state_worker_sender(state));
    auto called = db_worker_call<int>(sender, kKind, failing());
    ASSERT_FALSE(called.has_value());
    expect_same_error(called.error(), sent);

    // The posted route has no return value to inspect; the outcome is taken from the promise, with
    // a bounded wait so that a lost answer fails the test instead of hanging it.
    Posted posted;
    db_state_post<int>(state, kKind, failing(), posted.handler());
    ASSERT_EQ(posted.future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    auto answered = posted.future.get();
    ASSERT_FALSE(answered.has_value());
    expect_same_error(answered.error(), sent);
}

// No worker or server is started: the queue is served by hand, so the failure to open can be any
// of the listed errors.
TEST_P(WorkerErrorPathTest, ASessionOpenFailureArrivesUnchanged) {
    const Error sent = GetParam().make();
    auto [sender, receiver] = BoundedQueue<DbWorkerRequest>::create(4);
    Posted posted;
    db_worker_post<int>(sender, kKind, answer_one(), posted.handler());
    auto received = receiver.receive();
    ASSERT_TRUE(received.has_value());
    received->run(Result<DbWorkerSession*>(fail(sent)));
    ASSERT_EQ(posted.future.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    auto answered = posted.future.get();
    ASSERT_FALSE(answered.has_value());
    expect_same_error(answered.error(), sent);
}

// GoogleTest accepts only letters, digits and underscores in these names and requires them to be
// unique, which the `name` fields have to respect.
INSTANTIATE_TEST_SUITE_P(Errors, WorkerErrorPathTest, ::testing::ValuesIn(kCarriedErrors),
                         [](const auto& info) { return std::string(info.param.name); });

// Failures now reach the bodies whole, codes included; a database row's reply stays the full text,
// as a JSON string, never the {code, message} record.
// What a request hands to db_release_after_reply is destroyed on the worker after its reply went
// out and before the next request runs; off the worker it is destroyed at once.
TEST_F(WorkerTest, ValuesReleasedAfterTheReplyAreGoneBeforeTheNextRequest) {
    // The flags are written on the worker's thread and read on the test's, hence atomic.
    // `answered_when_gone` is a snapshot taken by the destructor, so it keeps the order of the two
    // events after both have happened.
    struct Seen {
        std::atomic<bool> answered{false};
        std::atomic<bool> gone{false};
        std::atomic<bool> answered_when_gone{false};
        std::atomic<bool> gone_when_next_ran{false};
    };
    struct Tracked {
        Seen* seen;
        explicit Tracked(Seen* s) : seen(s) {}
        // Moving empties the source, so the temporaries passed along the way are destroyed
        // silently and only the last holder reports.
        Tracked(Tracked&& other) noexcept : seen(std::exchange(other.seen, nullptr)) {}
        ~Tracked() {
            if (!seen) return;
            seen->answered_when_gone = seen->answered.load();
            seen->gone = true;
        }
    };

    Seen off_worker;
    db_release_after_reply(Tracked(&off_worker));
    EXPECT_TRUE(off_worker.gone) << "kept with no worker scope open";

    auto& state = start();
    auto sender = MUST(db_state_worker_sender(state));
    Seen seen;
    std::promise<void> answered;
    db_worker_post<int>(
        sender, kKind,
        [&seen](DbWorkerSession&) -> Result<int> {
            db_release_after_reply(Tracked(&seen));
            // Answers 1 while the value is still kept and 0 if the release destroyed it
            // immediately; the handler checks for the 1.
            return seen.gone ? 0 : 1;
        },
        [&](Result<int> r) {
            EXPECT_EQ(r.value_or(-1), 1) << "destroyed inside the request's work";
            // Set inside the handler, before it returns, because the kept value may be destroyed
            // as soon as the reply has gone out.
            seen.answered = true;
            answered.set_value();
        });
    // Sent without waiting for the first answer. The worker runs requests in order, so when this
    // body reads `gone`, the first request's values must already have been destroyed. The call
    // blocks, which keeps `seen` alive for both requests.
    auto next = db_worker_call<int>(sender, kKind, [&seen](DbWorkerSession&) -> Result<int> {
        seen.gone_when_next_ran = seen.gone.load();
        return 2;
    });
    ASSERT_TRUE(next.has_value()) << next.error().render();
    answered.get_future().wait();
    EXPECT_TRUE(seen.answered_when_gone) << "destroyed before the reply went out";
    EXPECT_TRUE(seen.gone_when_next_ran) << "still kept when the next request ran";
}

TEST(DbBodyFailures, ACodedFailureAnswersAsItsFullText) {
    // Code 409 with "refused" over a marked "row held" renders as "refused: row held". The
    // conversion keeps that text and drops the code, so the reply is the quoted string. The
    // assertion on `code()` first makes sure there was a code to drop.
    const Error coded = Error::coded(409, "refused", Error::marked(kWorkMark, Error("row held")));
    ASSERT_TRUE(coded.code().has_value());
    auto answered = as_text_result(Result<int>(fail(coded)));
    ASSERT_FALSE(answered.has_value());
    EXPECT_FALSE(answered.error().code().has_value());
    EXPECT_EQ(commands::failure_text(answered.error()), "\"refused: row held\"");
    EXPECT_EQ(commands::failure_text(text_failure(coded)), commands::failure_text(answered.error()));
}

// The command layer over a database state of its own; the worker is held busy by a request that
// waits for the test.
class WorkerRepliesTest : public WorkerTest {
protected:
    // The base runs first because `db_state_init` reads the data folder it sets. This state lives
    // in `state_ptr_`, shared with the app; the inherited `state_` stays empty, so the base's
    // TearDown does not shut down a second one.
    void SetUp() override {
        WorkerTest::SetUp();
        state_ptr_ = std::make_shared<DbState>(db_state_init(config()));
        app_ = std::make_unique<CommandApp>([](commands::CommandRegistry& r) { register_commands(r); });
        ASSERT_TRUE(app_->started());
        app_->handle().manage(state_ptr_);
    }
    void TearDown() override {
        // The command layer goes before the state its commands use, and the state is shut down
        // before the base clears the environment.
        app_.reset();
        db_state_shutdown(*state_ptr_);
        WorkerTest::TearDown();
    }

    std::shared_ptr<DbState> state_ptr_;
    std::unique_ptr<CommandApp> app_;
};

// A command's request named by its row: its texts name the command, and the system's command
// "shutdown", whose name is the text of the worker's own stop request, is an ordinary request that
// the worker runs and answers, after which it answers the next call.
TEST_F(WorkerRepliesTest, ARequestNamedByItsRowNamesItsCommandAndIsNoListedRequest) {
    auto sender = MUST(db_state_worker_sender(*state_ptr_));
    const auto shutdown_row = DbWorkerRequestKind::of(commands::rows::shutdown);
    // The test rests on this clash: two kinds with the same text. Were the worker to recognise its
    // stop request by text, the row's request would end it, and neither "answered 1" nor the next
    // command's reply would come.
    ASSERT_EQ(shutdown_row.text(), DbWorkerRequestKind::shutdown.text());
    Posted posted;
    db_worker_post<int>(sender, shutdown_row, answer_one(), posted.handler());
    EXPECT_EQ(posted.error_text(), "answered 1");
    auto next = app_->call_text("db_query_file_browser_sort_preferences", "{}");
    EXPECT_TRUE(next.has_value()) << framework::rejection_payload(next.error());

    // A queue without a worker serves the second half: the request is dropped unrun on closing, so
    // its text has to come from the row's name alone.
    auto [closed, receiver] = BoundedQueue<DbWorkerRequest>::create(4);
    Posted dropped;
    db_worker_post<int>(closed, DbWorkerRequestKind::of(commands::rows::db_query_global_search), answer_one(),
                        dropped.handler());
    receiver.close();
    EXPECT_EQ(dropped.error_text(), "embedded DB worker stopped before db_query_global_search response");
}

TEST_F(WorkerRepliesTest, CallsWaitingOnABusyWorkerHoldNoPoolThread) {
    constexpr std::size_t kCalls = 64;
    // Asked while the worker is free, this gives the reply that each of the held calls must match
    // later.
    const auto expected = app_->call_text("db_query_file_browser_sort_preferences", "{}");
    ASSERT_TRUE(expected.has_value()) << framework::rejection_payload(expected.error());

    WorkerHold hold;
    ASSERT_TRUE(hold.start(*state_ptr_));

    std::mutex mutex;
    std::vector<framework::InvokeReply> replies;
    auto handle = app_->handle();
    for (std::size_t i = 0; i < kCalls; ++i) {
        // The reply handler may run on another thread, so it appends under the mutex. It borrows
        // the mutex and the list from this scope.
        handle.invoke("main", "db_query_file_browser_sort_preferences", framework::JsonArgs::from_json(Json::object()),
                      [&](framework::InvokeReply r) {
                          std::lock_guard lock(mutex);
                          replies.push_back(std::move(r));
                      });
    }
    // The count of pool tasks and of early replies is taken while the worker is still held; after
    // the release both could change and would prove nothing. `held` is read again only for the
    // failure message.
    const bool pool_free = merivane::testing::poll_until([&] { return handle.runtime().blocking_tasks() == 0; });
    const std::size_t held = handle.runtime().blocking_tasks();
    std::size_t answered_early = 0;
    {
        std::lock_guard lock(mutex);
        answered_early = replies.size();
    }
    hold.release();
    EXPECT_TRUE(pool_free) << held << " pool tasks still held while the calls wait";
    EXPECT_EQ(answered_early, 0u) << "calls answered before the worker was free";

    // Waiting for all 64 replies keeps the borrowed list alive until the last handler has
    // appended.
    ASSERT_TRUE(merivane::testing::poll_until([&] {
        std::lock_guard lock(mutex);
        return replies.size() == kCalls;
    }));
    std::lock_guard lock(mutex);
    for (const auto& reply : replies) EXPECT_EQ(reply, *expected);
}

} // namespace
} // namespace merivane::db::test
