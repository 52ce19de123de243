#include <gtest/gtest.h>

#include <thread>

#include "plugins/db/worker/bounded_queue.hpp"
#include "plugins/db/worker/one_shot.hpp"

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
}

} // namespace
} // namespace merivane::db
