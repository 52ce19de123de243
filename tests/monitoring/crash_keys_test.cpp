#include <gtest/gtest.h>

#include "monitoring/crash_keys.hpp"
#include "monitoring/crash_reporter.hpp"
#include "platform/crash/engine_crash_keys.hpp"
#include "testing/log_capture.hpp"

namespace merivane::monitoring {
namespace {

class CrashKeys : public ::testing::Test {
protected:
    void SetUp() override {
        reset_crash_keys();
        platform::crash::clear_engine_crash_keys();
    }
    void TearDown() override {
        reset_crash_keys();
        platform::crash::set_engine_crash_reporting_active(true);
    }
};

TEST_F(CrashKeys, EnablingWritesTheRunsKeys) {
    platform::crash::set_engine_crash_reporting_active(true);
    testing::LogCapture log;
    enable_crash_reporting("idle", true, "2026-12-17_18-00-00");
    EXPECT_EQ(crash_key("app_version"), "0.7.62");
    EXPECT_EQ(crash_key("cef_dist"), "cef_binary_150.0.10+g8042e43+chromium-150.0.7871.101_windows64_minimal.tar.bz2");
    EXPECT_EQ(crash_key("cef_dist_sha"), "d3874d166fa34038dbb3d84ee9e1a82846aa7016");
    EXPECT_EQ(crash_key("locale"), "ru-RU");
    EXPECT_EQ(crash_key("session_log"), "2026-12-17_18-00-00");
    EXPECT_EQ(crash_key("exit_phase"), "idle");
    EXPECT_TRUE(log.contains("info [crash_reporting] enabled for 0.7.62"));

    set_crash_key("exit_phase", "draining");
    EXPECT_EQ(crash_key("exit_phase"), "draining");
}

TEST_F(CrashKeys, OtherLocalesReadEnUs) {
    enable_crash_reporting("idle", false, "s");
    EXPECT_EQ(crash_key("locale"), "en-US");
}

TEST_F(CrashKeys, InactiveEngineReportingIgnoresEveryKey) {
    platform::crash::set_engine_crash_reporting_active(false);
    testing::LogCapture log;
    enable_crash_reporting("idle", false, "s");
    EXPECT_TRUE(log.contains(
        "warning [crash_reporting] disabled: crash_reporter.cfg was not picked up or this CEF build ships without crashpad"));
    set_crash_key("exit_phase", "preparing");
    set_crash_key("last_panic", "boom");
    EXPECT_FALSE(crash_key("app_version").has_value());
    EXPECT_FALSE(crash_key("exit_phase").has_value());
    EXPECT_FALSE(crash_key("last_panic").has_value());
}

TEST_F(CrashKeys, SetupLineSaysWhetherTheClientIsOn) {
    bind_crash_reporter(nullptr);
    testing::LogCapture log;
    log_crash_reporter_setup();
    EXPECT_TRUE(log.contains("warning [monitoring] DSN из MERIVANE_SENTRY_* не разобран; Sentry выключен"));
}

} // namespace
} // namespace merivane::monitoring
