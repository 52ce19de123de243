#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

#include "framework/runtime.hpp"
#include "monitoring/dump_upload_schedule.hpp"
#include "testing/log_capture.hpp"
#include "testing/poll.hpp"

namespace merivane::monitoring {
namespace {

using namespace std::chrono_literals;
using merivane::testing::poll_until;
using Clock = DumpUploadSchedule::Clock;

class UploadSchedule : public ::testing::Test {
protected:
    framework::Runtime runtime{2, 2};
    std::atomic<int> passes{0};
};

TEST_F(UploadSchedule, OnlyAnEarlierRequestReplacesTheWaitingTask) {
    DumpUploadSchedule schedule([this] {
        ++passes;
        return std::optional<Clock::duration>();
    });
    schedule.schedule(runtime, 10s);
    auto first = schedule.scheduled();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(schedule.generation(), 1u);

    schedule.schedule(runtime, 61s);
    EXPECT_EQ(schedule.generation(), 1u);
    EXPECT_EQ(schedule.scheduled(), first);

    schedule.schedule(runtime, 0s);
    EXPECT_EQ(schedule.generation(), 2u);
    ASSERT_TRUE(poll_until([&] { return passes.load() == 1 && !schedule.running(); }));
    EXPECT_FALSE(schedule.scheduled().has_value());
    EXPECT_EQ(passes.load(), 1);
}

TEST_F(UploadSchedule, ARequestDuringAPassIsJoinedWithThePassesOwnDelay) {
    std::atomic<bool> release{false};
    DumpUploadSchedule schedule([this, &release] {
        if (++passes == 1)
            while (!release.load()) std::this_thread::yield();
        // The first pass asks for another in 900 s; the request made meanwhile is sooner.
        return passes.load() == 1 ? std::optional<Clock::duration>(900s) : std::nullopt;
    });
    schedule.schedule(runtime, 0s);
    ASSERT_TRUE(poll_until([&] { return schedule.running(); }));
    schedule.schedule(runtime, 0s);
    EXPECT_TRUE(schedule.pending().has_value());
    EXPECT_EQ(schedule.generation(), 1u);
    release = true;
    ASSERT_TRUE(poll_until([&] { return passes.load() == 2 && !schedule.running(); }));
    EXPECT_FALSE(schedule.pending().has_value());
}

TEST_F(UploadSchedule, APassThatAsksForMoreRunsAgainAfterItsDelay) {
    DumpUploadSchedule schedule([this] {
        return ++passes < 3 ? std::optional<Clock::duration>(20ms) : std::nullopt;
    });
    auto start = Clock::now();
    schedule.schedule(runtime, 0s);
    ASSERT_TRUE(poll_until([&] { return passes.load() == 3 && !schedule.running(); }));
    EXPECT_GE(Clock::now() - start, 40ms);
    EXPECT_FALSE(schedule.scheduled().has_value());
}

TEST_F(UploadSchedule, AFailingPassIsLoggedAndAsksForNothing) {
    merivane::testing::LogCapture log;
    DumpUploadSchedule schedule([this]() -> std::optional<Clock::duration> {
        ++passes;
        throw std::runtime_error("dump folder vanished");
    });
    schedule.schedule(runtime, 0s);
    ASSERT_TRUE(poll_until([&] { return passes.load() == 1 && !schedule.running(); }));
    EXPECT_TRUE(log.contains("warning [crash_dumps] upload pass failed: dump folder vanished"));
    EXPECT_FALSE(schedule.scheduled().has_value());
    EXPECT_FALSE(schedule.pending().has_value());
}

} // namespace
} // namespace merivane::monitoring
