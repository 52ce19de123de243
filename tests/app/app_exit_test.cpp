/*
 * Drives the exit sequence with recorded services and then inside a real event loop. The Recorder
 * supplies the services as closures that note each call, and a test plays the page: it reads the
 * request id from a prepare event and acknowledges it, or lets the stage time out. The sequence
 * works on threads of its own, so tests wait with wait_idle or poll_until before they judge the
 * outcome. The cases built on a real application check that an exit passes through the loop with
 * the right code and that the assembled services form a whole set.
 */
#include "app/app_exit.hpp"

#include <atomic>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "testing/threads.hpp"
#include <spdlog/spdlog.h>

#include "commands/bindings.hpp"
#include "framework/app.hpp"
#include "framework/builder.hpp"
#include "framework/context.hpp"
#include "testing/event_registry.hpp"
#include "testing/log_capture.hpp"
#include "testing/memory_assets.hpp"
#include "testing/poll.hpp"

namespace merivane::app {
namespace {

using namespace std::chrono_literals;

using ::merivane::testing::LogCapture;
using ::merivane::testing::poll_until;

// Services that record what the sequence does to the rest of the program.
struct Recorder {
    // Guards the recorded lists, which the sequence's threads fill while a test reads them.
    std::mutex mutex;
    std::vector<std::pair<std::string, Json>> events;
    std::vector<int> loop_exits;
    std::vector<std::string> crash_phases;
    // A case sets this and the next switch before it starts an exit.
    bool fail_emit = false;
    bool browsers_close = true;
    bool updater_cancelled = false;
    std::vector<int> process_ends;

    // The closures hold a pointer to this object, so the Recorder has to outlive any sequence made
    // from them.
    ExitServices services() {
        ExitServices s;
        s.emit = [this](const ExitEvent& event) -> Result<> {
            std::lock_guard lock(mutex);
            // The error's text turns up in the sequence's log lines, where a test looks for it. A
            // failed emission is not recorded as an event.
            if (fail_emit) return fail("no window");
            // Recorded as the pages receive it: the event name and the payload's JSON.
            std::visit(
                [&](const auto& e) {
                    // Going through the wire text and back lets tests see what a page would, such
                    // as null for an event without data.
                    events.emplace_back(std::string(e.event_name), Json::parse(wire::to_text(e.payload)));
                },
                event);
            return {};
        };
        s.exit_event_loop = [this](int code) -> Result<> {
            std::lock_guard lock(mutex);
            loop_exits.push_back(code);
            return {};
        };
        s.end_process = [this](int code) {
            std::lock_guard lock(mutex);
            process_ends.push_back(code);
        };
        s.set_crash_phase = [this](std::string_view phase) {
            std::lock_guard lock(mutex);
            crash_phases.emplace_back(phase);
        };
        s.save_window_state = [] {};
        s.clear_toasts = [] {};
        s.drain_browsers = [this](auto) { return browsers_close; };
        s.mark_rclone_shutting_down = [] {};
        s.stop_rclone = []() -> Result<> { return {}; };
        // The service returns the restoring work as a function to be run by the sequence. This one
        // does nothing but is not empty; an empty function would mean there is nothing to restore.
        s.restore_do_not_disturb = [] { return std::function<void()>([] {}); };
        s.shutdown_analytics = [] {};
        s.updater_installing = [] { return false; };
        s.cancel_update_install = [this] { updater_cancelled = true; };
        return s;
    }
    // Returns copies made under the lock, so the caller can walk them while the sequence goes on
    // emitting.
    std::vector<std::pair<std::string, Json>> events_named(std::string_view name) {
        std::lock_guard lock(mutex);
        std::vector<std::pair<std::string, Json>> out;
        for (auto& e : events)
            if (e.first == name) out.push_back(e);
        return out;
    }
    std::vector<int> exits() {
        std::lock_guard lock(mutex);
        return loop_exits;
    }
};

// The limits lie far above what an acknowledged stage takes, so a case that answers its requests
// does not run into them.
ExitTimings fast_timings() { return {.deadline = 4000ms, .close_stage_limit = 2000ms, .update_stage_timeout = 2000ms}; }
// For a case that waits a stage out: long enough for its requests to come first.
ExitTimings short_stage_timings() { return {.deadline = 4000ms, .close_stage_limit = 500ms, .update_stage_timeout = 500ms}; }

class ExitSequenceTest : public ::testing::Test {
protected:
    // Declared before the sequence and so destroyed after it, as the sequence's services point
    // into it.
    Recorder rec;
    LogCapture log;
    std::shared_ptr<ExitSequence> seq = ExitSequence::create(rec.services(), fast_timings()).value();

    // The request id of the latest prepare event with `stage`, once it was emitted.
    std::optional<std::uint64_t> prepare_id(std::string_view stage, std::size_t nth = 0) {
        // Takes match number nth in the order of emission, counted from 0, so the default gives
        // the first event of that stage. The result is empty if none came before polling gave up,
        // which is why callers check it before using it.
        std::optional<std::uint64_t> id;
        poll_until([&] {
            std::size_t seen = 0;
            // The counter moves only when the stage matches, because the right side of the && is
            // skipped otherwise.
            for (auto& [name, payload] : rec.events_named(app_exit_prepare_requested_event))
                if (payload["stage"] == stage && seen++ == nth) id = payload["requestId"].get<std::uint64_t>();
            return id.has_value();
        });
        return id;
    }
};

// The sequence calls every service without looking: services with one member unset are refused,
// the error naming that member.
TEST(ExitServicesWhole, ServicesWithAMemberUnsetAreRefusedNamingIt) {
    struct Case {
        std::string_view member;
        // The lambdas below capture nothing, so they convert to plain function pointers.
        void (*unset)(ExitServices&);
    };
    const Case cases[] = {
        {"emit", [](ExitServices& s) { s.emit = nullptr; }},
        {"exit_event_loop", [](ExitServices& s) { s.exit_event_loop = nullptr; }},
        {"end_process", [](ExitServices& s) { s.end_process = nullptr; }},
        {"set_crash_phase", [](ExitServices& s) { s.set_crash_phase = nullptr; }},
        {"save_window_state", [](ExitServices& s) { s.save_window_state = nullptr; }},
        {"clear_toasts", [](ExitServices& s) { s.clear_toasts = nullptr; }},
        {"drain_browsers", [](ExitServices& s) { s.drain_browsers = nullptr; }},
        {"mark_rclone_shutting_down", [](ExitServices& s) { s.mark_rclone_shutting_down = nullptr; }},
        {"stop_rclone", [](ExitServices& s) { s.stop_rclone = nullptr; }},
        {"restore_do_not_disturb", [](ExitServices& s) { s.restore_do_not_disturb = nullptr; }},
        {"shutdown_analytics", [](ExitServices& s) { s.shutdown_analytics = nullptr; }},
        {"updater_installing", [](ExitServices& s) { s.updater_installing = nullptr; }},
        {"cancel_update_install", [](ExitServices& s) { s.cancel_update_install = nullptr; }},
    };
    Recorder rec;
    // The control case: with the full set accepted, each refusal below must come from the one
    // member taken away.
    EXPECT_TRUE(ExitSequence::create(rec.services())) << "the whole set is taken";
    for (const auto& c : cases) {
        // A fresh set on each pass, so exactly one member is unset and the error can name only
        // that one.
        auto services = rec.services();
        c.unset(services);
        auto made = ExitSequence::create(std::move(services));
        ASSERT_FALSE(made) << c.member;
        EXPECT_EQ(made.error().render(), fmt::format("the exit services are given without their member {}", c.member));
    }
}

TEST_F(ExitSequenceTest, ConfirmationRequestsEmitEachTimeAndCancelReturnsToIdle) {
    // The first argument false asks for the dialog instead of exiting directly. A second request
    // during confirmation emits the event again, hence two events below.
    seq->request_app_exit(false, 7, exit_source::frontend_command);
    seq->request_app_exit(false, 7, exit_source::frontend_command);
    EXPECT_EQ(seq->phase(), ExitPhase::Confirming);
    auto confirms = rec.events_named(app_exit_confirm_requested_event);
    ASSERT_EQ(confirms.size(), 2u);
    EXPECT_TRUE(confirms[0].second.is_null());
    EXPECT_TRUE(log.contains("[app_exit] asking frontend to confirm exit: frontend-command"));

    seq->confirm_app_exit(false);
    EXPECT_EQ(seq->phase(), ExitPhase::Idle);
    EXPECT_TRUE(log.contains("[app_exit] exit cancelled by user"));
    EXPECT_FALSE(seq->is_shutting_down());
    EXPECT_TRUE(rec.exits().empty());
}

TEST_F(ExitSequenceTest, ConfirmedExitUsesCodeZeroAndAcknowledgedShutdownIsOrderly) {
    // The 7 is dropped on this path: once the user confirms, the exit goes on with code 0.
    seq->request_app_exit(false, 7, exit_source::frontend_command);
    seq->confirm_app_exit(true);
    EXPECT_TRUE(seq->is_shutting_down());
    auto id = prepare_id("close");
    ASSERT_TRUE(id);
    // Request ids start at 1 in a new sequence.
    EXPECT_EQ(*id, 1u);
    seq->confirm_app_exit_prepared(*id, true);
    ASSERT_TRUE(seq->wait_idle(5s));
    EXPECT_EQ(seq->phase(), ExitPhase::Ready);
    EXPECT_EQ(rec.exits(), std::vector<int>{0});
    // The argument stands for the code the loop itself returned; the code stored by the sequence
    // wins over it.
    EXPECT_EQ(seq->final_exit_code(9), 0);
    EXPECT_TRUE(seq->exit_was_orderly());
    EXPECT_TRUE(log.contains("[app_exit] shutdown started: frontend-confirmed"));
    // The list is read directly here and not through a copying helper, so the test takes the lock
    // itself.
    std::lock_guard lock(rec.mutex);
    EXPECT_EQ(rec.crash_phases,
              (std::vector<std::string>{"confirming", "preparing", "draining", "ready"}));
}

// Once the application's stop joined the sequence's threads, a late exit starts none: it ends the
// loop at once, with its code, without asking the pages.
TEST_F(ExitSequenceTest, AfterItsThreadsWereJoinedAnExitStartsNoThread) {
    seq->join_threads();
    const auto before = ::merivane::testing::process_thread_count();
    // True means the exit was accepted. It is carried out within this call, so the exit code can
    // be checked right after without waiting.
    EXPECT_TRUE(seq->begin_app_exit(5, exit_source::console_ctrl_c, false));
    // Threads joined earlier may still be leaving the task list: fewer is fine, more is a new one.
    EXPECT_LE(::merivane::testing::process_thread_count(), before);
    EXPECT_EQ(rec.exits(), std::vector<int>{5});
    EXPECT_EQ(seq->phase(), ExitPhase::Ready);
    // The pages were never asked to prepare, so the exit does not count as orderly.
    EXPECT_FALSE(seq->exit_was_orderly());
    EXPECT_TRUE(rec.events_named(app_exit_prepare_requested_event).empty());
    // A wait of zero succeeds only if nothing is running any more.
    EXPECT_TRUE(seq->wait_idle(0ms));
}

// The exit's calls to the desktop (the do-not-disturb restore, the toasts' withdrawal) run on
// threads of their own: one a hung session holds keeps the exit no longer than its bound, the
// browsers are still drained before the deadline, and neither joining the sequence's threads nor
// its destruction waits for it; released later, it still runs to its end.
struct StuckDesktopCall {
    std::string_view name;
    // Makes the service wait for `released`, then set `finished`.
    void (*stick)(ExitServices& services, std::shared_future<void> released, std::shared_ptr<std::atomic<bool>> finished);
    // The log line that shows the sequence gave up on the call, as opposed to the call having
    // ended by itself.
    std::string_view logged;
    // How long the stuck call may hold up the exit: the whole deadline for the restore, the
    // shorter toast limit for the toasts.
    std::chrono::milliseconds ends_within;
    friend void PrintTo(const StuckDesktopCall& c, std::ostream* os) { *os << c.name; }
};

class ExitSequenceStuckCall : public ::testing::TestWithParam<StuckDesktopCall> {};

TEST_P(ExitSequenceStuckCall, IsLetGoAtItsBoundAndNeverJoined) {
    const auto& c = GetParam();
    Recorder rec;
    LogCapture log;
    std::promise<void> release;
    // Shared and not a local variable, because the stuck thread can still write to it after the
    // test body has returned. The release is passed as a shared future for the same reason.
    auto finished = std::make_shared<std::atomic<bool>>(false);
    auto services = rec.services();
    c.stick(services, release.get_future().share(), finished);
    std::atomic<bool> drained_in_time{false};
    // Notes whether time was left when draining began. A stuck call that used up the whole
    // deadline first would make this false.
    services.drain_browsers = [&](std::chrono::steady_clock::time_point deadline) {
        drained_in_time = std::chrono::steady_clock::now() < deadline;
        return true;
    };
    const auto before = ::merivane::testing::process_thread_count();
    // No page answers in this test, so the close stage runs into its 50 ms limit and the exit goes
    // on from there.
    auto seq = ExitSequence::create(services, {.deadline = 300ms, .close_stage_limit = 50ms, .update_stage_timeout = 50ms,
                                               .clear_toasts_limit = 100ms})
                   .value();
    // Released ahead of the sequence's end, whichever way the case leaves.
    std::once_flag released;
    // Both the test body and the guard below call this, and setting a promise twice throws, so
    // only the first call may act.
    const auto let_go = [&] { std::call_once(released, [&] { release.set_value(); }); };
    // A failed assertion returns from the test early. The guard is declared after the sequence, so
    // its destructor frees the stuck thread before the sequence is destroyed.
    struct AtEnd {
        std::function<void()> run;
        ~AtEnd() { run(); }
    } let_go_at_end{let_go};
    const auto asked = std::chrono::steady_clock::now();
    seq->request_app_exit(true, 4, exit_source::frontend_command);
    ASSERT_TRUE(poll_until([&] { return rec.exits() == std::vector<int>{4}; }));
    // For the restore this allows 300 + 700 = 1000 ms, for the toasts 100 + 700 = 800 ms.
    EXPECT_LT(std::chrono::steady_clock::now() - asked, c.ends_within + 700ms);
    EXPECT_TRUE(log.contains(c.logged));
    EXPECT_TRUE(drained_in_time) << "the drain had time left";

    // Runs the stop on another thread, so that a stop which waits for the stuck call shows up as a
    // timeout and does not hang the test.
    auto stopped = std::async(std::launch::async, [&] {
        seq->join_threads();
        seq.reset();
    });
    const bool stopped_in_time = stopped.wait_for(2s) == std::future_status::ready;
    EXPECT_TRUE(stopped_in_time) << "the stop waited for the call the exit had let go";
    // The stop is over and the call is still held, which proves that nothing joined it.
    EXPECT_FALSE(*finished);
    // Released before the wait below: had the stop been waiting for the call, waiting first would
    // never end.
    let_go();
    stopped.wait();
    EXPECT_TRUE(poll_until([&] { return finished->load(); }));
    // Threads of earlier cases may still be leaving the task list: fewer is fine.
    EXPECT_TRUE(poll_until([&] { return ::merivane::testing::process_thread_count() <= before; }))
        << ::merivane::testing::process_thread_count() << " threads, " << before << " before";
}

INSTANTIATE_TEST_SUITE_P(
    Calls, ExitSequenceStuckCall,
    ::testing::Values(
        StuckDesktopCall{"restore",
                         [](ExitServices& s, std::shared_future<void> released, std::shared_ptr<std::atomic<bool>> finished) {
                             // The service itself returns at once; it is the function it hands
                             // back that blocks.
                             s.restore_do_not_disturb = [released, finished] {
                                 return std::function<void()>([released, finished] {
                                     released.wait();
                                     *finished = true;
                                 });
                             };
                         },
                         "DND restore did not finish before the exit deadline; the next launch will restore the saved state",
                         300ms},
        StuckDesktopCall{"toasts",
                         [](ExitServices& s, std::shared_future<void> released, std::shared_ptr<std::atomic<bool>> finished) {
                             // Here the service call itself blocks, unlike the restore case.
                             s.clear_toasts = [released, finished] {
                                 released.wait();
                                 *finished = true;
                             };
                         },
                         "[app_exit] the toasts were not cleared before the exit's limit; going on without them", 100ms}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ExitSequenceTest, DirectRequestKeepsItsExitCode) {
    // The first argument true skips the dialog, and such a direct exit keeps the code it was
    // given.
    seq->request_app_exit(true, 3, exit_source::frontend_command);
    auto id = prepare_id("close");
    ASSERT_TRUE(id);
    seq->confirm_app_exit_prepared(*id, true);
    ASSERT_TRUE(seq->wait_idle(5s));
    EXPECT_EQ(rec.exits(), std::vector<int>{3});
    EXPECT_EQ(seq->final_exit_code(0), 3);
}

TEST_F(ExitSequenceTest, StaleAcknowledgementIsLoggedAndTheThreadWaitsUntilItsTimeout) {
    seq = ExitSequence::create(rec.services(), short_stage_timings()).value();
    seq->begin_app_exit(0, exit_source::console_ctrl_c, false);
    auto id = prepare_id("close");
    ASSERT_TRUE(id);
    // An id that is not pending is ignored. It does not end the wait, so the stage still runs to
    // its 500 ms limit and is logged as timed out.
    seq->confirm_app_exit_prepared(*id + 5, true);
    EXPECT_TRUE(log.contains(fmt::format("[app_exit] ignoring prepare ack for stale request: got={}, pending={}",
                                         *id + 5, *id)));
    ASSERT_TRUE(seq->wait_idle(5s));
    EXPECT_TRUE(log.contains(fmt::format("[app_exit] frontend preparation timed out: {}", *id)));
    EXPECT_EQ(seq->phase(), ExitPhase::Ready);
    // A timeout does not stop the exit: the phase becomes Ready and the loop gets its code, but
    // the exit is no longer orderly.
    EXPECT_FALSE(seq->exit_was_orderly());
    EXPECT_EQ(rec.exits(), std::vector<int>{0});
}

TEST_F(ExitSequenceTest, OrderlyNeedsAllBrowsersClosed) {
    rec.browsers_close = false;
    seq->begin_app_exit(0, exit_source::os_exit_request, false);
    auto id = prepare_id("close");
    ASSERT_TRUE(id);
    // The page answers in time, so the browsers that stayed open are the only reason for the
    // result below.
    seq->confirm_app_exit_prepared(*id, true);
    ASSERT_TRUE(seq->wait_idle(5s));
    EXPECT_FALSE(seq->exit_was_orderly());
}

TEST_F(ExitSequenceTest, RequestsDuringShutdownAreIgnoredAndReadyAsksTheLoopAgain) {
    seq->begin_app_exit(4, exit_source::frontend_command, false);
    // The duplicate is refused and its code 1 is lost; the exit already under way keeps its 4.
    EXPECT_FALSE(seq->begin_app_exit(1, exit_source::app_link, false));
    EXPECT_TRUE(log.contains("[app_exit] shutdown already started; ignoring duplicate request: app-link"));
    seq->request_app_exit(false, 0, exit_source::tab_close_shortcut);
    EXPECT_TRUE(log.contains("[app_exit] exit already in progress (Preparing); ignoring: tab-close-shortcut"));
    // An answer to the dialog counts only while one is open, so a late cancel cannot stop a
    // shutdown that has begun.
    seq->confirm_app_exit(false);
    EXPECT_EQ(seq->phase(), ExitPhase::Preparing);

    seq->confirm_app_exit_prepared(*prepare_id("close"), true);
    ASSERT_TRUE(seq->wait_idle(5s));
    // The result is false because no new shutdown starts, yet the loop is asked again with the new
    // code. That gives 4 and then 6.
    EXPECT_FALSE(seq->begin_app_exit(6, exit_source::os_exit_request, false));
    EXPECT_TRUE(log.contains("[app_exit] already ready to exit; requesting exit again: os-exit-request"));
    EXPECT_EQ(rec.exits(), (std::vector<int>{4, 6}));
    EXPECT_EQ(rec.events_named(app_exit_confirm_requested_event).size(), 0u);
}

TEST_F(ExitSequenceTest, FailedConfirmationEmissionExitsWithoutDialog) {
    // Both emissions fail. Without a dialog the exit goes on as if confirmed, so the code is 0 and
    // not 5; without a prepare event there is no acknowledgement to wait for.
    rec.fail_emit = true;
    seq->request_app_exit(false, 5, exit_source::frontend_command);
    EXPECT_TRUE(log.contains("[app_exit] failed to ask for confirmation: no window; exiting without dialog"));
    ASSERT_TRUE(seq->wait_idle(5s));
    EXPECT_TRUE(log.contains("[app_exit] failed to request frontend preparation: no window"));
    EXPECT_EQ(rec.exits(), std::vector<int>{0});
}

TEST_F(ExitSequenceTest, UnsavedUpdateIsCancelledAndTheDeferredRequestReplayed) {
    seq = ExitSequence::create(rec.services(), short_stage_timings()).value();
    // The last argument true marks an exit for an update, which puts a save stage before the close
    // stage.
    ASSERT_TRUE(seq->begin_app_exit(0, exit_source::update, true));
    // The save request is left unanswered, so the stage times out and the update is cancelled
    // instead of going ahead without the page's data.
    ASSERT_TRUE(prepare_id("save"));
    // A normal request while the update prepares is remembered, not acted on.
    EXPECT_FALSE(seq->begin_app_exit(2, exit_source::frontend_command, false));
    seq->request_app_exit(false, 0, exit_source::tab_close_shortcut); // a confirm request does not replace it
    EXPECT_EQ(seq->phase(), ExitPhase::Preparing);
    auto cancelled = prepare_id("cancel");
    ASSERT_TRUE(cancelled);
    // The cancel event carries the id of the save request it takes back.
    EXPECT_EQ(*cancelled, 1u);
    EXPECT_TRUE(poll_until([&] { return log.contains("[app_exit] update cancelled: frontend data was not saved"); }));
    // The replayed direct request starts a normal shutdown with its own code.
    auto id = prepare_id("close");
    ASSERT_TRUE(id);
    // The replayed exit is a shutdown of its own and so gets the next id.
    EXPECT_EQ(*id, 2u);
    seq->confirm_app_exit_prepared(*id, true);
    // Both conditions are polled together, since reaching Ready does not by itself say that the
    // sequence's threads are done.
    ASSERT_TRUE(poll_until([&] { return seq->phase() == ExitPhase::Ready && seq->wait_idle(10ms); }));
    EXPECT_TRUE(rec.updater_cancelled);
    // Only the deferred request's 2 reaches the loop; the cancelled update's 0 does not.
    EXPECT_EQ(rec.exits(), std::vector<int>{2});
}

TEST_F(ExitSequenceTest, SavedUpdateRunsTheCloseStageWithTheSameRequestId) {
    ASSERT_TRUE(seq->begin_app_exit(0, exit_source::update, true));
    auto save = prepare_id("save");
    ASSERT_TRUE(save);
    seq->confirm_app_exit_prepared(*save, true);
    auto close = prepare_id("close");
    ASSERT_TRUE(close);
    // One update keeps one id through both stages, so the same number has to be acknowledged
    // twice, once for each stage.
    EXPECT_EQ(*close, *save);
    seq->confirm_app_exit_prepared(*close, true);
    ASSERT_TRUE(seq->wait_idle(5s));
    EXPECT_TRUE(seq->exit_was_orderly());
    EXPECT_FALSE(rec.updater_cancelled);
}

TEST_F(ExitSequenceTest, UpdateIsRefusedWhileTheConfirmationDialogIsOpen) {
    seq->request_app_exit(false, 0, exit_source::frontend_command);
    // The refused update leaves the dialog open, so the user's answer still decides.
    EXPECT_FALSE(seq->begin_app_exit(0, exit_source::update, true));
    EXPECT_EQ(seq->phase(), ExitPhase::Confirming);
}

// ---- against the real application ----


framework::GeneratedContext test_context() {
    framework::GeneratedContext context;
    context.config.product_name = "Merivane";
    context.config.identifier = "com.merivane.test";
    // One default window, with assets served from memory and an empty authority, is all these
    // cases give the application.
    context.config.app.windows = {framework::WindowConfig{}};
    context.assets = std::make_unique<::merivane::testing::MemoryAssetTable>();
    context.authority = [] { return framework::AuthorityInput{}; };
    return context;
}

using testing::mount_event_registry;

struct RealAppCase {
    const char* name;
    bool confirm;
    // Empty stands for a request without a code, which ends as 0.
    std::optional<std::int32_t> code;
    int expected;
};

void PrintTo(const RealAppCase& c, std::ostream* os) { *os << c.name; }

class RealAppExit : public ::testing::TestWithParam<RealAppCase> {};

// The page side: answers the confirmation and acknowledges preparation.
TEST_P(RealAppExit, RequestAppExitEndsTheLoopWithTheStoredCode) {
    const auto& c = GetParam();
    framework::Builder builder;
    builder.window_line_sink([](std::string_view) {});
    builder.setup([c](framework::AppHandle& app) -> Result<> {
        mount_event_registry(app);
        // The answer is posted and not given inside the listener, so it runs on a later turn of
        // the loop, after the request that emitted the event has returned.
        app.listen(std::string(app_exit_confirm_requested_event),
                   [app](const Json&) { app.post([app] { confirm_app_exit_command(app, true); }); });
        app.listen(std::string(app_exit_prepare_requested_event), [app](const Json& payload) {
            confirm_app_exit_prepared_command(app, payload["requestId"].get<std::uint64_t>(), true);
        });
        // Posted from the setup, so that the request is handled by the running loop and not during
        // the setup itself.
        app.post([app, c] { request_app_exit_command(app, c.confirm, c.code); });
        return {};
    });
    auto app = builder.build(test_context());
    ASSERT_TRUE(app.has_value()) << app.error().render();
    std::atomic<bool> done{false};
    int loop_code = -1;
    // run blocks until the exit works, so a broken exit would hang the whole test program; after
    // ten seconds this thread aborts it instead.
    std::thread watchdog([&] {
        if (!poll_until([&] { return done.load(); }, 10s)) std::abort();
    });
    loop_code = app->run([](framework::AppHandle& h, framework::RunEvent& e) { handle_run_event(h, e); });
    // Has to come before the join: otherwise the watchdog would wait out its ten seconds and abort
    // a run that had passed.
    done = true;
    watchdog.join();
    EXPECT_EQ(final_exit_code(app->handle(), loop_code), c.expected);
    EXPECT_EQ(current_exit_phase(app->handle()), ExitPhase::Ready);
    EXPECT_TRUE(exit_was_orderly(app->handle()));
}

// A direct 3 stays 3, a direct request without a code gives 0, and a confirmed 3 also gives 0.
INSTANTIATE_TEST_SUITE_P(Cases, RealAppExit,
                         ::testing::Values(RealAppCase{"direct_with_code", false, 3, 3},
                                           RealAppCase{"direct_without_code", false, std::nullopt, 0},
                                           RealAppCase{"confirmed", true, 3, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RealAppExitRequest, OperatingSystemRequestIsHeldBackUntilReady) {
    framework::Builder builder;
    builder.window_line_sink([](std::string_view) {});
    std::vector<std::string> seen;
    builder.setup([](framework::AppHandle& app) -> Result<> {
        mount_event_registry(app);
        app.listen(std::string(app_exit_prepare_requested_event), [app](const Json& payload) {
            confirm_app_exit_prepared_command(app, payload["requestId"].get<std::uint64_t>(), true);
        });
        // Asks the framework to exit without going through the exit commands, which stands in for
        // a request from outside.
        app.post([app] { app.exit(5); });
        return {};
    });
    auto app = builder.build(test_context());
    ASSERT_TRUE(app.has_value());
    int prevented = 0, allowed = 0;
    int loop_code = app->run([&](framework::AppHandle& h, framework::RunEvent& e) {
        // Has to run before the event is looked at, because this is the call that decides whether
        // the exit is held back.
        handle_run_event(h, e);
        // The first request is prevented and starts the sequence; the second one, made when the
        // sequence is ready, is let through. Hence one of each.
        if (auto* r = std::get_if<framework::run_event::ExitRequested>(&e)) (r->prevented() ? prevented : allowed)++;
    });
    EXPECT_EQ(prevented, 1);
    EXPECT_EQ(allowed, 1);
    // The 5 of the request that was held back does not carry over: the sequence ends with 0.
    EXPECT_EQ(final_exit_code(app->handle(), loop_code), 0);
}

// A program without browsers, notifications, do-not-disturb or installed areas still has every
// exit step: the steps of the missing parts do nothing, those the exit's log names say so, and the
// sequence is made from them.
TEST(ExitServicesAssembly, PartsThisBuildLacksAreStepsThatSaySo) {
    framework::Builder builder;
    builder.window_line_sink([](std::string_view) {});
    auto app = builder.build(test_context());
    ASSERT_TRUE(app.has_value());
    LogCapture log;
    auto services = exit_services_for(app->handle());
    EXPECT_EQ(unset_member(services), std::nullopt);
    // The deadline passed in is the present moment, so success has to come without any waiting.
    EXPECT_TRUE(services.drain_browsers(std::chrono::steady_clock::now())) << "no browser to wait for";
    services.clear_toasts();
    // The returned function is empty, which tests as false, so there is no restoring work to run.
    EXPECT_FALSE(services.restore_do_not_disturb()) << "nothing to restore";
    EXPECT_FALSE(services.updater_installing());
    EXPECT_TRUE(services.stop_rclone());
    // Only these three steps write such a line, and only once called, which is why the log capture
    // starts before them.
    for (std::string_view part : {"browser draining", "toast clearing", "do-not-disturb restore"})
        EXPECT_TRUE(log.contains(fmt::format("[app_exit] {} is not available in this build", part))) << part;
    EXPECT_TRUE(ExitSequence::create(std::move(services)));
}

} // namespace
} // namespace merivane::app
