#include <gtest/gtest.h>

#include "monitoring/crash_reporter.hpp"
#include "monitoring/monitor.hpp"
#include "platform/crash/engine_crash_keys.hpp"
#include "testing/log_capture.hpp"

namespace merivane::monitoring {
namespace {

class CrashKeys : public ::testing::Test {
protected:
    std::shared_ptr<platform::crash::EngineCrashKeys> engine_keys = std::make_shared<platform::crash::EngineCrashKeys>();
    std::shared_ptr<Monitor> monitor = std::make_shared<Monitor>(engine_keys);
};

TEST_F(CrashKeys, EnablingWritesTheRunsKeys) {
    engine_keys->set_reporting_active(true);
    testing::LogCapture log;
    monitor->enable_crash_reporting("idle", true, "2026-12-17_18-00-00");
    EXPECT_EQ(monitor->crash_key("app_version"), "0.7.62");
    EXPECT_EQ(monitor->crash_key("cef_dist"), "cef_binary_150.0.10+g8042e43+chromium-150.0.7871.101_windows64_minimal.tar.bz2");
    EXPECT_EQ(monitor->crash_key("cef_dist_sha"), "d3874d166fa34038dbb3d84ee9e1a82846aa7016");
    EXPECT_EQ(monitor->crash_key("locale"), "ru-RU");
    EXPECT_EQ(monitor->crash_key("session_log"), "2026-12-17_18-00-00");
    EXPECT_EQ(monitor->crash_key("exit_phase"), "idle");
    EXPECT_TRUE(log.contains("info [crash_reporting] enabled for 0.7.62"));

    monitor->set_crash_key("exit_phase", "draining");
    EXPECT_EQ(monitor->crash_key("exit_phase"), "draining");
}

TEST_F(CrashKeys, OtherLocalesReadEnUs) {
    monitor->enable_crash_reporting("idle", false, "s");
    EXPECT_EQ(monitor->crash_key("locale"), "en-US");
}

TEST_F(CrashKeys, InactiveEngineReportingIgnoresEveryKey) {
    engine_keys->set_reporting_active(false);
    testing::LogCapture log;
    monitor->enable_crash_reporting("idle", false, "s");
    EXPECT_TRUE(log.contains(
        "warning [crash_reporting] disabled: crash_reporter.cfg was not picked up or this CEF build ships without crashpad"));
    monitor->set_crash_key("exit_phase", "preparing");
    monitor->set_crash_key("last_panic", "boom");
    EXPECT_FALSE(monitor->crash_key("app_version").has_value());
    EXPECT_FALSE(monitor->crash_key("exit_phase").has_value());
    EXPECT_FALSE(monitor->crash_key("last_panic").has_value());
}

TEST_F(CrashKeys, SetupLineSaysWhetherTheClientIsOn) {
    testing::LogCapture log;
    log_crash_reporter_setup(monitor->client());
    EXPECT_TRUE(log.contains("warning [monitoring] DSN из MERIVANE_SENTRY_* не разобран; Sentry выключен"));
}

// Each run's monitor writes its own keys: enabling one leaves the other's keys ignored.
TEST(CrashKeyOwners, TwoMonitorsDoNotShareTheirKeys) {
    auto first = std::make_shared<Monitor>();
    auto second = std::make_shared<Monitor>();
    first->enable_crash_reporting("idle", false, "s");
    second->set_crash_key("exit_phase", "draining");
    EXPECT_EQ(first->crash_key("exit_phase"), "idle");
    EXPECT_FALSE(second->crash_key("exit_phase").has_value());
    EXPECT_FALSE(second->crash_key("app_version").has_value());
}

} // namespace
} // namespace merivane::monitoring
