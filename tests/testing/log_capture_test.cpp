#include <gtest/gtest.h>

#include <spdlog/spdlog.h>

#include <atomic>
#include <memory>
#include <thread>

#include "support/log.hpp"
#include "testing/log_capture.hpp"

namespace merivane::testing {
namespace {

// The program's log calls go through spdlog's raw default logger: a thread that read it while a
// capture was installed may still be inside its call when the capture ends.
TEST(LogCapture, TheCapturedLoggerOutlivesTheCaptureForCallsAlreadyUnderWay) {
    std::weak_ptr<spdlog::logger> captured;
    {
        LogCapture capture;
        captured = spdlog::default_logger();
        log::info("inside the capture");
        EXPECT_TRUE(capture.contains("info inside the capture"));
    }
    EXPECT_NE(spdlog::default_logger().get(), captured.lock().get()) << "the previous logger is back";
    ASSERT_FALSE(captured.expired()) << "a call under way through the raw pointer would run on freed memory";
    captured.lock()->info("after the capture");
}

TEST(LogCapture, CapturesComeAndGoWhileAnotherThreadLogs) {
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        while (!stop.load()) log::trace("from the writer"); // below the usual level: kept out of the output
    });
    for (int i = 0; i < 300; ++i) {
        LogCapture capture;
        log::info("round");
        // The capture keeps its last 256 lines: under load the writer's may have pushed the round out.
        EXPECT_TRUE(capture.contains("info round") || capture.contains("trace from the writer")) << "round " << i;
    }
    stop = true;
    writer.join();
}

} // namespace
} // namespace merivane::testing
