/*
 * Checks how a set of live database changes becomes events, and how those events wake an
 * in-process subscriber. The first tests drive the emission with a sink that records successes and
 * fails on request, so order, failure texts and logging can be compared as plain strings. The next
 * group starts an application, sends the same data through its typed emitter sink and through the
 * direct application form, and expects identical page messages and an untouched change set. The
 * last group subscribes to the application's events and checks which of them leave a wake-up, and
 * that taking it clears it.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <utility>

#include "commands/event_emitter.hpp"
#include "framework/test_support.hpp"
#include "log_capture.hpp"
#include "plugins/db/live/events_subscription.hpp"
#include "plugins/db/live/live_batch.hpp"
#include "plugins/db/live/live_events.hpp"
#include "testing/event_registry.hpp"
#include "types/args/db_live_value.hpp"
#include "types/db/db_events.hpp"

namespace merivane::db {
namespace {

using types::events::DbPoolChangesSet;

// Records what was sent, in order, as "<kind>:<detail>"; fails the kinds it is told to.
struct RecordingSink {
    std::vector<std::string> sent;
    // Snapshots fail per pool, while the other two kinds fail as a whole, so one pool can be
    // refused while its neighbour goes through.
    std::set<std::string> failing; // "snapshot <pool>", "changes", "invalidated"

    // The three callbacks capture this recorder by pointer, so it must stay alive and in place for
    // as long as the returned sink is used.
    ProjectionEventSink sink() {
        return ProjectionEventSink{
            [this](DbPoolSnapshotPayload p) -> Result<> {
                // A refused event returns before anything is recorded, so sent holds successful
                // deliveries only.
                if (failing.contains("snapshot " + p.name)) return fail("no window for " + p.name);
                sent.push_back("snapshot:" + p.name);
                return {};
            },
            [this](DbPoolChangesPayload p) -> Result<> {
                if (failing.contains("changes")) return fail("channel closed");
                std::string names;
                // Joining the names keeps one entry per event: two sets in one event read
                // "changes:a,b", whereas two events would give two entries.
                for (const auto& s : p.sets) names += (names.empty() ? "" : ",") + s.name;
                sent.push_back("changes:" + names);
                return {};
            },
            [this](DbProjectionInvalidatedPayload p) -> Result<> {
                if (failing.contains("invalidated")) return fail("still closed");
                sent.push_back("invalidated:" + p.reason);
                return {};
            },
        };
    }
};

// Builds the smallest useful input: each snapshot gets a single row with id 1, and each set has a
// name but no changes.
LiveChangeSet change_set(std::vector<std::string> snapshots, std::vector<std::string> sets) {
    LiveChangeSet out;
    for (auto& name : snapshots) out.snapshots.push_back({name, {DbLiveRow{{"id", types::args::DbLiveValue{1.0}}}}});
    // With no set names the optional stays unset instead of holding an empty list, which is the
    // form the snapshot-only and empty cases pass in.
    if (!sets.empty()) {
        out.change_sets.emplace();
        for (auto& name : sets) out.change_sets->push_back(DbPoolChangesSet{name, std::nullopt, {}});
    }
    return out;
}

// One row of the emission table: what goes in, which deliveries the sink refuses, and the exact
// record expected afterwards.
struct EmitCase {
    const char* name;
    std::vector<std::string> snapshots;
    std::vector<std::string> sets;
    std::set<std::string> failing;
    std::vector<std::string> sent;
};
// GoogleTest finds this overload through the argument's namespace and shows the case name in place
// of a raw byte dump.
void PrintTo(const EmitCase& c, std::ostream* os) { *os << c.name; }

class ProjectionEvents : public ::testing::TestWithParam<EmitCase> {};

TEST_P(ProjectionEvents, SendsInOrderAndNamesEveryFailureOnce) {
    const auto& c = GetParam();
    RecordingSink rec;
    rec.failing = c.failing;
    db_emit_projection_events(rec.sink(), change_set(c.snapshots, c.sets));
    EXPECT_EQ(rec.sent, c.sent);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, ProjectionEvents, ::testing::Values(
    EmitCase{"snapshot_then_changes", {"pool.appState"}, {"pool.canvasNote.byContext"}, {},
             {"snapshot:pool.appState", "changes:pool.canvasNote.byContext"}},
    EmitCase{"one_changes_event_for_every_set", {}, {"pool.canvasApp.byContext", "pool.context"}, {},
             {"changes:pool.canvasApp.byContext,pool.context"}},
    EmitCase{"empty_sends_nothing", {}, {}, {}, {}},
    EmitCase{"changes_failure", {}, {"pool.context"}, {"changes"},
             {"invalidated:DB projection event delivery failed: changes: channel closed"}},
    EmitCase{"snapshot_and_changes_failures_in_order", {"pool.appState"}, {"pool.context"}, {"snapshot pool.appState", "changes"},
             {"invalidated:DB projection event delivery failed: snapshot pool.appState: no window for pool.appState; "
              "changes: channel closed"}},
    EmitCase{"failed_snapshot_does_not_stop_the_rest", {"pool.a", "pool.b"}, {"pool.context"}, {"snapshot pool.a"},
             {"snapshot:pool.b", "changes:pool.context",
              "invalidated:DB projection event delivery failed: snapshot pool.a: no window for pool.a"}},
    EmitCase{"snapshots_only_send_no_changes_event", {"pool.appState"}, {}, {}, {"snapshot:pool.appState"}}));
// clang-format on

TEST(ProjectionEventsLog, FailedInvalidationIsLoggedAndNothingMoreHappens) {
    // Created ahead of the emission so that it is in place when the lines are logged.
    test::LogCapture logs;
    RecordingSink rec;
    rec.failing = {"changes", "invalidated"};
    db_emit_projection_events(rec.sink(), change_set({}, {"pool.context"}));
    EXPECT_TRUE(rec.sent.empty());
    EXPECT_EQ(logs.count("[db] DB projection event delivery failed: changes: channel closed"), 1u);
    // A count of exactly one also rules out a retry: when the invalidation itself cannot be
    // delivered, the log is the last resort.
    EXPECT_EQ(logs.count("[db] failed to emit projection invalidation: still closed"), 1u);
}

// A running application whose events are registered.
class RunningAppWithEvents : public ::testing::Test {
protected:
    void SetUp() override {
        running_ = framework::testing::RunningApp::start(framework::Builder{}, framework::testing::make_context());
        // A fatal assertion leaves only this function, so a derived SetUp has to test for the
        // failure itself before using the application.
        ASSERT_TRUE(running_);
        testing::mount_event_registry(app());
    }
    // Dereferences the running application, so it may be called only after a successful start.
    framework::AppHandle app() { return running_->handle(); }

    std::unique_ptr<framework::testing::RunningApp> running_;
};

// ---- through the application's typed emitters ----

// The application form sends from the change set itself: the pages get what the sink of typed
// emitters sends them, and the payloads stay in the change set for the release after the reply.
class ProjectionEventsToTheApplication : public RunningAppWithEvents {
protected:
    void SetUp() override {
        RunningAppWithEvents::SetUp();
        // Without this return, a failed start would go on to dereference a null application in the
        // next statement.
        if (HasFatalFailure()) return;
        page_ = MUST(app().attach_page("main", [this](const std::string& message) {
            std::lock_guard lock(mutex_);
            messages_.push_back(message);
        }));
    }
    void TearDown() override {
        // TearDown runs even after a failed SetUp, hence the null test. Detaching here matters
        // because the page callback writes to members of this class, which are destroyed before
        // the base class's application.
        if (running_) app().detach_page(page_);
    }
    // Hands over the messages and leaves the list empty, so each call yields only what arrived
    // since the previous one. It does not wait: the test relies on messages having arrived by the
    // time the emission returns.
    std::vector<std::string> take_messages() {
        std::lock_guard lock(mutex_);
        return std::exchange(messages_, {});
    }

    framework::PageId page_{};
    std::mutex mutex_;
    std::vector<std::string> messages_;
};

// Pools with rows and sets with changes, so that the texts carry values.
LiveChangeSet filled_change_set(const std::vector<std::string>& snapshots, const std::vector<std::string>& sets) {
    LiveChangeSet out;
    // One counter runs through snapshots and sets, so every id is distinct and a swapped payload
    // shows up. Two snapshots and two sets get ids 1, 2 and then 3, 4. Equal arguments give equal
    // results, which lets the test rebuild its reference.
    double id = 0;
    for (const auto& name : snapshots)
        out.snapshots.push_back({name, {DbLiveRow{{"id", types::args::DbLiveValue{++id}}}, DbLiveRow{}}});
    if (!sets.empty()) {
        out.change_sets.emplace();
        // Each set carries one change built from a row and one supplied as ready JSON text, so
        // both forms go through the comparison.
        for (const auto& name : sets)
            out.change_sets->push_back(DbPoolChangesSet{
                name, std::string("c1"),
                {types::events::DbLiveChange(DbLiveRow{{"id", types::args::DbLiveValue{++id}}}),
                 types::events::DbLiveChange::of_text(R"({"__op__":"delete","id":"x"})")}});
    }
    return out;
}

TEST_F(ProjectionEventsToTheApplication, SendsWhatTheTypedEmitterSinkSendsAndKeepsThePayloads) {
    struct Case {
        const char* name;
        std::vector<std::string> snapshots;
        std::vector<std::string> sets;
    };
    const Case cases[] = {
        {"snapshots_then_changes", {"pool.appState", "pool.b"}, {"pool.canvasNote.byContext", "pool.context"}},
        {"changes_only", {}, {"pool.context"}},
        {"snapshots_only", {"pool.appState"}, {}},
        {"empty", {}, {}},
    };
    for (const auto& c : cases) {
        db_emit_projection_events(projection_event_sink(app()), filled_change_set(c.snapshots, c.sets));
        const auto by_sink = take_messages();
        // Snapshots travel one per message and all sets share one: two snapshots with two sets
        // make three messages. This also keeps the later comparison from passing on two empty
        // lists.
        EXPECT_EQ(by_sink.size(), c.snapshots.size() + (c.sets.empty() ? 0 : 1)) << c.name;

        // Kept in a named variable, unlike the temporary given to the sink form, because its
        // contents are inspected after the emission.
        auto sent = filled_change_set(c.snapshots, c.sets);
        db_emit_projection_events(app(), sent);
        EXPECT_EQ(take_messages(), by_sink) << c.name;

        const auto made = filled_change_set(c.snapshots, c.sets);
        // Sizes are asserted fatally because the loops below index both lists by the reference's
        // length.
        ASSERT_EQ(sent.snapshots.size(), made.snapshots.size()) << c.name;
        for (std::size_t i = 0; i < made.snapshots.size(); ++i) {
            EXPECT_EQ(sent.snapshots[i].name, made.snapshots[i].name) << c.name;
            EXPECT_EQ(sent.snapshots[i].rows, made.snapshots[i].rows) << c.name;
        }
        ASSERT_EQ(sent.change_sets.has_value(), made.change_sets.has_value()) << c.name;
        // Cases without sets end here, since the lines below dereference the optional.
        if (!made.change_sets) continue;
        ASSERT_EQ(sent.change_sets->size(), made.change_sets->size()) << c.name;
        for (std::size_t i = 0; i < made.change_sets->size(); ++i) {
            EXPECT_EQ((*sent.change_sets)[i].name, (*made.change_sets)[i].name) << c.name;
            EXPECT_EQ((*sent.change_sets)[i].changes, (*made.change_sets)[i].changes) << c.name;
        }
    }
}

// ---- the in-process wake-up ----

class EventsSubscription : public RunningAppWithEvents {
protected:
    // The sets carry no changes, so whether a subscriber wakes can depend only on the names.
    void changes(std::vector<std::string> names) {
        types::events::DbPoolChangesPayload p;
        for (auto& n : names) p.sets.push_back({n, std::string("c1"), {}});
        MUST(commands::emit<types::events::DbPoolChangesEvent>(app(), std::move(p)));
    }
    void snapshot(std::string name) {
        MUST(commands::emit<types::events::DbPoolSnapshotEvent>(app(), {std::move(name), {}}));
    }
    void invalidated() { MUST(commands::emit<types::events::DbProjectionInvalidatedEvent>(app(), {"x"})); }
};

TEST_F(EventsSubscription, WakesOnlyForTheContextsAndTheActiveContext) {
    // One subscription serves all the cases, so each must leave it drained or the next would see a
    // stale wake-up.
    auto sub = db_events_subscribe(app());
    struct Case {
        const char* name;
        std::function<void()> send;
        bool wakes;
    };
    // The last case sends the same event name and pool.context as plain JSON and expects no
    // wake-up, while the typed emission in the first case does wake: matching text alone is not
    // enough.
    const std::vector<Case> cases = {
        {"changes naming pool.context", [&] { changes({"pool.canvasApp.byContext", "pool.context"}); }, true},
        {"changes naming only canvas apps", [&] { changes({"pool.canvasApp.byContext"}); }, false},
        {"changes without sets", [&] { changes({}); }, false},
        {"snapshot of pool.appState", [&] { snapshot("pool.appState"); }, true},
        {"snapshot of another pool", [&] { snapshot("pool.other"); }, false},
        {"invalidation", [&] { invalidated(); }, true},
        {"an event of another name", [&] { MUST(app().emit("db-pool-changes-event-x", Json{{"name", "pool.appState"}})); }, false},
        {"a changes payload that is not an object", [&] { MUST(app().emit("db-pool-changes-event", Json::array())); }, false},
        {"the changes event's text alone, naming pool.context",
         [&] { MUST(app().emit("db-pool-changes-event", Json{{"sets", Json::array({Json{{"name", "pool.context"}, {"changes", Json::array()}}})}})); },
         false},
    };
    for (const auto& c : cases) {
        c.send();
        EXPECT_EQ(sub->try_take(), c.wakes) << c.name;
        EXPECT_FALSE(sub->try_take()) << c.name << ": a second take finds nothing";
    }
}

TEST_F(EventsSubscription, ManyRelevantEventsLeaveOneWakeUp) {
    auto sub = db_events_subscribe(app());
    // Wake-ups do not add up: five events before the first take leave a single pending one, so a
    // subscriber cannot count events by its takes.
    for (int i = 0; i < 5; ++i) changes({"pool.context"});
    EXPECT_TRUE(sub->try_take());
    EXPECT_FALSE(sub->try_take());
}

TEST_F(EventsSubscription, WaitReturnsWhenAnotherThreadSendsAndDroppedSubscriptionStopsListening) {
    auto sub = db_events_subscribe(app());
    std::thread sender([&] { invalidated(); });
    // The sender may finish before the wait begins or during it, and both orders must succeed, so
    // a wake-up has to stay pending until taken. The five-second limit turns a lost one into a
    // failure instead of a hang.
    EXPECT_TRUE(sub->wait(std::chrono::seconds(5)));
    // Joined before the subscription is dropped, so the thread's emission is over by then;
    // destroying a thread that is still joinable would end the process.
    sender.join();
    sub.reset();
    invalidated(); // no listener left to reach a freed slot
    auto again = db_events_subscribe(app());
    EXPECT_FALSE(again->try_take()) << "a new subscription starts without a pending wake-up";
}

} // namespace
} // namespace merivane::db
