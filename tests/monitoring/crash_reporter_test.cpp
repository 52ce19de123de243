#include <gtest/gtest.h>

#include <spdlog/sinks/ostream_sink.h>

#include <sstream>

#include "monitoring/crash_reporter.hpp"
#include "support/panic.hpp"

namespace merivane::monitoring {
namespace {

TEST(CrashReporter, PanicHookRecordsLastPanic) {
    install_panic_hook();
    EXPECT_THROW(panic("registry missing"), Panic);
    EXPECT_EQ(crash_key("last_panic").value(), "registry missing");
}

TEST(CrashReporter, LogIntegrationWritesAndOffersEachRecord) {
    std::ostringstream out;
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out);
    auto base = std::make_shared<spdlog::logger>("app", sink);
    auto wrapped = crash_reporter_log_integration(base);
    wrapped->info("[db] opened");
    EXPECT_NE(out.str().find("[db] opened"), std::string::npos);
    EXPECT_EQ(crash_key("last_log").value(), "[db] opened");
}

TEST(CrashReporter, ExitPhaseKey) {
    enable_crash_reporting("idle");
    EXPECT_EQ(crash_key("exit_phase").value(), "idle");
}

} // namespace
} // namespace merivane::monitoring
