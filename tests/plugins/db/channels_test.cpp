#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "plugins/db/worker/bounded_queue.hpp"
#include "plugins/db/worker/one_shot.hpp"
#include "plugins/db/worker/worker.hpp"
#include "support/threads/spin_until.hpp"

namespace merivane::db {
namespace {

TEST(BoundedQueue, OfferFailsWhenFullOrClosedAndBlockingSendWaitsForRoom) {
    auto [sender, receiver] = BoundedQueue<int>::create(2);
    EXPECT_EQ(sender.try_send(1), SendStatus::sent);
    EXPECT_EQ(sender.try_send(2), SendStatus::sent);
    EXPECT_EQ(sender.try_send(3), SendStatus::full);
    std::thread producer([s = sender]() mutable { EXPECT_EQ(s.send(4), SendStatus::sent); });
    EXPECT_EQ(receiver.receive(), 1);
    producer.join();
    EXPECT_EQ(receiver.receive(), 2);
    EXPECT_EQ(receiver.receive(), 4);
    receiver.close();
    EXPECT_EQ(sender.try_send(5), SendStatus::closed);
    EXPECT_EQ(sender.send(5), SendStatus::closed);
}

TEST(BoundedQueue, ReceiverEndsWhenEverySenderIsGoneAndDrained) {
    auto [sender, receiver] = BoundedQueue<int>::create(4);
    {
        auto copy = sender;
        EXPECT_EQ(copy.try_send(7), SendStatus::sent);
    }
    std::thread([s = std::move(sender)]() mutable { EXPECT_EQ(s.try_send(8), SendStatus::sent); }).join();
    EXPECT_EQ(receiver.receive(), 7);
    EXPECT_EQ(receiver.receive(), 8);
    EXPECT_EQ(receiver.receive(), std::nullopt);
}

// A receiver that sleeps wakes for a value sent later, for the last sender going, and at its
// deadline with nothing sent; under four senders at once it misses no value and no wake.
TEST(BoundedQueue, ASleepingReceiverWakesForEachSendTheLastSenderAndItsDeadline) {
    using Clock = std::chrono::steady_clock;
    using std::chrono::milliseconds;
    auto [sender, receiver] = BoundedQueue<int>::create(4);
    std::thread late([s = sender]() mutable {
        std::this_thread::sleep_for(milliseconds(30));
        EXPECT_EQ(s.try_send(1), SendStatus::sent);
    });
    std::optional<int> out;
    ASSERT_EQ(receiver.receive_until(Clock::now() + std::chrono::seconds(10), out), ReceiveStatus::value);
    EXPECT_EQ(out, 1);
    late.join();

    out.reset();
    auto started = Clock::now();
    EXPECT_EQ(receiver.receive_until(started + milliseconds(30), out), ReceiveStatus::timeout);
    EXPECT_GE(Clock::now() - started, milliseconds(30));
    EXPECT_FALSE(out.has_value());
    started = Clock::now();
    EXPECT_FALSE(receiver.wait_queued_until(started + milliseconds(30)));
    EXPECT_GE(Clock::now() - started, milliseconds(30));
    std::thread soon([s = sender]() mutable {
        std::this_thread::sleep_for(milliseconds(20));
        EXPECT_EQ(s.try_send(2), SendStatus::sent);
    });
    EXPECT_TRUE(receiver.wait_queued_until(Clock::now() + std::chrono::seconds(10)));
    soon.join();
    EXPECT_EQ(receiver.receive_until(Clock::now(), out), ReceiveStatus::value);
    EXPECT_EQ(out, 2);

    constexpr int kSenders = 4, kEach = 5000;
    std::vector<std::thread> senders;
    for (int t = 0; t < kSenders; ++t)
        senders.emplace_back([s = sender, t]() mutable {
            for (int i = 0; i < kEach; ++i) EXPECT_EQ(s.send(t * kEach + i), SendStatus::sent);
        });
    std::vector<int> last(kSenders, -1);
    for (int got = 0; got < kSenders * kEach; ++got) {
        out.reset();
        ASSERT_EQ(receiver.receive_until(Clock::now() + std::chrono::seconds(10), out), ReceiveStatus::value) << "after " << got;
        const int from = *out / kEach;
        EXPECT_GT(*out, last[from]); // each sender's values in its order
        last[from] = *out;
    }
    for (auto& t : senders) t.join();

    std::thread leaving([s = std::move(sender)]() mutable {
        std::this_thread::sleep_for(milliseconds(20));
        s = {};
    });
    started = Clock::now();
    EXPECT_EQ(receiver.receive(), std::nullopt);
    EXPECT_GE(Clock::now() - started, milliseconds(15));
    leaving.join();
}

// The spin sees what another thread queues, gives up at its deadline with nothing queued, and
// follows the queue's count as values are taken, dropped on close or sent again.
TEST(BoundedQueue, SpinSeesQueuedValuesAndGivesUpAtItsDeadline) {
    using Clock = std::chrono::steady_clock;
    auto [sender, receiver] = BoundedQueue<int>::create(4);
    const auto started = Clock::now();
    EXPECT_FALSE(receiver.spin_until_queued(started + std::chrono::milliseconds(20)));
    EXPECT_GE(Clock::now() - started, std::chrono::milliseconds(20));

    std::thread producer([s = sender]() mutable {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(s.try_send(1), SendStatus::sent);
    });
    EXPECT_TRUE(receiver.spin_until_queued(Clock::now() + std::chrono::seconds(10)));
    producer.join();
    EXPECT_EQ(sender.try_send(2), SendStatus::sent);
    EXPECT_EQ(receiver.receive(), 1);
    EXPECT_TRUE(receiver.spin_until_queued(Clock::now()));
    EXPECT_EQ(receiver.try_receive_if([](int) { return true; }), 2);
    EXPECT_FALSE(receiver.spin_until_queued(Clock::now()));
    EXPECT_EQ(sender.try_send(3), SendStatus::sent);
    receiver.close();
    EXPECT_FALSE(receiver.spin_until_queued(Clock::now()));
}

// The spin follows the recent waits: it starts off; a few waits within the limit turn it on; one
// longer than the limit turns it off at once; a wait far longer is remembered only so far that a
// few short ones turn it on again; waits paced slower than the limit keep it off.
TEST(AdaptiveSpin, SpinsOnlyWhileRecentWaitsEndedWithinItsLimit) {
    using us = std::chrono::microseconds;
    struct Case {
        const char* name;
        std::vector<long> waits_us; // recorded in turn, with limit 100 us
        bool spins;                 // after them
    };
    const Case cases[] = {
        {"fresh", {}, false},
        {"one short wait", {10}, false},
        {"a few short waits", {10, 10, 10, 10, 10}, true},
        {"short waits, then one longer than the limit", {10, 10, 10, 10, 10, 10, 150}, false},
        {"on again after a few short ones", {10, 10, 10, 10, 10, 150, 10, 10}, true},
        {"a wait of a second, then a few short ones", {10, 10, 10, 10, 10, 1000000, 10, 10, 10, 10, 10}, true},
        {"paced slower than the limit", {20000, 20000, 20000, 20000, 20000, 20000, 20000, 20000}, false},
        {"just over the limit, every time", {10, 10, 10, 10, 10, 10, 120, 120, 120, 120, 120, 120}, false},
        {"just within the limit", {90, 90, 90, 90, 90, 90, 90, 90}, true},
        {"just within the limit, once too few", {90, 90, 90, 90, 90, 90, 90}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AdaptiveSpin spin(us(100));
        for (long w : c.waits_us) spin.record(us(w));
        EXPECT_EQ(spin.next(), c.spins ? AdaptiveSpin::Duration(us(100)) : AdaptiveSpin::Duration::zero());
    }
}

// Off, a spin looks once and returns; on, it spins until what it waits for holds, or its limit.
TEST(AdaptiveSpin, SpinsOnlyWhenOnAndNoLongerThanItsLimit) {
    using Clock = std::chrono::steady_clock;
    AdaptiveSpin spin(std::chrono::seconds(30));
    int looks = 0;
    auto started = Clock::now();
    EXPECT_FALSE(spin.spin(started, [&] { return ++looks > 3; }));
    EXPECT_EQ(looks, 1);
    for (int i = 0; i < 8; ++i) spin.record(std::chrono::milliseconds(1));
    ASSERT_GT(spin.next(), AdaptiveSpin::Duration::zero());
    looks = 0;
    EXPECT_TRUE(spin.spin(Clock::now(), [&] { return ++looks > 3; }));
    EXPECT_EQ(looks, 4);
    AdaptiveSpin short_spin(std::chrono::milliseconds(5));
    for (int i = 0; i < 8; ++i) short_spin.record(std::chrono::milliseconds(1));
    started = Clock::now();
    EXPECT_FALSE(short_spin.spin(started, [] { return false; }));
    EXPECT_GE(Clock::now() - started, std::chrono::milliseconds(5));
}

// A group's next writers are waited for only while they came soon lately: writers found queued
// count as soon, one that comes within the turnaround is gathered, and after one that came late
// the next gather takes no wait, so a writer at its own pace does not hold the write in hand.
TEST(MutationGather, WaitsForAGroupsNextWritersOnlyWhileTheyCameSoonLately) {
    using Clock = std::chrono::steady_clock;
    using std::chrono::milliseconds;
    auto [sender, receiver] = BoundedQueue<DbWorkerRequest>::create(8);
    const auto mutation = [] { return DbWorkerRequest{DbWorkerRequestKind::mutation, [](Result<DbWorkerSession*>) {}}; };
    const auto later = [&sender](milliseconds after) {
        return std::thread([s = sender, after, request = DbWorkerRequest{DbWorkerRequestKind::mutation, nullptr}]() mutable {
            std::this_thread::sleep_for(after);
            EXPECT_EQ(s.try_send(std::move(request)), SendStatus::sent);
        });
    };
    MutationGatherWait wait{.longest = std::chrono::seconds(5), .turnaround = AdaptiveSpin(milliseconds(200))};

    // Queued writers are all taken; five of them turn the wait on.
    for (int i = 0; i < 5; ++i) ASSERT_EQ(sender.try_send(mutation()), SendStatus::sent);
    EXPECT_EQ(db_worker_gather_mutations(receiver, mutation(), 1, wait).size(), 6u);
    ASSERT_NE(wait.turnaround.next(), AdaptiveSpin::Duration::zero());

    // A writer that comes soon is gathered, and one that comes late too, but the late one turns
    // the wait off.
    for (const auto after : {milliseconds(50), milliseconds(400)}) {
        SCOPED_TRACE(after.count());
        auto writer = later(after);
        EXPECT_EQ(db_worker_gather_mutations(receiver, mutation(), 2, wait).size(), 2u);
        writer.join();
    }
    EXPECT_EQ(wait.turnaround.next(), AdaptiveSpin::Duration::zero());

    // Now the next writer is not waited for: the write in hand goes alone, at once.
    auto writer = later(milliseconds(300));
    const auto started = Clock::now();
    EXPECT_EQ(db_worker_gather_mutations(receiver, mutation(), 2, wait).size(), 1u);
    EXPECT_LT(Clock::now() - started, milliseconds(300));
    writer.join();
    EXPECT_EQ(receiver.try_receive_if([](const DbWorkerRequest&) { return true; }).has_value(), true);
}

TEST(OneShot, DeliversOnceOrReportsClosedOrTimeout) {
    {
        auto [tx, rx] = OneShot<int>::create();
        std::thread([tx = std::move(tx)]() mutable { tx.send(42); }).join();
        ASSERT_EQ(rx.wait(), OneShot<int>::Wait::value);
        EXPECT_EQ(rx.take(), 42);
    }
    {
        auto [tx, rx] = OneShot<int>::create();
        { auto gone = std::move(tx); }
        EXPECT_EQ(rx.wait(), OneShot<int>::Wait::closed);
    }
    {
        auto [tx, rx] = OneShot<int>::create();
        EXPECT_EQ(rx.wait_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(5)), OneShot<int>::Wait::timeout);
        { auto gone = std::move(rx); }
        EXPECT_FALSE(tx.receiver_alive());
        tx.send(1); // dropped silently
    }
    // A receiver that sleeps wakes for a value sent later and for a sender going later.
    using std::chrono::milliseconds;
    for (const bool with_deadline : {true, false}) {
        SCOPED_TRACE(with_deadline ? "wait_until" : "wait");
        const auto wait = [&](OneShot<int>::Receiver& rx) {
            return with_deadline ? rx.wait_until(std::chrono::steady_clock::now() + std::chrono::seconds(10)) : rx.wait();
        };
        {
            auto [tx, rx] = OneShot<int>::create();
            std::thread late([tx = std::move(tx)]() mutable {
                std::this_thread::sleep_for(milliseconds(20));
                tx.send(7);
            });
            EXPECT_EQ(wait(rx), OneShot<int>::Wait::value);
            EXPECT_EQ(rx.take(), 7);
            late.join();
        }
        {
            auto [tx, rx] = OneShot<int>::create();
            std::thread leaving([tx = std::move(tx)]() mutable {
                std::this_thread::sleep_for(milliseconds(20));
                auto gone = std::move(tx);
            });
            EXPECT_EQ(wait(rx), OneShot<int>::Wait::closed);
            leaving.join();
        }
    }
}

} // namespace
} // namespace merivane::db
