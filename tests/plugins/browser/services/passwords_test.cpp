/*
 * Runs password commands against the model manager and compares the returned status, the content
 * of the store, and what the host callbacks and the log received. Commands that need a main-thread
 * step go through pumped, since they block until that step has answered. Direct calls on the
 * test's thread are made only where the state has no manager or where a panic is expected. Several
 * tests break one link of the chain, such as the post, the queued step, the observer or the event,
 * and check that the command still answers.
 */
#include <gtest/gtest.h>

#include "password_test_support.hpp"
#include "plugins/browser/password_manager/csv_import.hpp"
#include "testing/off_thread.hpp"
#include "support/json/wire.hpp"
#include "testing/log_capture.hpp"
#include "testing/poll.hpp"
#include "types/browser/browser_command_records.hpp"
#include "types/browser/browser_records.hpp"

namespace merivane::browser::passwords {
namespace {

using testing::PasswordFixture;
using types::PasswordOperationResult;
using types::PasswordOperationStatus;

TEST_F(PasswordFixture, WithoutTheManagerEveryOperationAnswersAtOnce) {
    // The start task has not run: no post, no wait.
    refuse_posts = true;
    // Posts are refused, and a refused post would answer Unknown. PmNotInitialized therefore shows
    // that the manager is checked before anything is posted.
    auto added = password_entry_ops(*password_state, PasswordOp::Add, "https://a.example", "ann", "s3cret", "");
    EXPECT_EQ(added.status, PasswordOperationStatus::PmNotInitialized);
    // This is 2^32 - 1, the largest 32-bit value, used when the engine gave no status of its own.
    EXPECT_EQ(added.raw_status, 4294967295u);
    EXPECT_FALSE(added.accepted);
    EXPECT_EQ(wire::to_text(added), R"({"status":"pmNotInitialized","rawStatus":4294967295,"accepted":false})");
    auto listed = visit_all_passwords(*password_state);
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error(), (types::Error{501, "Password manager is not available"}));
}

TEST_F(PasswordFixture, ErrorsCarryTheirPositionAsCode) {
    const std::pair<PasswordManagerError, std::string> table[] = {
        {PasswordManagerError::ResultChannelClosed, "Failed to receive result from CEF UI thread"},
        {PasswordManagerError::ReadFailed, "Failed to read the CSV file"},
        {PasswordManagerError::TooLarge, "CSV file is too large"},
        {PasswordManagerError::NotUtf8, "CSV file is not UTF-8 encoded"},
        {PasswordManagerError::TooManyPasswords, "CSV file contains too many passwords"},
        {PasswordManagerError::NoPasswords, "CSV file contains no passwords"},
        {PasswordManagerError::Rejected, "Password manager rejected the CSV file"}};
    // The codes must run without a gap from 502 for ResultChannelClosed to 508 for Rejected, in
    // the order of the table. Inserting an error in the middle would shift the codes behind it and
    // fail here.
    int code = 502;
    for (const auto& [error, message] : table) {
        EXPECT_EQ(password_manager_error(error).code(), code++);
        EXPECT_EQ(password_manager_error(error).render(), message);
        // The way back from code to kind must match too, because callers receive only the error
        // record.
        EXPECT_EQ(password_error_kind(password_manager_error(error)), error);
    }
}

TEST_F(PasswordFixture, AddUpdateRemoveReachTheStoreAndItsEventsWithoutSecretsInLogs) {
    start_manager();
    merivane::testing::LogCapture log;
    auto added = pumped([this] { return password_entry_ops(*password_state, PasswordOp::Add, "https://a.example", "ann", "s3cret", "n"); });
    EXPECT_EQ(added.status, PasswordOperationStatus::Success);
    EXPECT_TRUE(added.accepted);
    // The model store keeps UTF-16 text while the commands take narrow strings, so this also
    // checks the conversion.
    EXPECT_EQ(manager->password_of(u"https://a.example", u"ann"), u"s3cret");
    auto updated = pumped([this] { return password_entry_ops(*password_state, PasswordOp::Update, "https://a.example", "ann", "n3w", ""); });
    EXPECT_EQ(updated.raw_status, 0u);
    // Updating an entry that does not exist is an error and does not create it.
    auto missing = pumped([this] { return password_entry_ops(*password_state, PasswordOp::Update, "https://b.example", "bob", "x", ""); });
    EXPECT_EQ(missing.status, PasswordOperationStatus::InvalidEntry);
    EXPECT_EQ(missing.raw_status, 1u);
    // A URL with an unsupported scheme answers InvalidUrl, while the empty URL in the next call
    // counts as an invalid entry.
    auto bad_url = pumped([this] { return password_entry_ops(*password_state, PasswordOp::Add, "ftp://c.example", "c", "x", ""); });
    EXPECT_EQ(bad_url.status, PasswordOperationStatus::InvalidUrl);
    auto no_entry = pumped([this] { return password_entry_ops(*password_state, PasswordOp::Add, "", "c", "x", ""); });
    EXPECT_EQ(no_entry.status, PasswordOperationStatus::InvalidEntry);
    // Affects only the next call; it is switched back before the removal, which needs a working
    // store.
    manager->set_no_stores(true);
    auto no_stores = pumped([this] { return password_entry_ops(*password_state, PasswordOp::Add, "https://d.example", "d", "x", ""); });
    EXPECT_EQ(no_stores.status, PasswordOperationStatus::NoStores);
    EXPECT_EQ(no_stores.raw_status, 3u);
    manager->set_no_stores(false);
    auto removed = pumped([this] { return password_entry_ops(*password_state, PasswordOp::Remove, "https://a.example", "ann", "", ""); });
    EXPECT_TRUE(removed.accepted);
    // The removed entry was the only one, so none of the four refused calls left anything in the
    // store.
    EXPECT_EQ(manager->size(), 0u);

    // Seven commands ran and three were accepted. Only those three may raise events and analytics,
    // in the order in which they ran.
    ASSERT_EQ(entry_events.size(), 3u);
    EXPECT_EQ(entry_events[0].first, PasswordEvent::Added);
    EXPECT_EQ(entry_events[0].second.password, "s3cret");
    EXPECT_EQ(entry_events[1].first, PasswordEvent::Changed);
    EXPECT_EQ(entry_events[2].first, PasswordEvent::Removed);
    EXPECT_EQ(captured, (std::vector<PasswordChangeKind>{PasswordChangeKind::Added, PasswordChangeKind::Changed,
                                                         PasswordChangeKind::Removed}));
    EXPECT_TRUE(log.contains("add_password: status=Success, raw_status=0, accepted=true"));
    EXPECT_TRUE(log.contains("update_password: status=InvalidEntry, raw_status=1, accepted=false"));
    // The password, user name and site must not reach the log at all. The check for "ann" also
    // matches inside words such as "channel" or "cannot", so a new log line with such a word would
    // fail here without leaking anything.
    EXPECT_FALSE(log.contains("s3cret"));
    EXPECT_FALSE(log.contains("ann"));
    EXPECT_FALSE(log.contains("a.example"));
}

TEST_F(PasswordFixture, ARefusedPostAnswersUnknownAtOnce) {
    start_manager();
    refuse_posts = true;
    // The call needs a thread of its own because a kept manager makes it refuse the main thread.
    // Nothing has to be pumped, as no step was queued and the command must not wait for one.
    auto result = browser::testing::on_own_thread(
        [this] { return password_entry_ops(*password_state, PasswordOp::Add, "https://a.example", "ann", "x", ""); });
    EXPECT_EQ(result.status, PasswordOperationStatus::Unknown);
    EXPECT_EQ(result.raw_status, 4294967295u);
    auto listed = browser::testing::on_own_thread([this] { return visit_all_passwords(*password_state); });
    ASSERT_FALSE(listed);
    // A listing has no status field, so the refused post shows up as the closed-channel error
    // instead.
    EXPECT_EQ(password_error_kind(listed.error()), PasswordManagerError::ResultChannelClosed);
}

// Once the manager is kept on the main thread, the calls that wait for it refuse that thread
// before they post anything; a reset (as at start) accepts it again.
TEST_F(PasswordFixture, BlockingCallsPanicOnTheMainThread) {
    start_manager();
    const std::vector<std::pair<std::string, std::function<void()>>> calls{
        {"password_entry_ops",
         [this] { (void)password_entry_ops(*password_state, PasswordOp::Add, "https://a.example", "ann", "x", ""); }},
        {"visit_all_passwords", [this] { (void)visit_all_passwords(*password_state); }},
        {"import_passwords_csv",
         [this] { (void)import_passwords_csv(*password_state, "url,username,password\nhttps://a.example,ann,p\n"); }},
    };
    // Each panic must name its own function, so the three entry points need separate checks.
    for (const auto& [name, call] : calls)
        EXPECT_EQ(merivane::testing::panic_here(call), merivane::testing::on_owner_message(name)) << name;
    // The thread check has to come before the post. In the other order a step would stay queued
    // and could still change the store after the panic.
    EXPECT_EQ(engine.pending_tasks(), 0u) << "nothing was posted";
    EXPECT_EQ(manager->size(), 0u);
    // The rule is the reverse for storing the manager: that may happen only on the main thread.
    EXPECT_EQ(merivane::testing::panic_on_other_thread([this] { password_state->keep_manager(manager); }),
              merivane::testing::off_thread_message("Passwords::keep_manager"))
        << "the manager is kept on the main thread";
    reset_password_manager_slots(*password_state);
    // An empty text means that no panic occurred. With the slot cleared, the call returns its
    // error without waiting, so it cannot block the main thread.
    EXPECT_EQ(merivane::testing::panic_here([this] { (void)visit_all_passwords(*password_state); }), "");
}

TEST_F(PasswordFixture, ADroppedStepAnswersUnknownAndTheListing502) {
    start_manager();
    auto result = browser::testing::StartedCall(
        [this] { return password_entry_ops(*password_state, PasswordOp::Add, "https://a.example", "ann", "x", ""); });
    auto listing = browser::testing::StartedCall([this] { return visit_all_passwords(*password_state); });
    // Both steps must be queued before the shutdown, otherwise a late command would meet a closed
    // queue and test a refused post instead of a dropped step. The queue is deliberately not
    // pumped here.
    ASSERT_TRUE(merivane::testing::poll_until([&] { return engine.pending_tasks() == 2; }));
    engine.shut_down_queue();
    // Destroying the step without running it must wake the waiting command, which then has no
    // engine status to report.
    EXPECT_EQ(result.get().status, PasswordOperationStatus::Unknown);
    // The collector flushes when the dropped step releases it: an empty list, not a hang.
    auto listed = listing.get();
    ASSERT_TRUE(listed);
    EXPECT_TRUE(listed->empty());
}

TEST_F(PasswordFixture, ListingGivesEveryEntryOnceInStoreOrder) {
    start_manager();
    // An empty store gives a successful empty list and not an error.
    EXPECT_TRUE(pumped([this] { return visit_all_passwords(*password_state); })->empty());
    for (auto user : {"a", "b", "c"})
        pumped([this, user] { return password_entry_ops(*password_state, PasswordOp::Add, "https://x.example", user, "p", ""); });
    merivane::testing::LogCapture log;
    auto listed = pumped([this] { return visit_all_passwords(*password_state); });
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 3u);
    EXPECT_EQ((*listed)[2].username, "c");
    EXPECT_TRUE(log.contains("PasswordCollector::flush: 3 entries"));
    // A missing entry at the last index still ends the listing.
    manager->drop_entry_at(2);
    listed = pumped([this] { return visit_all_passwords(*password_state); });
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->size(), 2u);
    EXPECT_TRUE(log.contains("CollectingPasswordVisitor::visit: entry is None at index 2"));
    // The gap is removed first, so the empty list below is due to the refused visit alone.
    manager->drop_entry_at(std::nullopt);
    manager->refuse_visits(true);
    listed = pumped([this] { return visit_all_passwords(*password_state); });
    ASSERT_TRUE(listed);
    // A refused visit never calls the visitor, yet the command must answer; it reports an empty
    // list and leaves the reason in the log.
    EXPECT_TRUE(listed->empty());
    EXPECT_TRUE(log.contains("visit_all_passwords: CEF returned 0 (fail to start visit)"));
}

TEST_F(PasswordFixture, UnsentStoreEventsAreLoggedAndAnalyticsGetsOnlyTheKind) {
    start_manager();
    merivane::testing::LogCapture log;
    fail_emits = true;
    pumped([this] { return password_entry_ops(*password_state, PasswordOp::Add, "https://a.example", "ann", "x", ""); });
    pumped([this] { return password_entry_ops(*password_state, PasswordOp::Remove, "https://a.example", "ann", "", ""); });
    EXPECT_TRUE(entry_events.empty());
    EXPECT_TRUE(log.contains("PasswordObserver::on_password_added: failed to emit event: no window"));
    EXPECT_TRUE(log.contains("PasswordObserver::on_password_removed: failed to emit event: no window"));
    // Analytics is told even though both events failed to go out. Its callback takes just the kind
    // of change, so no entry data can travel with it.
    EXPECT_EQ(captured, (std::vector<PasswordChangeKind>{PasswordChangeKind::Added, PasswordChangeKind::Removed}));
}

TEST_F(PasswordFixture, TheFirstManagerStaysAndAMissingObserverStillLeavesCommandsWorking) {
    merivane::testing::LogCapture log;
    // A null manager is logged and leaves the slot empty, so a later call can still fill it.
    init_password_observer(password_state, {});
    EXPECT_TRUE(log.contains("init_password_observer: password_manager_get_global returned None"));
    EXPECT_FALSE(global_password_manager(*password_state));
    // The manager is kept even when it gives no observer registration. Commands then work, but
    // store changes raise no events, as the last check shows.
    manager->refuse_observers(true);
    init_password_observer(password_state, manager);
    EXPECT_TRUE(log.contains("init_password_observer: add_observer returned None"));
    auto second = platform::engine::make_ref<platform::engine::model::ModelPasswordManager>();
    init_password_observer(password_state, second);
    // The pointers are compared to show that a second start does not replace the manager already
    // kept.
    EXPECT_EQ(global_password_manager(*password_state).get(), manager.get());
    auto added = pumped([this] { return password_entry_ops(*password_state, PasswordOp::Add, "https://a.example", "ann", "x", ""); });
    EXPECT_TRUE(added.accepted);
    EXPECT_TRUE(entry_events.empty());
}

TEST_F(PasswordFixture, AnotherApplicationsStateHasNoManagerAndHearsNothing) {
    start_manager();
    // A second application's state over the same host, never given a manager.
    auto other = std::make_shared<Passwords>(*password_state->host());
    EXPECT_FALSE(global_password_manager(*other));
    auto refused = pumped([&] { return password_entry_ops(*other, PasswordOp::Add, "https://a.example", "ann", "x", ""); });
    EXPECT_EQ(refused.status, types::PasswordOperationStatus::PmNotInitialized);
    // This runs directly on the test's thread, which is allowed because the other state has no
    // manager and answers at once.
    EXPECT_EQ(password_error_kind(visit_all_passwords(*other).error()), PasswordManagerError::PmUnavailable);
    EXPECT_TRUE(entry_events.empty());
    auto added = pumped([this] { return password_entry_ops(*password_state, PasswordOp::Add, "https://a.example", "ann", "x", ""); });
    EXPECT_TRUE(added.accepted);
    EXPECT_EQ(entry_events.size(), 1u); // the first application's observer only
    // Stopping the first leaves the second as it was.
    reset_password_manager_slots(*password_state);
    // The reset clears the slots of the state passed to it; no slot is shared between states.
    EXPECT_FALSE(global_password_manager(*password_state));
    EXPECT_FALSE(global_password_manager(*other));
}

} // namespace
} // namespace merivane::browser::passwords
