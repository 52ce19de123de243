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
