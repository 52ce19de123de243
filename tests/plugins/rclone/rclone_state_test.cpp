/*
 * Drives an RcloneState through the life of its daemon: start, reuse, replacement after death,
 * retirement after a failed probe, exit and release. The tests start real child processes and
 * judge the result by the pid in the process slot, the captured log lines and the number of
 * session folders left in a scratch directory. The slot is read under the state's process lock. A
 * last test covers the cancel channel on its own, which the exit test also uses to watch the
 * scheduler being cancelled.
 */
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>

#include "plugins/rclone/rclone_state.hpp"
#include "rclone_test_support.hpp"
#include "support/process.hpp"
#include "testing/log_capture.hpp"
#include "testing/poll.hpp"

namespace merivane::rclone {
namespace {

using namespace test_support;

// A state whose sign-in check the test controls.
class RcloneStateFixture : public ::testing::Test {
protected:
    // The callback captures the fixture, so the state must not outlive it. The tests hold the
    // state in a local variable, which is released before the fixture's members are destroyed.
    std::shared_ptr<RcloneState> make_state() {
        RcloneEnvironment env;
        env.process = settings_in(data.path());
        env.session_matches = [this](const SyncCredentials& credentials, const std::string& user) {
            return signed_in.load() && credentials.user_id == user;
        };
        return rclone_state_new(std::move(env));
    }
    SyncCredentials credentials_of(const std::string& user) { return {SecretText("token"), user, 1}; }
    // Returns -1 for an empty slot, which the tests use as proof that no daemon is held. The pid
    // is copied out under the lock and may be out of date once the guard is gone.
    pid_t slot_pid(RcloneState& state) {
        auto guard = state.process_lock().lock();
        return state.process() ? state.process()->child.pid() : -1;
    }

    ScratchDir data;
    // Atomic because the callback reads it while the test may change it, whichever thread the
    // check runs on.
    std::atomic<bool> signed_in{true};
};

TEST_F(RcloneStateFixture, RestartStartsOnceAndKeepsARunningDaemon) {
    auto state = make_state();
    testing::LogCapture logs;
    EXPECT_EQ(MUST(restart_rclone_if_dead(*state, "user-1", credentials_of("user-1"))), true);
    const pid_t first = slot_pid(*state);
    // Has to be an ASSERT: first is later passed to kill, and a pid of -1 there would signal every
    // process the user is allowed to signal.
    ASSERT_GT(first, 0);
    EXPECT_TRUE(logs.contains(fmt::format("info [rclone] process restarted: pid={}, version={}", first,
                                          rclone_expected_version())));
    // True means that a daemon is running for this user, not that one was started: the second call
    // also returns true and the pid stays the same.
    EXPECT_EQ(MUST(restart_rclone_if_dead(*state, "user-1", credentials_of("user-1"))), true);
    EXPECT_EQ(slot_pid(*state), first);
    // Another user's daemon is left alone.
    EXPECT_EQ(MUST(restart_rclone_if_dead(*state, "user-2", credentials_of("user-2"))), false);
    EXPECT_EQ(slot_pid(*state), first);

    // A dead daemon is replaced.
    ::kill(first, SIGKILL);
    // Exited as its parent sees it: a multi-threaded child shows as a zombie before it is waitable.
    ASSERT_TRUE(testing::poll_until([&] {
        auto guard = state->process_lock().lock();
        return MUST(state->process()->child.wait_exited_for(std::chrono::milliseconds(0)));
    }));
    EXPECT_EQ(MUST(restart_rclone_if_dead(*state, "user-1", credentials_of("user-1"))), true);
    EXPECT_NE(slot_pid(*state), first);
    // One folder, not two: the dead daemon's session folder has to go when its replacement gets a
    // new one.
    EXPECT_EQ(session_dirs_in(data.path()), 1);
    ASSERT_TRUE(stop_rclone_for_exit(*state).has_value());
}

TEST_F(RcloneStateFixture, RestartAfterSignOutStartsNothing) {
    auto state = make_state();
    // The credentials still name the right user, so the sign-in check alone is what stops the
    // start.
    signed_in = false;
    EXPECT_EQ(MUST(restart_rclone_if_dead(*state, "user-1", credentials_of("user-1"))), false);
    EXPECT_EQ(slot_pid(*state), -1);
    EXPECT_EQ(session_dirs_in(data.path()), 0);
}

TEST_F(RcloneStateFixture, ProbeRetirementOfAReplacedInstanceLeavesTheNewDaemonAlone) {
    auto state = make_state();
    ASSERT_TRUE(MUST(restart_rclone_if_dead(*state, "user-1", credentials_of("user-1"))));
    RcloneInstance old_instance;
    {
        // The instance is copied inside a scope so that the lock is released before the state is
        // called again.
        auto guard = state->process_lock().lock();
        old_instance = rclone_instance_of(*state->process());
    }
    RcloneInstance stale = old_instance;
    // Only the password differs while the pid stays that of the running daemon, so a match on the
    // pid alone would wrongly retire it.
    stale.rc_password = SecretText(std::string(64, 'a'));
    testing::LogCapture logs;
    retire_rclone_after_probe_failure(*state, "user-1", stale, Error("probe failed"));
    EXPECT_EQ(slot_pid(*state), old_instance.pid);
    EXPECT_FALSE(logs.contains("remote probe requires process retirement"));

    // With the matching instance the daemon is stopped and the slot emptied. The wrapped error is
    // logged as outer text, then cause: "probe failed: boom".
    retire_rclone_after_probe_failure(*state, "user-1", old_instance, Error::wrap("probe failed", Error("boom")));
    EXPECT_EQ(slot_pid(*state), -1);
    EXPECT_TRUE(logs.contains("warning [rclone] remote probe requires process retirement: probe failed: boom"));
    EXPECT_FALSE(process::alive(old_instance.pid));
}

TEST_F(RcloneStateFixture, AliveCheckReleasesAnExitedDaemon) {
    auto state = make_state();
    ASSERT_TRUE(MUST(restart_rclone_if_dead(*state, "user-1", credentials_of("user-1"))));
    RcloneInstance instance;
    {
        auto guard = state->process_lock().lock();
        instance = rclone_instance_of(*state->process());
    }
    EXPECT_TRUE(check_rclone_instance_alive(*state, "user-1", instance));
    // The instance is the running one but the user is not its owner, so the answer is false.
    EXPECT_FALSE(check_rclone_instance_alive(*state, "user-2", instance));
    testing::LogCapture logs;
    ::kill(instance.pid, SIGKILL);
    // The polled check does the work as well: the call that notices the exit logs the signal,
    // empties the slot and removes the session folder. The log capture therefore has to exist
    // before the kill.
    ASSERT_TRUE(testing::poll_until([&] { return !check_rclone_instance_alive(*state, "user-1", instance); }));
    EXPECT_TRUE(logs.contains("warning [rclone] process exited during remote configuration: signal: 9"));
    EXPECT_EQ(slot_pid(*state), -1);
    EXPECT_EQ(session_dirs_in(data.path()), 0);
}

TEST_F(RcloneStateFixture, ExitStopsTheDaemonCancelsTheSchedulerAndBlocksRestarts) {
    auto state = make_state();
    ASSERT_TRUE(MUST(restart_rclone_if_dead(*state, "user-1", credentials_of("user-1"))));
    const pid_t pid = slot_pid(*state);
    // The sender moves into the state and the signal stays here, so the test can see whether
    // stopping raises it.
    auto [sender, scheduler_signal] = cancel_channel();
    {
        auto guard = state->scheduler_cancel_lock().lock();
        state->scheduler_cancel() = std::move(sender);
    }
    testing::LogCapture logs;
    ASSERT_TRUE(stop_rclone_for_exit(*state).has_value());
    EXPECT_TRUE(state->exiting());
    EXPECT_TRUE(scheduler_signal.raised_now());
    EXPECT_FALSE(process::alive(pid));
    EXPECT_TRUE(logs.contains("info [rclone] process stopped"));
    EXPECT_EQ(session_dirs_in(data.path()), 0);
    // signed_in is still true and the credentials match, so the refusal comes from the exit state
    // alone.
    EXPECT_EQ(MUST(restart_rclone_if_dead(*state, "user-1", credentials_of("user-1"))), false);
    EXPECT_EQ(slot_pid(*state), -1);
}

TEST_F(RcloneStateFixture, ReleasingTheStateKillsADaemonStillInTheSlot) {
    auto state = make_state();
    ASSERT_TRUE(MUST(restart_rclone_if_dead(*state, "user-1", credentials_of("user-1"))));
    const pid_t pid = slot_pid(*state);
    // No stop is called first. The pid is checked at once, without polling, so the daemon has to
    // be gone by the time reset returns.
    state.reset();
    EXPECT_FALSE(process::alive(pid));
    EXPECT_EQ(session_dirs_in(data.path()), 0);
}

TEST(CancelSignal, DroppedSenderRaisesAndARaisedSlotEmpties) {
    auto [sender, slot] = cancel_channel();
    EXPECT_FALSE(slot.raised_now());
    EXPECT_FALSE(slot.wait_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(5)));
    { auto gone = std::move(sender); }
    // The block above moves the sender into a local that dies at its closing brace, and losing the
    // sender counts as a cancel. The slot then empties but goes on reporting raised, as does a
    // slot that never had a sender, so code waiting on an empty slot stops rather than hangs.
    EXPECT_TRUE(slot.raised_now());
    EXPECT_TRUE(slot.empty());
    EXPECT_TRUE(slot.raised_now());
    CancelSlot never_filled;
    EXPECT_TRUE(never_filled.raised_now());
}

} // namespace
} // namespace merivane::rclone
